// kt5241_init_serial and the serial slot table, against the fake port.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "scripted_instrument.h"
#include "serial/serial_connections.h"

namespace kt5241::testing {
namespace {

// The tests put this in the id before a call; the slots seen here run from 1 to 9, so finding -99
// afterwards shows that the driver left the output alone.
constexpr int kUnwritten = -99;

// The texts of the select frames written on `port`, without line feed.
std::vector<std::string> selected_texts(FakeSerialPort &fake, int port) {
    std::vector<std::string> texts;
    for (const std::string &frame : fake.writes(port)) {
        // A select frame is EOT, the group digit twice, the user digit twice, "sr" and STX, so
        // "sr" sits at index 5 and the text starts at index 8. The shortest one, with only a line
        // feed and ETX after the header, has 10 bytes. Poll frames and single ACK or NAK bytes are
        // shorter and are skipped here.
        if (frame.size() < 10 || frame.substr(5, 2) != "sr") continue;
        const size_t etx = frame.find('\x03', 8);
        // From index 8 to ETX there are etx - 8 characters, the last being the line feed, hence
        // the 9. For "*IDN?" the ETX is at 14, and 14 - 9 = 5 characters are kept. A block check
        // after ETX is left out as well.
        texts.push_back(frame.substr(8, etx - 9));
    }
    return texts;
}

class SerialInitTest : public DriverTest {
protected:
    // Starting in GPIB mode lets a test see that kt5241_init_serial itself switches the interface
    // to serial.
    void SetUp() override {
        DriverTest::SetUp();
        instrument.attach(port);
        driver.interfaceMode = kt5241_GPIB;
    }

    // The defaults pass the range tests, so a test sets just the arguments it is about.
    struct Args {
        int com = 1;
        int baud = 9600;
        double timeout = 0.1;
        int blockCheck = 0;
        int group = 1;
        int user = 2;
        int reset = 0;
    };

    // Prepares the instrument's identification, with a block check when the call turns checking
    // on, and resets both outputs so that a second call in one test is not judged by the results
    // of the first. It overwrites otherBlock, so a test that needs another answer has to set it
    // after this call.
    int init(const Args &a) {
        instrument.otherBlock = block("KT5241 SIM\r\n", a.blockCheck == 1);
        id = kUnwritten;
        std::memset(idText, 0, sizeof idText);
        return kt5241_init_serial(a.com, a.baud, a.timeout, a.blockCheck, a.group, a.user, idText,
                                  a.reset, &id);
    }
    // An instrument is known by its group and user address; the COM port is not part of that key,
    // so calling this with the same pair and another port moves the instrument.
    int init_pair(int com, int group, int user) {
        Args a;
        a.com = com;
        a.group = group;
        a.user = user;
        return init(a);
    }

    bool slot_open(int instrumentID) { return check_serial_slot(instrumentID) == 0; }

