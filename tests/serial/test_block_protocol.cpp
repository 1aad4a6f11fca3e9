// The select and poll exchanges against a scripted instrument on the fake
// serial port.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "scripted_instrument.h"
#include "serial/block_protocol.h"

namespace kt5241::testing {
namespace {

const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kEot = "\x04";

// Tests mark a slot as in use by hand, so no opening traffic is mixed into port.writes(). The
// driver writes to the fake port, the responder hands back the scripted bytes, and a test then
// looks at the writes, pauses, flushes and unread input.
class BlockProtocolTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        instrument.attach(port);
        // The fill lets a test tell the bytes the driver wrote from those it left alone.
        std::memset(answer, kUntouched, sizeof answer);
    }

    // Slot `id` in use as an initialisation leaves it.
    void use_slot(int id, int com, int group, int user, int blockCheck) {
        ASSERT_EQ(port.open_com_config(com, "", 9600, 0, 8, 1, 512, 512), 0);
        // Ids count from 1 and the table from 0, so id 1 is serialSlots[0] and 0 must not be
        // passed.
        driver.serialSlots[id - 1] = SerialSlot{com, group, user};
        // Five repetitions may follow the first frame, so the sixth NAK ends an exchange.
        driver.retryLimit = 5;
        driver.blockCheckOn = blockCheck;
        driver.interfaceMode = kt5241_SERIAL;
    }

    // An index of 0 asserts that the driver wrote nothing at all; an index equal to the buffer's
    // size passes with nothing compared.
    bool answer_untouched_from(size_t index) const {
        for (size_t i = index; i < sizeof answer; ++i) {
            if (answer[i] != kUntouched) return false;
        }
        return true;
    }

    // No scripted text contains this byte. It is not NUL either, so a terminator written into the
    // buffer is noticed.
    static constexpr char kUntouched = '\x7f';
    ScriptedInstrument instrument;
    char answer[kt5241_MAX_CMD];
};

// A query is three writes: the select frame with the command, the poll frame and the ACK of the
// answer. The check covers text, line feed and ETX: 2A^49^44^4E^3F^0A^03 gives 5F, and setting bit
// 7 makes it DF. The same sum over the answer gives 2E, hence AE.
TEST_F(BlockProtocolTest, QueryGoesOutAsInTheWorkedExample) {
    use_slot(1, 1, 1, 2, 1);
    instrument.blocks = {bytes({0x02, 0x31, 0x2E, 0x35, 0x0D, 0x0A, 0x03, 0xAE})};

    EXPECT_EQ(kt5241_receive_scpi(1, "*IDN?", answer), 0);

    const std::vector<std::string> expected = {
        bytes({0x04, 0x31, 0x31, 0x32, 0x32, 0x73, 0x72, 0x02, 0x2A, 0x49, 0x44, 0x4E, 0x3F, 0x0A,
               0x03, 0xDF}),
        bytes({0x04, 0x31, 0x31, 0x32, 0x32, 0x70, 0x6F, 0x05}),
        kAck,
    };
    EXPECT_EQ(port.writes(1), expected);
    EXPECT_STREQ(answer, "1.5");
    EXPECT_EQ(pauses(), std::vector<double>{0.01});
    EXPECT_EQ(port.flushes(1), 2);  // one per exchange
    EXPECT_EQ(port.pending_input(1), "") << "the closing byte is read";
}

TEST_F(BlockProtocolTest, WithoutBlockCheckFramesEndAtEtxAndBlocksAreTakenAtTheirEtx) {
    use_slot(1, 1, 1, 2, 0);
    // Nothing follows the ETX: a driver waiting for a check byte would fail.
    instrument.blocks = {bytes({0x02, 0x31, 0x2E, 0x35, 0x0D, 0x0A, 0x03})};
    // An instrument that stays silent after the ACK does not turn a good answer into an error.
    instrument.closing = "";

    EXPECT_EQ(kt5241_receive_scpi(1, "*IDN?", answer), 0);

    ASSERT_EQ(port.writes(1).size(), 3u);
    EXPECT_EQ(port.writes(1)[0], bytes({0x04, 0x31, 0x31, 0x32, 0x32, 0x73, 0x72, 0x02, 0x2A, 0x49,
                                        0x44, 0x4E, 0x3F, 0x0A, 0x03}));
    EXPECT_EQ(port.writes(1)[2], kAck);
    EXPECT_STREQ(answer, "1.5");
}

