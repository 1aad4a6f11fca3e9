// The driver over the termios port service and a real pseudo-terminal; the
// test plays the instrument on the master end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "core/driver_state.h"
#include "kt5241.h"
#include "pseudo_terminal.h"
#include "scripted_instrument.h"

namespace kt5241::testing {

namespace {

// The scripted instrument answers at once, so no read waits this long; it
// only keeps a busy machine from failing a read.
constexpr double kScriptedTimeOut = 0.5;

const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kEot = "\x04";

std::string select_frame(const std::string &text, bool withCheck) {
    const std::string body = text + '\x03';
    std::string frame =
        "\x04"
        "1122sr\x02" +
        body;
    if (withCheck) frame += check_of(body);
    return frame;
}

const std::string kPollFrame =
    "\x04"
    "1122po\x05";

class SerialLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_driver_state();
        driver.platform = Platform{};  // the system's serial ports and pauses
        ASSERT_TRUE(pty.ok());
        ASSERT_EQ(setenv("KT5241_COM1", pty.slave_path().c_str(), 1), 0);
    }

    void TearDown() override {
        if (instrument.joinable()) instrument.join();
        reset_driver_state();
    }

    struct Step {
        std::string expect;  // what the driver sends
        std::string reply;   // what the instrument answers
    };

    // Plays the steps on the master end: reads what each step expects,
    // answers it, and stops at the first step that hears something else.
    void play(std::vector<Step> steps) {
        script = std::move(steps);
        instrument = std::thread([this] {
            for (const Step &step : script) {
                heard.push_back(pty.receive(step.expect.size(), 2.0));
                if (heard.back() != step.expect || !pty.send(step.reply)) return;
            }
        });
    }

    // What the instrument heard, after it has played its part.
    std::vector<std::string> finish() {
        instrument.join();
        return heard;
    }

    std::vector<std::string> expected() const {
        std::vector<std::string> texts;
        for (const Step &step : script) texts.push_back(step.expect);
        return texts;
    }

    PseudoTerminal pty;
    std::vector<Step> script;
    std::vector<std::string> heard;
    std::thread instrument;
    char text[kt5241_MAX_CMD] = {};
    int id = -99;
};

// A port time-out of 0: every read takes only what has already arrived, and
// the reply to a frame cannot be there yet when the frame has just gone out.
TEST_F(SerialLineTest, ATimeOutOfZeroFailsTheFirstExchangeOnceItsFrameIsOut) {
    char idn[kt5241_MAX_CMD] = "";
    int untouched = -5;
    EXPECT_EQ(kt5241_init_serial(1, 9600, 0.0, 1, 1, 2, idn, 1, &untouched), kt5241_ERR_READ);
    EXPECT_EQ(untouched, -5);
    const std::string frame = select_frame("*RST\n", true);
    EXPECT_EQ(pty.receive(frame.size(), 2.0), frame);
    EXPECT_EQ(pty.receive(1, 0.05), "") << "no second frame";
}

TEST_F(SerialLineTest, InitialisesAndQueriesOverARawLine) {
    // Control characters that a cooked terminal would act on: flow control,
    // end of file, line kill, suspend, quit, erase, CR and LF translations,
    // and bytes with bit 7 set.
    const std::string idn = "KT5241 \x11\x13\x04\x15\x1A\x1C\x7F\x80\xFF SIM\r\n";
    // The message has none of the line's reserved bytes (EOT and NAK among
    // the terminal's), which the driver refuses before anything is sent.
    const std::string query = "MEAS? \r\x11\x13\x1A\x1C\x7F\x80\xFE";
    const std::string value = "1.500000E+00\r\n";
    std::string badBlock = block(value, true);
    badBlock.back() = static_cast<char>(badBlock.back() ^ 0x01);

    play({
        {select_frame("*RST\n", true), kNak},
        {select_frame("*RST\n", true), kAck},
        {select_frame("*IDN?\n", true), kAck},
        {kPollFrame, block(idn, true)},
        {kAck, kEot},
        {select_frame(query + "\n", true), kAck},
        {kPollFrame, badBlock},
        {kNak, block(value, true)},
        {kAck, kEot},
    });

    ASSERT_EQ(kt5241_init_serial(1, 19200, kScriptedTimeOut, 1, 1, 2, text, 1, &id), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(std::string(text), idn.substr(0, idn.size() - 2));
    EXPECT_EQ(kt5241_receive_scpi(id, query.c_str(), text), 0);
    EXPECT_STREQ(text, "1.500000E+00");

    EXPECT_EQ(finish(), expected());
}

TEST_F(SerialLineTest, SilentLineFailsTheInitialisationAfterOneTimeOut) {
    EXPECT_EQ(kt5241_init_serial(1, 9600, 0.05, 0, 1, 2, text, 0, &id), kt5241_ERR_READ);
    EXPECT_EQ(id, -99);
    EXPECT_EQ(kt5241_close(1), kt5241_ERR_NOT_OPEN);
    EXPECT_EQ(pty.receive(100, 0.1), select_frame("*IDN?\n", false)) << "sent once";
}

TEST_F(SerialLineTest, CallsTakeNoHeapMemory) {
    if (!allocations_counted()) GTEST_SKIP() << "this build cannot count allocations";
    play({
        {select_frame("*IDN?\n", false), kAck},
        {kPollFrame, block("KT5241 SIM\r\n", false)},
        {kAck, kEot},
        {select_frame("*RST\n", false), kAck},
    });

    AllocationCount allocations;
    allocations.start();
    const int init = kt5241_init_serial(1, 9600, kScriptedTimeOut, 0, 1, 2, text, 0, &id);
    const int send = kt5241_send_scpi(id, "*RST");
    const int close = kt5241_close(id);
    const long allocated = allocations.stop();

    EXPECT_EQ(init, 0);
    EXPECT_EQ(send, 0);
    EXPECT_EQ(close, 0);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(finish(), expected());
}

}  // namespace
}  // namespace kt5241::testing
