// The serial simulator's protocol on byte strings, without a terminal: the
// bytes a driver sends in, the replies and their due times out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "line_master.h"
#include "serial/frame_responder.h"

using namespace kt5241::sim;
using namespace std::chrono_literals;

namespace {

const SerialClock::time_point kStart{std::chrono::seconds(100)};

// A responder with instruments at 1,2 (block check on) and 10,11 (off).
class Responder : public ::testing::Test {
protected:
    Responder() {
        responder.addInstrument(SerialInstrumentConfig{1, 2, true, "", 1000.0});
        responder.addInstrument(SerialInstrumentConfig{10, 11, false, "", 1000.0});
    }

    // Takes `bytes`, each through 1 ms after the one before, and gives back
    // the replies' bytes as the line would send them: each answer block is
    // on the line before the next byte comes.
    std::string exchange(const std::string &bytes) {
        std::string sent;
        for (char byte : bytes) {
            std::vector<LineReply> replies;
            responder.take(byte, now, replies);
            for (const LineReply &reply : replies) {
                sent += reply.bytes;
                dues.push_back(reply.due);
                if (reply.block) responder.blockSent(reply);
            }
            now += 1ms;
        }
        return sent;
    }
    std::vector<std::string> log(int group, int user) { return responder.station(group, user)->model.log(); }
    void inject(const std::string &text) {
        SerialFault fault;
        std::string why;
        ASSERT_TRUE(parseSerialFault(text, fault, why)) << why;
        responder.inject(fault);
    }