// E4^0A^03 is ED, with bit 7 already set. Where char is signed, a received ED reads as -19 while a
// computed one may be 237, so the two agree only when compared as the same type.
TEST_F(BlockProtocolTest, BlockCheckTakesHighBytesAsUnsignedBothWays) {
    use_slot(1, 1, 1, 2, 1);
    instrument.blocks = {bytes({0x02, 0xE4, 0x0A, 0x03, 0xED})};

    EXPECT_EQ(kt5241_receive_scpi(1, "\xE4", answer), 0);

    ASSERT_EQ(port.writes(1).size(), 3u);
    EXPECT_EQ(port.writes(1)[0],
              bytes({0x04, 0x31, 0x31, 0x32, 0x32, 0x73, 0x72, 0x02, 0xE4, 0x0A, 0x03, 0xED}));
    EXPECT_EQ(port.writes(1)[2], kAck) << "the block's check is accepted";
}

// The message gains eight bytes in front (EOT, four address digits, "sr", STX) and three behind
// (line feed, ETX, check), so the whole frame is kt5241_MAX_CMD + 11 bytes long.
TEST_F(BlockProtocolTest, LongestMessageFitsItsFrame) {
    use_slot(1, 1, 1, 2, 1);
    const std::string message(kt5241_MAX_CMD, 'A');

    EXPECT_EQ(kt5241_send_scpi(1, message.c_str()), 0);

    ASSERT_EQ(port.writes(1).size(), 1u);
    const std::string text = message + "\n\x03";
    // The literal is split because a hex escape takes in every hex digit that follows it, and the
    // address digits would become part of the EOT.
    EXPECT_EQ(port.writes(1)[0],
              "\x04"
              "1122sr\x02" +
                  text + check_of(text));
}

// serial_select is given its text with the line feed already in it. The longest message of the
// test above comes to kt5241_MAX_CMD + 1 bytes that way, and this one is a byte beyond.
TEST_F(BlockProtocolTest, SelectRefusesTextsThatNoFrameCanCarry) {
    use_slot(1, 1, 1, 2, 1);
    const std::string tooLong(kt5241_MAX_CMD + 2, 'A');

    EXPECT_EQ(serial_select(1, tooLong.c_str()), kt5241_ERR_WRITE);
    EXPECT_EQ(serial_select(1, ""), kt5241_ERR_WRITE);
    EXPECT_EQ(port.write_calls(), 0);
}

struct SelectCase {
    const char *name;
    std::vector<std::string> replies;  // one per frame; "" is a silent line
    int code;
    size_t frames;
};

void PrintTo(const SelectCase &c, std::ostream *os) { *os << c.name; }

class SelectRepetitions : public BlockProtocolTest,
                          public ::testing::WithParamInterface<SelectCase> {};

// A NAK or a stray byte makes the driver send the same frame again, so the frames written equal
// the replies it waited for, a silent one included. Each script needs at least `frames` replies,
// because the test indexes them by frame.
TEST_P(SelectRepetitions, EndAsTheRepliesDecide) {
    const SelectCase &c = GetParam();
    use_slot(1, 1, 1, 2, 1);
    instrument.selectReplies.assign(c.replies.begin(), c.replies.end());

    EXPECT_EQ(serial_select(1, "*RST\n"), c.code);

    const std::vector<std::string> &frames = port.writes(1);
    ASSERT_EQ(frames.size(), c.frames);
    for (const std::string &frame : frames) EXPECT_EQ(frame, frames[0]);
    // A pause after every reply byte, none after a silent read.
    size_t replies = 0;
    for (size_t i = 0; i < c.frames; ++i) replies += c.replies[i].empty() ? 0 : 1;
    EXPECT_EQ(pauses(), std::vector<double>(replies, 0.01));
    EXPECT_EQ(port.flushes(1), 1) << "the input queue is discarded only at the start";
}