    ScriptedInstrument instrument;
    int id = kUnwritten;
    char idText[kt5241_MAX_CMD] = {};
};

// The code is 0 for accepted arguments, otherwise minus the position among the range-tested
// arguments: COM port -1, baud rate -2, time-out -3, block check -4, group -5, user -6, reset -7.
// The text buffer between user and reset does not count.
struct ArgumentCase {
    const char *name;
    int com, baud;
    double timeout;
    int blockCheck, group, user, reset;
    int code;
};

// googletest finds this overload by argument lookup and prints the case name in failure messages
// instead of the bytes of the struct.
void PrintTo(const ArgumentCase &c, std::ostream *os) { *os << c.name; }

class SerialArguments : public SerialInitTest,
                        public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(SerialArguments, AreTestedInOrderAfterTheInterfaceIsSwitched) {
    const ArgumentCase &c = GetParam();
    Args a;
    a.com = c.com;
    a.baud = c.baud;
    a.timeout = c.timeout;
    a.blockCheck = c.blockCheck;
    a.group = c.group;
    a.user = c.user;
    a.reset = c.reset;

    EXPECT_EQ(init(a), c.code);

    // Checked for refused calls too: the switch to serial comes before the first range test and is
    // not undone by a refusal.
    EXPECT_EQ(driver.interfaceMode, kt5241_SERIAL);
    if (c.code == 0) {
        EXPECT_EQ(id, 1);
        ASSERT_EQ(port.opens().size(), 1u);
        EXPECT_EQ(port.opens()[0].baudRate, c.baud);
        EXPECT_EQ(port.timeouts().back().second, c.timeout);
    } else {
        // A refusal must come before any side effect: no output written, no port opened, no byte
        // sent and no slot taken. Slot 1 is the one a new pair would have received.
        EXPECT_EQ(id, kUnwritten);
        EXPECT_TRUE(port.opens().empty());
        EXPECT_EQ(port.write_calls(), 0);
        EXPECT_FALSE(slot_open(1));
    }
}

// NaN compares false with both limits, so a range test that merely looks for values below 0 or
// above 72000 would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Cases with two wrong arguments pin the order of the tests: COM 5 with reset 2 must give -1, not
// -7. The limits themselves are accepted, and nextafter gives the very next double above 72000 as
// the first refused time-out. A baud rate of 7777 passes because this layer tests the range from
// 1200 to 19200 and leaves the choice of speeds to the port service.
INSTANTIATE_TEST_SUITE_P(
    , SerialArguments,
    ::testing::Values(
        // name, COMPort, baudRate, timeout, blockCheck, group, user, reset, code
        ArgumentCase{"com_0", 0, 9600, 0.1, 0, 1, 2, 0, -1},
        ArgumentCase{"com_5", 5, 9600, 0.1, 0, 1, 2, 0, -1},
        ArgumentCase{"com_0_and_baud_0", 0, 0, 0.1, 0, 1, 2, 0, -1},
        ArgumentCase{"com_5_and_reset_2", 5, 9600, 0.1, 0, 1, 2, 2, -1},
        ArgumentCase{"baud_1199", 1, 1199, 0.1, 0, 1, 2, 0, -2},
        ArgumentCase{"baud_19201", 1, 19201, 0.1, 0, 1, 2, 0, -2},
        ArgumentCase{"baud_1199_and_block_check_2", 1, 1199, 0.1, 2, 1, 2, 0, -2},
        ArgumentCase{"timeout_below_0", 1, 9600, -0.001, 0, 1, 2, 0, -3},
        ArgumentCase{"timeout_above_72000", 1, 9600, std::nextafter(72000.0, kInf), 0, 1, 2, 0, -3},
        ArgumentCase{"timeout_nan", 1, 9600, kNaN, 0, 1, 2, 0, -3},
        ArgumentCase{"timeout_infinite", 1, 9600, kInf, 0, 1, 2, 0, -3},
        ArgumentCase{"block_check_2", 1, 9600, 0.1, 2, 1, 2, 0, -4},
        ArgumentCase{"block_check_minus_1", 1, 9600, 0.1, -1, 1, 2, 0, -4},
        ArgumentCase{"group_16", 1, 9600, 0.1, 0, 16, 2, 0, -5},
        ArgumentCase{"group_minus_1", 1, 9600, 0.1, 0, -1, 2, 0, -5},
        ArgumentCase{"user_minus_1", 1, 9600, 0.1, 0, 1, -1, 0, -6},
        ArgumentCase{"user_16", 1, 9600, 0.1, 0, 1, 16, 0, -6},
        ArgumentCase{"reset_2", 1, 9600, 0.1, 0, 1, 2, 2, -7},
        ArgumentCase{"reset_minus_1", 1, 9600, 0.1, 0, 1, 2, -1, -7},
        ArgumentCase{"baud_1200", 1, 1200, 0.1, 0, 1, 2, 0, 0},
        ArgumentCase{"baud_19200", 1, 19200, 0.1, 0, 1, 2, 0, 0},
        ArgumentCase{"baud_of_no_common_speed", 1, 7777, 0.1, 0, 1, 2, 0, 0},
        ArgumentCase{"timeout_0", 1, 9600, 0.0, 0, 1, 2, 0, 0},
        ArgumentCase{"timeout_72000", 4, 9600, 72000.0, 1, 1, 2, 1, 0},
        ArgumentCase{"addresses_0", 2, 9600, 0.1, 1, 0, 0, 0, 0},
        ArgumentCase{"addresses_15", 3, 9600, 0.1, 0, 15, 15, 1, 0}),
    [](const ::testing::TestParamInfo<ArgumentCase> &caseInfo) {
        // The name becomes part of the test's name, so it must be unique in the table and made of
        // letters, digits and underscores.
        return std::string(caseInfo.param.name);
    });

TEST_F(SerialInitTest, NullOutputsAreRefusedAfterTheRangeTestsAndBeforeAnyOpen) {
    int instrumentID = kUnwritten;
    EXPECT_EQ(kt5241_init_serial(1, 9600, 0.1, 0, 1, 2, nullptr, 0, &instrumentID),
              kt5241_ERR_NULL_POINTER);
    EXPECT_EQ(kt5241_init_serial(1, 9600, 0.1, 0, 1, 2, idText, 0, nullptr),
              kt5241_ERR_NULL_POINTER);
    // With both a wrong reset and a null pointer the range code wins, which shows that the
    // pointers are tested last.
    EXPECT_EQ(kt5241_init_serial(1, 9600, 0.1, 0, 1, 2, idText, 2, nullptr), -7);
    EXPECT_EQ(instrumentID, kUnwritten);
    EXPECT_TRUE(port.opens().empty());
}

TEST_F(SerialInitTest, OpensThePortAsA512ByteEightNoneOneLineAndTalksThroughIt) {
    Args a;
    a.com = 3;
    a.baud = 4800;
    a.timeout = 0.25;
    a.blockCheck = 1;
    a.group = 7;
    a.user = 12;
    ASSERT_EQ(init(a), 0);

    ASSERT_EQ(port.opens().size(), 1u);
    const PortOpen &open = port.opens()[0];
    EXPECT_EQ(open.port, 3);
    EXPECT_EQ(open.deviceName, "");
    EXPECT_EQ(open.baudRate, 4800);
    EXPECT_EQ(open.parity, 0);
    EXPECT_EQ(open.dataBits, 8);
    EXPECT_EQ(open.stopBits, 1);
    EXPECT_EQ(open.inputQueueSize, 512);
    EXPECT_EQ(open.outputQueueSize, 512);
    EXPECT_EQ(port.timeouts(), (std::vector<std::pair<int, double>>{{3, 0.25}}));
    // The retry limit is set by the opening itself; the caller has no argument for it.
    EXPECT_EQ(driver.retryLimit, 5);
    EXPECT_EQ(driver.blockCheckOn, 1);

    // The CR LF that ends the instrument's answer is removed before the caller sees it.
    EXPECT_STREQ(idText, "KT5241 SIM");
    EXPECT_EQ(id, 1);
    ASSERT_FALSE(port.writes(3).empty());
    // Addresses go out as one hexadecimal digit, sent twice: group 7 is "77" and user 12 is "CC".
    // The literal is split after \x04 because the digits that follow would otherwise be read as
    // part of the escape.
    EXPECT_EQ(port.writes(3)[0].substr(0, 7),
              "\x04"
              "77CCsr");
    // With block check on, the frame ends in a check character taken over the text, the line feed
    // and ETX, without the header or STX. Reset is 0, so the first frame is the *IDN? one.
    EXPECT_EQ(port.writes(3)[0].back(), check_of("*IDN?\n\x03"));
}

// An identification longer than the caller gets still opens the
// instrument, cut to its first 97 characters.
TEST_F(SerialInitTest, ACutIdentificationStillOpensTheInstrument) {
    const std::string identity(130, 'I');
    for (const int blockCheck : {0, 1}) {
        SCOPED_TRACE(blockCheck);
        instrument.blocks = {block(identity + "\r\n", blockCheck == 1)};
        id = kUnwritten;
        EXPECT_EQ(kt5241_init_serial(1, 9600, 0.1, blockCheck, 1, 2, idText, 0, &id), 0);
        // The second pass opens the same pair again and so finds slot 1 once more.
        EXPECT_EQ(id, 1);
        EXPECT_EQ(std::string(idText), identity.substr(0, 97));
        EXPECT_TRUE(slot_open(1));
    }
}

TEST_F(SerialInitTest, ResetSendsRstBeforeIdn) {
    Args a;
    a.reset = 0;
    ASSERT_EQ(init(a), 0);
    EXPECT_EQ(selected_texts(port, 1), std::vector<std::string>{"*IDN?"});

    a.reset = 1;
    ASSERT_EQ(init(a), 0);
    // The fake port keeps its record across both openings, so the first *IDN? is still at the
    // front of the list.
    EXPECT_EQ(selected_texts(port, 1), (std::vector<std::string>{"*IDN?", "*RST", "*IDN?"}));
}

TEST_F(SerialInitTest, SlotsAreFoundByTheirPairOfAddresses) {
    // Nine pairs fill the table in order.
    for (int n = 1; n <= 9; ++n) {
        // The pairs run from (1, 14) to (9, 6), all different, so no opening can find an existing
        // slot.
        ASSERT_EQ(init_pair(1, n, 15 - n), 0);
        EXPECT_EQ(id, n);
    }
    const size_t opensBefore = port.opens().size();
    EXPECT_EQ(init_pair(1, 0, 0), kt5241_ERR_NO_SLOT);
    EXPECT_EQ(id, kUnwritten);
    EXPECT_EQ(port.opens().size(), opensBefore) << "no port is opened without a slot";

    // The same pair again: the same slot, now on the new port.
    ASSERT_EQ(init_pair(2, 4, 11), 0);
    // The pair (4, 11) was the fourth one opened, so it must come back as 4 although it now names
    // COM2. The slot of an id is at index id - 1.
    EXPECT_EQ(id, 4);
    EXPECT_EQ(driver.serialSlots[3].serialPort, 2);
    EXPECT_EQ(port.opens().back().port, 2);
    EXPECT_EQ(selected_texts(port, 2), std::vector<std::string>{"*IDN?"});

    // A freed slot is the lowest free one for a new pair.
    ASSERT_EQ(kt5241_close(6), 0);
    ASSERT_EQ(kt5241_close(3), 0);
    // Slot 6 was freed before slot 3, yet 3 is handed out: the search goes by number, not by the
    // order of closing. The pair (0, 0) refused above now fits.
    ASSERT_EQ(init_pair(1, 0, 0), 0);
    EXPECT_EQ(id, 3);
}

TEST_F(SerialInitTest, PairsOnOnePortShareItWithTheirOwnAddresses) {
    ASSERT_EQ(init_pair(2, 1, 1), 0);
    EXPECT_EQ(id, 1);
    ASSERT_EQ(init_pair(2, 1, 2), 0);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(port.opens().size(), 2u) << "the port is opened again for each";

    // Set after the openings, because init() puts the identification here.
    instrument.otherBlock = block("1\r\n", false);
    char answer[kt5241_MAX_CMD];
    ASSERT_EQ(kt5241_receive_scpi(1, "*ESR?", answer), 0);
    ASSERT_EQ(kt5241_send_scpi(2, "*RST"), 0);
    const std::vector<std::string> &writes = port.writes(2);
    // Guards the index below, where an unsigned size() - 4 would wrap around on a shorter list.
    ASSERT_GE(writes.size(), 4u);
    // The query makes three writes (select, poll, ACK) and the command makes one, so counting from
    // the end the query's select frame is fourth and the command's is last. Group 1 with users 1
    // and 2 gives "1111" and "1122".
    EXPECT_EQ(writes[writes.size() - 4].substr(1, 6), "1111sr");
    EXPECT_EQ(writes.back().substr(1, 6), "1122sr");
}

// With pairWasOpen the pair already holds slot 1 on COM1 and the failing call tries to move it to
// COM2; without it the slot is newly taken by the failing call.
struct OpenFailureCase {
    const char *name;
    bool pairWasOpen;
    int code;
};

void PrintTo(const OpenFailureCase &c, std::ostream *os) { *os << c.name; }

class SerialOpenFailure : public SerialInitTest,
                          public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(SerialOpenFailure, PassesThePortsCodeAndFreesTheSlot) {
    const OpenFailureCase &c = GetParam();
    if (c.pairWasOpen) {
        ASSERT_EQ(init_pair(1, 1, 2), 0);
    }
    port.fail_open(2, c.code);

    EXPECT_EQ(init_pair(2, 1, 2), c.code);

    EXPECT_EQ(id, kUnwritten);
    // The slot is freed in both situations, so a failed move also loses the connection that worked
    // before.
    EXPECT_FALSE(slot_open(1));
    EXPECT_EQ(kt5241_close(1), kt5241_ERR_NOT_OPEN);
    EXPECT_TRUE(port.writes(2).empty());
    // The port the instrument was on is given up with it.
    EXPECT_EQ(port.closes(), c.pairWasOpen ? std::vector<int>{1} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    , SerialOpenFailure,
    ::testing::Values(OpenFailureCase{"new_pair", false, kt5241_PORT_ERR_OPEN},
                      OpenFailureCase{"pair_already_open", true, kt5241_PORT_ERR_BAUD_RATE},
                      // A port's code may equal an argument test's.
                      OpenFailureCase{"code_like_an_argument_test", false, -3}),
    [](const ::testing::TestParamInfo<OpenFailureCase> &caseInfo) {
        return std::string(caseInfo.param.name);
    });

// Pins the order of an opening: port, time-out, protocol settings, exchange. A failure at the
// time-out leaves the slot taken, unlike a failed open or a failed exchange, which free it.
TEST_F(SerialInitTest, FailedTimeOutKeepsTheSlotAndTheProtocolSettings) {
    port.fail_set_time(1, kt5241_PORT_ERR_TIMEOUT_VALUE);
    Args a;
    a.blockCheck = 1;
    EXPECT_EQ(init(a), kt5241_PORT_ERR_TIMEOUT_VALUE);

    EXPECT_EQ(id, kUnwritten);
    // A successful opening with these arguments sets 5 and 1, so the zeros show that the settings
    // come after the time-out.
    EXPECT_EQ(driver.retryLimit, 0);
    EXPECT_EQ(driver.blockCheckOn, 0);
    EXPECT_TRUE(port.writes(1).empty());
    EXPECT_TRUE(slot_open(1));

    EXPECT_TRUE(port.closes().empty()) << "the slot still names the port";

    // The slot stays with its pair: another pair gets the next one, and the
    // same pair finds it again.
    ASSERT_EQ(init_pair(1, 3, 3), 0);
    EXPECT_EQ(id, 2);
    ASSERT_EQ(init(a), 0);
    EXPECT_EQ(id, 1);
}

// The select replies answer the select frames in turn, an empty string meaning silence, and the
// blocks answer the polls.
struct ExchangeFailureCase {
    const char *name;
    int reset;
    std::vector<std::string> selectReplies;
    std::vector<std::string> blocks;
    bool writeFails;
    int code;
};

void PrintTo(const ExchangeFailureCase &c, std::ostream *os) { *os << c.name; }

class SerialExchangeFailure : public SerialInitTest,
                              public ::testing::WithParamInterface<ExchangeFailureCase> {};

TEST_P(SerialExchangeFailure, FreesTheSlotWithTheSettingsAlreadySet) {
    const ExchangeFailureCase &c = GetParam();
    Args a;
    a.reset = c.reset;
    a.blockCheck = 1;
    instrument.selectReplies.assign(c.selectReplies.begin(), c.selectReplies.end());
    instrument.blocks.assign(c.blocks.begin(), c.blocks.end());
    if (c.writeFails) port.fail_next_write();

    // Called directly, because init() would set an identification in otherBlock, and the case
    // where the answer never comes needs the instrument to have none.
    EXPECT_EQ(kt5241_init_serial(a.com, a.baud, a.timeout, a.blockCheck, a.group, a.user, idText,
                                 a.reset, &id),
              c.code);

    EXPECT_EQ(id, kUnwritten);
    EXPECT_FALSE(slot_open(1));
    // The settings are made before the first frame goes out and are not taken back when the
    // exchange fails.
    EXPECT_EQ(driver.retryLimit, 5);
    EXPECT_EQ(driver.blockCheckOn, 1);
    // No instrument needs the port: another program may have it.
    EXPECT_EQ(port.closes(), std::vector<int>{1});
    EXPECT_FALSE(port.is_open(1));
}

// The six NAKs cover the first sending and five repeats, matching the retry limit of 5; a higher
// limit needs a longer list here.
INSTANTIATE_TEST_SUITE_P(
    , SerialExchangeFailure,
    ::testing::Values(
        // name, reset, select replies, blocks, write fails, code
        ExchangeFailureCase{"rst_refused_with_eot", 1, {"\x04"}, {}, false, kt5241_ERR_EOT},
        ExchangeFailureCase{"silent_line_with_reset", 1, {""}, {}, false, kt5241_ERR_READ},
        ExchangeFailureCase{"silent_line_without_reset", 0, {""}, {}, false, kt5241_ERR_READ},
        ExchangeFailureCase{"write_fails", 0, {}, {}, true, kt5241_ERR_WRITE},
        ExchangeFailureCase{"idn_keeps_getting_naks",
                            0,
                            std::vector<std::string>(6, "\x15"),
                            {},
                            false,
                            kt5241_ERR_RETRY_LIMIT},
        ExchangeFailureCase{"idn_answer_is_eot", 1, {}, {"\x04"}, false, kt5241_ERR_EOT},
        ExchangeFailureCase{"idn_answer_never_comes", 0, {}, {}, false, kt5241_ERR_READ}),
    [](const ::testing::TestParamInfo<ExchangeFailureCase> &caseInfo) {
        return std::string(caseInfo.param.name);
    });

// A COM port stays open while an instrument in use names it, and is closed
// when the last one lets it go, however that happens.
TEST_F(SerialInitTest, APortIsClosedWhenNoOpenInstrumentNamesIt) {
    ASSERT_EQ(init_pair(1, 1, 1), 0);
    ASSERT_EQ(init_pair(1, 1, 2), 0);
    ASSERT_EQ(init_pair(1, 3, 3), 0);
    EXPECT_EQ(kt5241_close(1), 0);
    // A failed opening of another pair on the port leaves it to the others.
    instrument.selectReplies = {"\x04"};
    // The pair (4, 4) takes slot 1, just freed, and loses it again. Slots 2 and 3 still name COM1,
    // so the port must stay open.
    EXPECT_EQ(init_pair(1, 4, 4), kt5241_ERR_EOT);
    EXPECT_TRUE(port.closes().empty());
    EXPECT_TRUE(port.is_open(1));

    // The instruments leave COM1 one by one, the last by moving to COM2.
    EXPECT_EQ(kt5241_close(3), 0);
    EXPECT_TRUE(port.closes().empty());
    ASSERT_EQ(init_pair(2, 1, 2), 0);
    // The pair (1, 2) keeps slot 2 while moving, and since slot 3 was closed just before, nothing
    // names COM1 any more.
    EXPECT_EQ(id, 2);
    EXPECT_EQ(port.closes(), std::vector<int>{1});
    EXPECT_FALSE(port.is_open(1));
    EXPECT_TRUE(port.is_open(2));

    // The in-place reopen of an open port closes nothing.
    ASSERT_EQ(init_pair(2, 1, 2), 0);
    EXPECT_EQ(port.closes(), std::vector<int>{1});
    EXPECT_EQ(kt5241_close(2), 0);
    EXPECT_EQ(port.closes(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(port.is_open(2));

    // Closed for good: a new opening opens it again.
    ASSERT_EQ(init_pair(1, 1, 2), 0);
    EXPECT_TRUE(port.is_open(1));
}

TEST_F(SerialInitTest, CloseActsOnTheSerialTable) {
    ASSERT_EQ(init_pair(1, 1, 2), 0);

    // Ids from 1 to 10 are in range for closing, so 10 is reported as not open, although the
    // serial table has nine slots; 0 and 11 give the range code -1.
    EXPECT_EQ(kt5241_close(10), kt5241_ERR_NOT_OPEN);
    EXPECT_EQ(kt5241_close(0), -1);
    EXPECT_EQ(kt5241_close(11), -1);
    EXPECT_EQ(kt5241_close(2), kt5241_ERR_NOT_OPEN);
    EXPECT_TRUE(slot_open(1));

    EXPECT_EQ(kt5241_close(1), 0);
    EXPECT_EQ(kt5241_close(1), kt5241_ERR_NOT_OPEN);
    // Sending to a closed id fails with the write code, not with the not-open code that closing
    // gives.
    EXPECT_EQ(kt5241_send_scpi(1, "*RST"), kt5241_ERR_WRITE);
}

TEST_F(SerialInitTest, ReleasingAFreeSlotIsRefused) {
    // Cleared first, so that the status found at the end must come from the calls below.
    driver.driverStatus = 0;
    EXPECT_EQ(close_serial_slot(1), kt5241_ERR_SLOT_FREE);
    EXPECT_EQ(close_serial_slot(10), kt5241_ERR_SLOT_FREE);
    EXPECT_EQ(check_serial_slot(0), -1);
    // The return value and the status differ: close_serial_slot returns the slot-free code, while
    // the driver status holds the not-open one.
    EXPECT_EQ(driver.driverStatus, kt5241_ERR_NOT_OPEN);
}

}  // namespace
}  // namespace kt5241::testing