    Trace trace;
    FrameResponder responder{trace};
    SerialClock::time_point now = kStart;
    std::vector<SerialClock::time_point> dues;
};

const std::string kIdn12 = "KT,5241 simulator,RS12,1.0\r\n";
const std::string kAck(1, simtest::ACK), kNak(1, simtest::NAK), kEot(1, simtest::EOT);

std::string select12(const std::string &text) { return simtest::selectFrame(1, 2, text, true); }

TEST_F(Responder, SelectPollAndAcknowledgeDeliverTheAnswerOnce) {
    EXPECT_EQ(exchange(select12("*IDN?\n")), kAck);
    EXPECT_EQ(exchange(simtest::pollFrame(1, 2)), simtest::block(kIdn12, true));
    EXPECT_EQ(exchange(kAck), kEot);
    EXPECT_EQ(exchange(simtest::pollFrame(1, 2)), kEot);
    EXPECT_EQ(log(1, 2), std::vector<std::string>{"*IDN?"});
}

TEST_F(Responder, NakOfTheBlockSendsItAgainAndNothingBeforeABlockCounts) {
    EXPECT_EQ(exchange(kAck + kNak), "");  // no block is waiting for them
    exchange(select12("*IDN?\n"));
    const std::string answer = simtest::block(kIdn12, true);
    EXPECT_EQ(exchange(simtest::pollFrame(1, 2)), answer);
    EXPECT_EQ(exchange(kNak), answer);
    EXPECT_EQ(exchange(kNak), answer);
    EXPECT_EQ(exchange(kAck), kEot);
    EXPECT_EQ(exchange(kAck), "");  // the block was acknowledged already
}

TEST_F(Responder, RefusedAndIgnoredFrames) {
    struct Case {
        const char *what;
        std::string bytes;
        std::string reply;
    };
    std::string wrongCheck = select12("SOUR:VOLT 1V\n");
    wrongCheck.back() = static_cast<char>(wrongCheck.back() ^ 0x10);
    std::string missingCheck = select12("SOUR:VOLT 1V\n");
    missingCheck.pop_back();
    const std::string tooLong = simtest::selectFrame(1, 2, std::string(4097, 'A'), true);
    const Case cases[] = {
        {"wrong block check", wrongCheck, kNak},
        // Known missing when the next frame starts: refused then.
        {"missing block check", missingCheck + kEot, kNak},
        {"address digits that differ", "\x04" "1222sr\x02*RST\n\x03\xA9", ""},
        {"no instrument there", simtest::selectFrame(3, 4, "*RST\n", true), ""},
        {"poll for no instrument", simtest::pollFrame(3, 4), ""},
        {"unknown command letters", "\x04" "1122xx\x02*RST\n\x03", ""},
        {"text past 4096 bytes", tooLong, ""},
        {"stray bytes between frames", "garbage\x02\x03", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(exchange(c.bytes), c.reply) << c.what;
        EXPECT_TRUE(log(1, 2).empty()) << c.what;
        responder.restart();
    }
}

TEST_F(Responder, AddressDigitsAreHexadecimalInEitherCaseAndTheBlockCheckFollowsTheInstrument) {
    EXPECT_EQ(exchange(simtest::selectFrame(10, 11, "SOUR:VOLT 2.5V\n", false, true)), kAck);
    EXPECT_EQ(exchange(simtest::selectFrame(10, 11, "SOUR:VOLT?\n", false)), kAck);
    EXPECT_EQ(exchange(simtest::pollFrame(10, 11)), simtest::block("+2.500000E+00\r\n", false));
    EXPECT_EQ(log(10, 11), (std::vector<std::string>{"SOUR:VOLT 2.5V", "SOUR:VOLT?"}));
    // Switched on, the instrument waits for a check byte after the ETX and
    // refuses the frame when the next one starts instead.
    ASSERT_TRUE(responder.setBlockCheck(10, 11, true));
    EXPECT_EQ(exchange(simtest::selectFrame(10, 11, "*CLS\n", false)), "");
    EXPECT_EQ(exchange(kEot), kNak);
    EXPECT_EQ(log(10, 11).size(), 2u);
}

// Whatever part of a select frame came before, an EOT starts the next frame
// afresh: the whole frame after it is executed once and acknowledged.
TEST_F(Responder, AnyBrokenFrameIsCutShortByTheNextEot) {
    const std::string frame = select12("SOUR:VOLT 1V\n");
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        responder.station(1, 2)->model.clearLog();
        const std::string replies = exchange(frame.substr(0, cut) + frame);
        // Cut just before its block check the first frame is a select whose
        // check is missing, refused when the EOT shows it.
        const std::string refusal = cut == frame.size() - 1 ? kNak : "";
        EXPECT_EQ(replies, refusal + kAck) << "cut at " << cut;
        EXPECT_EQ(log(1, 2), std::vector<std::string>{"SOUR:VOLT 1V"}) << "cut at " << cut;
    }
}

TEST_F(Responder, RepliesAreDueWhenTheFrameWasThroughAndLateOnesLater) {
    const std::string frame = select12("*RST\n");
    exchange(frame);
    ASSERT_EQ(dues.size(), 1u);
    EXPECT_EQ(dues[0], kStart + (frame.size() - 1) * 1ms);
    inject("late ms=250");
    const SerialClock::time_point last = now + (frame.size() - 1) * 1ms;
    EXPECT_EQ(exchange(frame), kAck);
    EXPECT_EQ(dues.back(), last + 250ms);
    EXPECT_EQ(log(1, 2).size(), 2u);  // a late reply's text is executed at once
}

TEST_F(Responder, FaultsReplaceOrSpoilTheReply) {
    struct Case {
        const char *fault;
        std::string bytes;
        std::string reply;
        std::size_t executed;
    };
    const std::string idnBlock = simtest::block(kIdn12, true);
    std::string corrupt = idnBlock;
    corrupt.back() = static_cast<char>(corrupt.back() ^ 0x01);
    const std::string query = select12("*IDN?\n");
    const std::string poll = simtest::pollFrame(1, 2);
    const Case cases[] = {
        {"nak", query, kNak, 0},
        {"eot", query, kEot, 0},
        {"silent", query, "", 0},
        {"junk bytes=0041", query, std::string("\0A", 2), 0},
        {"eot", query + poll, kAck + kEot, 1},
        {"corrupt", query + poll, kAck + corrupt, 1},
        {"partial", query + poll, kAck + "\x02" + kIdn12.substr(0, kIdn12.size() / 2), 1},
        {"long len=40", query + poll, kAck + "\x02" + kIdn12 + std::string(40 - kIdn12.size(), '#'), 1},
        // Another instrument's fault leaves this one alone.
        {"nak at=10,11", query, kAck, 1},
    };
    for (const Case &c : cases) {
        responder.clearFaults();
        responder.station(1, 2)->model.clearLog();
        responder.restart();
        // The poll's fault must not take the select, so it comes after it.
        const bool pollFault = c.bytes.size() > query.size();
        if (pollFault) exchange(query);
        inject(c.fault);
        const std::string replies = exchange(pollFault ? poll : c.bytes);
        EXPECT_EQ((pollFault ? kAck : "") + replies, c.reply) << c.fault;
        EXPECT_EQ(log(1, 2).size(), c.executed) << c.fault;
    }
}

TEST_F(Responder, AFaultCountsItsFramesAndAlwaysLastsUntilCleared) {
    inject("nak 2");
    const std::string frame = select12("*CLS\n");
    EXPECT_EQ(exchange(frame + frame + frame), kNak + kNak + kAck);
    inject("eot always");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(exchange(frame), kEot) << i;
    responder.clearFaults();
    EXPECT_EQ(exchange(frame), kAck);
    EXPECT_EQ(log(1, 2).size(), 2u);
}

}  // namespace