std::vector<std::string> times(size_t n, const std::string &reply) {
    return std::vector<std::string>(n, reply);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    , SelectRepetitions,
    ::testing::Values(
        SelectCase{"ack", {kAck}, 0, 1},
        SelectCase{"five_naks_then_ack", times(5, kNak) + times(1, kAck), 0, 6},
        SelectCase{"six_naks", times(6, kNak), kt5241_ERR_RETRY_LIMIT, 6},
        SelectCase{"eot", {kEot}, kt5241_ERR_EOT, 1},
        SelectCase{"nak_then_eot", {kNak, kEot}, kt5241_ERR_EOT, 2},
        SelectCase{"stray_replies_use_no_repetition",
                   times(5, kNak) + std::vector<std::string>{std::string(1, '\0'), "\x02", kAck}, 0,
                   8},
        SelectCase{"sixteen_stray_replies_then_ack", times(16, "\x02") + times(1, kAck), 0, 17},
        // The outcome is unknown: any of the frames may have been taken.
        SelectCase{"seventeenth_stray_reply_ends_it", times(17, std::string(1, '\0')),
                   kt5241_ERR_READ, 17},
        SelectCase{"silent", {""}, kt5241_ERR_READ, 1},
        SelectCase{"silent_after_nak", {kNak, ""}, kt5241_ERR_READ, 2}),
    [](const ::testing::TestParamInfo<SelectCase> &caseInfo) { return std::string(caseInfo.param.name); });

// Two bytes come back for each frame, so a read finds one every time and silence cannot end the
// loop. Only the limit on stray replies can.
TEST_F(BlockProtocolTest, LineThatNeverStopsSendingStrayBytesEndsTheSelect) {
    use_slot(1, 1, 1, 2, 0);
    port.responder = [](int, const std::string &) { return std::string("\x01\x01"); };

    EXPECT_EQ(serial_select(1, "*RST\n"), kt5241_ERR_READ);
    EXPECT_EQ(port.writes(1).size(), 1u + kt5241_SERIAL_MAX_JUNK_REPLIES);
}

TEST_F(BlockProtocolTest, FailedFrameWriteEndsEitherExchange) {
    use_slot(1, 1, 1, 2, 1);
    port.fail_next_write();
    EXPECT_EQ(serial_select(1, "*RST\n"), kt5241_ERR_WRITE);

    // A repeated frame that fails to go out.
    port.responder = [this](int, const std::string &) {
        // Armed from inside the responder, the failure hits the write after the one being
        // answered: the first frame goes out, gets a NAK, and its repetition fails.
        port.fail_next_write();
        return kNak;
    };
    EXPECT_EQ(serial_select(1, "*RST\n"), kt5241_ERR_WRITE);

    port.responder = nullptr;
    port.fail_next_write();
    // A write error instead of a read error shows that the poll gave up at the failed write and
    // did not wait for an answer.
    EXPECT_EQ(serial_poll(1, answer), kt5241_ERR_WRITE);
    EXPECT_TRUE(answer_untouched_from(0));
}

// Each exchange meets stale input and one repetition. Two select frames prove that the NAK was
// read and not the stale ACK; the successful poll proves that the stale EOT was gone. Two flushes
// in all mean that neither repetition discarded input.
TEST_F(BlockProtocolTest, InputQueueIsDiscardedOnlyAtTheStartOfAnExchange) {
    use_slot(1, 1, 1, 2, 1);
    instrument.selectReplies = {kNak, kAck};
    const std::string good = block("1.5\r\n", true);
    std::string bad = good;
    bad.back() = static_cast<char>(bad.back() ^ 0x01);
    instrument.blocks = {bad, good};

    // Left over from earlier traffic: taken as replies, they would end
    // both exchanges at once.
    port.queue_input(1, kAck);
    ASSERT_EQ(serial_select(1, "*IDN?\n"), 0);
    EXPECT_EQ(port.writes(1).size(), 2u);
    port.queue_input(1, kEot);
    ASSERT_EQ(serial_poll(1, answer), 0);

    EXPECT_EQ(port.flushes(1), 2);
    EXPECT_STREQ(answer, "1.5");
}

struct PollCase {
    const char *name;
    int blockCheck;
    std::vector<std::string> blocks;  // the reply to the poll frame and to each NAK
    std::string closing;
    int code;
    std::string driverReplies;  // the driver's ACK and NAK bytes, in order
    std::string answer;         // on code 0 or 239
    std::string leftOver;       // input not read by the exchange
};

void PrintTo(const PollCase &c, std::ostream *os) { *os << c.name; }

class PollAnswers : public BlockProtocolTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollAnswers, AreVerifiedAcknowledgedAndCopied) {
    const PollCase &c = GetParam();
    use_slot(1, 1, 1, 2, c.blockCheck);
    instrument.blocks.assign(c.blocks.begin(), c.blocks.end());
    instrument.closing = c.closing;

    EXPECT_EQ(serial_poll(1, answer), c.code);

    const std::vector<std::string> &writes = port.writes(1);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0],
              "\x04"
              "1122po\x05");
    std::string replies;
    for (size_t i = 1; i < writes.size(); ++i) replies += writes[i];
    EXPECT_EQ(replies, c.driverReplies);
    if (c.code == 0 || c.code == kt5241_ERR_ANSWER_CUT) {
        EXPECT_EQ(std::string(answer), c.answer);
        EXPECT_TRUE(answer_untouched_from(c.answer.size() + 1))
            << "at most 97 characters and the NUL are written";
    } else {
        EXPECT_TRUE(answer_untouched_from(0));
    }
    EXPECT_EQ(port.pending_input(1), c.leftOver);
}

// The check is wrong in its lowest bit only: for the text 1.5 CR LF, AE becomes AF.
std::string bad_check(const std::string &text) {
    std::string result = block(text, true);
    result.back() = static_cast<char>(result.back() ^ 0x01);
    return result;
}

std::vector<std::string> blocks(size_t n, const std::string &b) { return times(n, b); }

std::string digits(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('0' + i % 10);
    return text;
}

const std::string kDigits99 = digits(99);
// Answers of n characters and the instrument's line end.
std::string answer_text(size_t n) { return digits(n) + "\r\n"; }

INSTANTIATE_TEST_SUITE_P(
    , PollAnswers,
    ::testing::Values(
        PollCase{"accepted", 1, {block("1.5\r\n", true)}, kEot, 0, kAck, "1.5", ""},
        PollCase{"no_closing_byte", 1, {block("1.5\r\n", true)}, "", 0, kAck, "1.5", ""},
        PollCase{"block_check_off", 0, {block("1.5\r\n", false)}, "", 0, kAck, "1.5", ""},
        // Anything but STX where a block begins is no answer: read on as
        // text, it would deliver the tail of some other block.
        PollCase{"opening_byte_other_than_stx",
                 1,
                 {"Z" + block("1.5\r\n", true).substr(1)},
                 kEot,
                 kt5241_ERR_READ,
                 "",
                 "",
                 block("1.5\r\n", true).substr(1)},
        PollCase{"opening_byte_other_than_stx_check_off",
                 0,
                 {"\x06" + block("1.5\r\n", false)},
                 kEot,
                 kt5241_ERR_READ,
                 "",
                 "",
                 block("1.5\r\n", false)},
        PollCase{"bad_check_read_again",
                 1,
                 {bad_check("1.5\r\n"), block("1.5\r\n", true)},
                 kEot,
                 0,
                 kNak + kAck,
                 "1.5",
                 ""},
        PollCase{"five_bad_checks_then_good", 1,
                 blocks(5, bad_check("1.5\r\n")) + blocks(1, block("1.5\r\n", true)), kEot, 0,
                 std::string(5, '\x15') + kAck, "1.5", ""},
        PollCase{"sixth_bad_check", 1, blocks(6, bad_check("1.5\r\n")), kEot,
                 kt5241_ERR_RETRY_LIMIT, std::string(6, '\x15'), "", ""},
        // The instrument answers the last NAK with the block once more: it is
        // read and dropped, not left on the line for the next exchange to
        // take as its reply.
        PollCase{"block_sent_again_after_the_last_nak_is_dropped", 1,
                 blocks(7, bad_check("1.5\r\n")), kEot, kt5241_ERR_RETRY_LIMIT,
                 std::string(6, '\x15'), "", ""},
        PollCase{"eot_after_the_last_nak", 1, blocks(6, bad_check("1.5\r\n")) + blocks(1, kEot),
                 kEot, kt5241_ERR_RETRY_LIMIT, std::string(6, '\x15'), "", ""},
        PollCase{"eot_opening", 1, {kEot}, kEot, kt5241_ERR_EOT, "", "", ""},
        PollCase{
            "eot_after_nak", 1, {bad_check("1.5\r\n"), kEot}, kEot, kt5241_ERR_EOT, kNak, "", ""},
        PollCase{"silent", 1, {}, kEot, kt5241_ERR_READ, "", "", ""},
        PollCase{"text_without_etx",
                 0,
                 {"\x02"
                  "1.5"},
                 kEot,
                 kt5241_ERR_READ,
                 "",
                 "",
                 ""},
        PollCase{
            "check_byte_missing", 1, {block("1.5\r\n", false)}, kEot, kt5241_ERR_READ, "", "", ""},
        PollCase{"empty_text", 1, {block("", true)}, kEot, 0, kAck, "", ""},
        PollCase{"one_byte_text", 1, {block("\n", true)}, kEot, 0, kAck, "", ""},
        PollCase{"two_byte_text", 1, {block("\r\n", true)}, kEot, 0, kAck, "", ""},
        PollCase{"three_byte_text", 1, {block("A\r\n", true)}, kEot, 0, kAck, "A", ""},
        PollCase{"nul_inside_text",
                 1,
                 {block(std::string("AB\0CD\r\n", 7), true)},
                 kEot,
                 0,
                 kAck,
                 "AB",
                 ""},
        // The longest answer delivered whole: 97 characters and the line end.
        PollCase{"97_characters", 1, {block(answer_text(97), true)}, kEot, 0, kAck, digits(97), ""},
        PollCase{"97_characters_check_off", 0, {block(answer_text(97), false)}, kEot, 0, kAck,
                 digits(97), ""},
        // Longer answers are read to their ETX and check, acknowledged, and
        // delivered cut: nothing of them is left for the next exchange.
        PollCase{"98_characters_cut", 1, {block(answer_text(98), true)}, kEot,
                 kt5241_ERR_ANSWER_CUT, kAck, digits(97), ""},
        PollCase{"98_characters_cut_check_off", 0, {block(answer_text(98), false)}, kEot,
                 kt5241_ERR_ANSWER_CUT, kAck, digits(97), ""},
        PollCase{"120_characters_cut", 1, {block(answer_text(120), true)}, kEot,
                 kt5241_ERR_ANSWER_CUT, kAck, digits(97), ""},
        PollCase{"text_of_99_bytes_then_etx", 1, {block(kDigits99, true)}, kEot, 0, kAck,
                 kDigits99.substr(0, 97), ""},
        PollCase{"longest_block_text", 1,
                 {block(digits(kt5241_SERIAL_MAX_BLOCK_TEXT), true)}, kEot,
                 kt5241_ERR_ANSWER_CUT, kAck, digits(97), ""},
        PollCase{"cut_answer_with_a_bad_check_read_again", 1,
                 {bad_check(answer_text(110)), block(answer_text(110), true)}, kEot,
                 kt5241_ERR_ANSWER_CUT, kNak + kAck, digits(97), ""},
        // No ETX within the longest text: the block is broken, and read no
        // further than that.
        PollCase{"no_etx_within_the_longest_text", 0,
                 {"\x02" + std::string(kt5241_SERIAL_MAX_BLOCK_TEXT + 10, 'A') + "\x03"}, kEot,
                 kt5241_ERR_READ, "", "", std::string(9, 'A') + "\x03"},
        PollCase{"text_without_etx_after_99_bytes", 0, {"\x02" + kDigits99 + "XYZ"}, "",
                 kt5241_ERR_READ, "", "", ""},
        // A flood without STX is no answer; its bytes are the next
        // exchange's to discard.
        PollCase{"flood_check_on", 1, {std::string(1000, 'A')}, kEot, kt5241_ERR_READ, "", "",
                 std::string(999, 'A')},
        PollCase{"flood_check_off", 0, {std::string(1000, 'A')}, "", kt5241_ERR_READ, "", "",
                 std::string(999, 'A')}),
    [](const ::testing::TestParamInfo<PollCase> &caseInfo) { return std::string(caseInfo.param.name); });

// Timing on the fake line's clock: T is 0.5 s, and late replies come at
// chosen moments after the frame they answer.
class LineInStep : public BlockProtocolTest {
protected:
    static constexpr double kT = 0.5;
    void SetUp() override {
        BlockProtocolTest::SetUp();
        fresh(1);
    }
    // The line, the driver and the instrument as at the start.
    void fresh(int blockCheck) {
        port.reset();
        reset_driver_state();
        instrument = ScriptedInstrument{};
        instrument.attach(port);
        use_slot(1, 1, 1, 2, blockCheck);
        ASSERT_EQ(port.set_com_time(1, kT), 0);
    }
    // The instrument answers the `n`-th frame (1 = the first) `delay`
    // seconds late with `reply`, every other frame as the script says.
    void answer_late(int n, double delay, std::string reply) {
        port.responder = [this, n, delay, reply, frames = 0](int, const std::string &written) mutable {
            if (written.size() >= 7 && written[0] == '\x04' && ++frames == n) {
                port.queue_input_after(1, reply, delay);
                return std::string();
            }
            return instrument.respond(written);
        };
    }
};

// The late ACK of one setting is not the ACK of the next, whose
// frame the instrument never answers.
TEST_F(LineInStep, ALateAckIsNotTheReplyToTheNextFrame) {
    for (const double late : {1.05, 1.3, 1.6, 1.95}) {
        SCOPED_TRACE(late);
        fresh(1);
        answer_late(1, late * kT, kAck + "");
        instrument.selectReplies = {"", ""};  // the next frame is lost
        EXPECT_EQ(serial_select(1, "SOUR:VOLT 1V\n"), kt5241_ERR_READ);
        const double failed = port.now();
        EXPECT_EQ(serial_select(1, "SOUR:VOLT 2V\n"), kt5241_ERR_READ);
        // Held for T after the failure, the late ACK read and dropped.
        ASSERT_EQ(port.discards(1).size(), 1u);
        EXPECT_DOUBLE_EQ(port.discards(1)[0], failed + kT);
    }
}

// A call later than T after the failure pays nothing for it.
TEST_F(LineInStep, ACallAfterTheHoldIsOverPaysNothing) {
    instrument.selectReplies = {""};
    EXPECT_EQ(serial_select(1, "*RST\n"), kt5241_ERR_READ);
    port.advance(kT);
    const double before = port.now();
    EXPECT_EQ(serial_select(1, "*RST\n"), 0);
    EXPECT_DOUBLE_EQ(port.now(), before + 0.01);  // only the pause after the ACK
    ASSERT_EQ(port.discards(1).size(), 1u);
    EXPECT_LE(port.discards(1)[0], before);
}

// An answer block that comes within the poll's second time-
// out is this poll's answer, without its STX; one that comes later is
// dropped by the next exchange and never becomes another query's answer.
TEST_F(LineInStep, ALateAnswerBlockIsTakenWholeOrNotAtAll) {
    const struct {
        double late;  // in T, after the poll frame
        int status;
    } cases[] = {{1.2, 0}, {1.8, 0}, {2.2, kt5241_ERR_READ}, {2.9, kt5241_ERR_READ}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.late);
        for (const int check : {0, 1}) {
            fresh(check);
            answer_late(2, c.late * kT, block("+5.000000E-02\r\n", check != 0));
            instrument.blocks = {block("+7.500000E+00\r\n", check != 0)};
            std::memset(answer, kUntouched, sizeof answer);
            EXPECT_EQ(kt5241_receive_scpi(1, "SOUR:CURR?", answer), c.status);
            if (c.status == 0) {
                EXPECT_STREQ(answer, "+5.000000E-02");
            }
            char next[kt5241_MAX_CMD] = "";
            EXPECT_EQ(kt5241_receive_scpi(1, "SOUR:VOLT?", next), 0);
            EXPECT_STREQ(next, "+7.500000E+00");
        }
    }
}

// A stray reply may be the front of a longer one: the frame goes again only
// once the line is back in step, so that the rest of it is not taken for
// the replies to the frames sent again (each of which the instrument would
// execute).
TEST_F(LineInStep, AFrameGoesAgainAfterAStrayReplyOnlyOnceTheLineIsInStep) {
    instrument.selectReplies = {std::string("\0A\x02", 3), kAck};
    EXPECT_EQ(serial_select(1, "SOUR:VOLT 1V\n"), 0);
    EXPECT_EQ(port.writes(1).size(), 2u);
    ASSERT_EQ(port.discards(1).size(), 1u);
    EXPECT_DOUBLE_EQ(port.discards(1)[0], 0.01 + kT);  // T from the stray reply's pause
    EXPECT_EQ(port.pending_input(1), "");
}

// An answer acknowledged without its closing byte leaves the instrument
// where the driver cannot tell: the line is held, the next exchange waits
// out what may still come.
TEST_F(LineInStep, AMissingClosingByteHoldsTheLine) {
    instrument.blocks = {block("1\r\n", true)};
    instrument.closing = "";
    EXPECT_EQ(kt5241_receive_scpi(1, "*ESR?", answer), 0);
    const double ended = port.now();
    port.queue_input_after(1, kEot, 0.1);  // the closing byte, late
    EXPECT_EQ(kt5241_send_scpi(1, "*CLS"), 0);
    ASSERT_EQ(port.discards(1).size(), 1u);
    EXPECT_DOUBLE_EQ(port.discards(1)[0], ended + kT);
}

// The select takes a NAK and an ACK, which makes two pauses; the poll goes through a repetition as
// well but adds none.
TEST_F(BlockProtocolTest, PollAfterSelectPausesOnlyInTheSelect) {
    use_slot(1, 1, 1, 2, 1);
    instrument.selectReplies = {kNak, kAck};
    instrument.blocks = {bad_check("1\r\n"), block("1\r\n", true)};

    EXPECT_EQ(kt5241_receive_scpi(1, "*ESR?", answer), 0);
    EXPECT_EQ(pauses(), std::vector<double>(2, 0.01));
}

struct AddressCase {
    int group, user;
    const char *digits;
};

void PrintTo(const AddressCase &c, std::ostream *os) { *os << c.group << "/" << c.user; }

class AddressDigits : public BlockProtocolTest,
                      public ::testing::WithParamInterface<AddressCase> {};

// An address is one upper-case hex digit sent twice, group before user: group 9 and user 10 make
// 99AA. The substr(1, 6) skips the EOT and takes the four digits with the two command letters.
TEST_P(AddressDigits, AppearTwiceEachInEveryFrame) {
    const AddressCase &c = GetParam();
    use_slot(1, 1, c.group, c.user, 0);
    instrument.blocks = {block("1\r\n", false)};

    ASSERT_EQ(kt5241_receive_scpi(1, "*IDN?", answer), 0);

    ASSERT_EQ(port.writes(1).size(), 3u);
    EXPECT_EQ(port.writes(1)[0].substr(1, 6), std::string(c.digits) + "sr");
    EXPECT_EQ(port.writes(1)[1].substr(1, 6), std::string(c.digits) + "po");
}

INSTANTIATE_TEST_SUITE_P(, AddressDigits,
                         ::testing::Values(AddressCase{0, 0, "0000"}, AddressCase{9, 10, "99AA"},
                                           AddressCase{10, 15, "AAFF"}, AddressCase{11, 12, "BBCC"},
                                           AddressCase{13, 14, "DDEE"},
                                           AddressCase{15, 0, "FF00"}));

class SlotNotInUse : public BlockProtocolTest, public ::testing::WithParamInterface<int> {};

// The ACK queued on the neighbour's port has to survive all four calls; a flush or a read there
// would make it disappear.
TEST_P(SlotNotInUse, ExchangesGive230WithNothingSent) {
    // A slot in use beside it, and leftover bytes that a stray read would take.
    use_slot(1, 1, 1, 2, 1);
    port.queue_input(1, kAck);
    const int id = GetParam();

    EXPECT_EQ(serial_select(id, "*IDN?\n"), kt5241_ERR_WRITE);
    EXPECT_EQ(serial_poll(id, answer), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_send_scpi(id, "*RST"), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), kt5241_ERR_WRITE);

    EXPECT_EQ(port.write_calls(), 0);
    EXPECT_EQ(port.all_flushes(), 0);
    EXPECT_EQ(port.pending_input(1), kAck);
    EXPECT_TRUE(answer_untouched_from(0));
}

// 2 and 9 are in the table but free, and the others have no slot. For INT_MIN, id - 1 would
// overflow, so the range has to be tested before an index is formed.
INSTANTIATE_TEST_SUITE_P(, SlotNotInUse, ::testing::Values(2, 9, 10, 0, -1, 11, INT_MIN, INT_MAX));

}  // namespace
}  // namespace kt5241::testing
