// The serial front end over a real pseudo-terminal, driven by a test-side
// master that speaks the block protocol.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "line_master.h"
#include "serial/serial_simulator.h"

using namespace kt5241::sim;
using namespace simtest;
using namespace std::chrono_literals;

namespace {

// Checks the serial simulator from the far end of its line: a LineMaster writes frames to the
// pseudo-terminal, the tests compare the bytes that come back, and the instrument's log shows what
// was executed. A normal exchange is a select frame answered by ACK, a poll answered by a block,
// and the master's ACK answered by EOT; until that ACK the answer stays pending and can be fetched
// again. The SerialLine fixture provides two instruments, 1,2 with block check and 10,11 without,
// while the pacing tests build their own simulator with a baud rate. Faults are parsed from text
// and injected just ahead of the exchange they are meant to disturb.
const std::string kIdn12 = "KT,5241 simulator,RS12,1.0\r\n";

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override {
        SerialOptions options;
        // The third field is the block check; the last argument of select and poll has to agree
        // with it for the address used.
        options.instruments = {SerialInstrumentConfig{1, 2, true, "", 1000.0},
                               SerialInstrumentConfig{10, 11, false, "", 1000.0}};
        simulator = std::make_unique<SerialSimulator>(options);
        // The simulator is started before its path is asked for, as the master opens that path at
        // once.
        simulator->start();
        master = std::make_unique<LineMaster>(simulator->devicePath());
        ASSERT_TRUE(master->isOpen());
    }
    std::vector<std::string> log(int group, int user) { return simulator->instrument(group, user).log(); }
    // Completes an exchange after a whole answer block was read. Without it the answer stays
    // pending and the next poll brings the same block again.
    void ack() {
        master->write(std::string(1, ACK));
        EXPECT_EQ(master->read(1), std::string(1, EOT));  // the closing byte after our ACK
    }

    std::unique_ptr<SerialSimulator> simulator;
    // Declared after the simulator and so destroyed before it: the master closes the device while
    // the simulator still exists.
    std::unique_ptr<LineMaster> master;
};

TEST_F(SerialLine, SelectAndPollWithBlockCheck) {
    EXPECT_EQ(master->select(1, 2, "*IDN?\n", true), ACK);
    std::string answer = master->poll(1, 2, true);
    EXPECT_EQ(answer, block(kIdn12, true));
    ack();
    EXPECT_EQ(log(1, 2), std::vector<std::string>{"*IDN?"});
    // Acknowledged means delivered: the next poll finds nothing.
    EXPECT_EQ(master->poll(1, 2, true), std::string(1, EOT));
}

TEST_F(SerialLine, SelectAndPollWithoutBlockCheckAndLetterAddresses) {
    master->write(selectFrame(10, 11, "SOUR:VOLT 2.5V\n", false, true));  // lower-case digits "aabb"
    EXPECT_EQ(master->read(1), std::string(1, ACK));
    EXPECT_EQ(master->select(10, 11, "SOUR:VOLT?\n", false), ACK);
    EXPECT_EQ(master->poll(10, 11, false), block("+2.500000E+00\r\n", false));
    ack();
    EXPECT_EQ(log(10, 11), (std::vector<std::string>{"SOUR:VOLT 2.5V", "SOUR:VOLT?"}));
}

TEST_F(SerialLine, WrongBlockCheckIsRefusedAndNothingExecuted) {
    std::string frame = selectFrame(1, 2, "SOUR:VOLT 1V\n", true);
    // Flipping bit 0x10 spoils the value of the check but leaves its top bit as it was, so the
    // frame is refused for a wrong check and not for a missing one.
    frame.back() = static_cast<char>(frame.back() ^ 0x10);
    master->write(frame);
    EXPECT_EQ(master->read(1), std::string(1, NAK));
    EXPECT_TRUE(log(1, 2).empty());
    EXPECT_EQ(master->select(1, 2, "SOUR:VOLT 1V\n", true), ACK);
    EXPECT_EQ(log(1, 2), std::vector<std::string>{"SOUR:VOLT 1V"});
}

TEST_F(SerialLine, NakOfAnAnswerBlockBringsTheWholeBlockAgain) {
    master->select(1, 2, "*IDN?\n", true);
    EXPECT_EQ(master->poll(1, 2, true), block(kIdn12, true));
    // A NAK does not use up the answer, so the same block comes three times more, and only the ACK
    // afterwards ends the exchange.
    for (int i = 0; i < 3; ++i) {
        master->write(std::string(1, NAK));
        EXPECT_EQ(master->read(block(kIdn12, true).size()), block(kIdn12, true)) << i;
    }
    ack();
}

TEST_F(SerialLine, FramesForOtherAddressesAreIgnored) {
    master->write(selectFrame(3, 3, "*RST\n", true));
    master->write(pollFrame(2, 1));
    EXPECT_EQ(master->drain(), "");
    // Address digits that do not repeat name no instrument either.
    master->write(std::string(1, EOT) + "1221sr" + STX + "*RST\n" + ETX + checkOf("*RST\n" + std::string(1, ETX)));
    EXPECT_EQ(master->drain(), "");
    EXPECT_TRUE(log(1, 2).empty());
    EXPECT_EQ(master->select(1, 2, "*RST\n", true), ACK);
}

TEST_F(SerialLine, TwoInstrumentsOnOneLineKeepTheirOwnState) {
    EXPECT_EQ(master->select(1, 2, "SOUR:VOLT 1V\n", true), ACK);
    EXPECT_EQ(master->select(10, 11, "SOUR:VOLT 7V\n", false), ACK);
    // Both queries are sent before either poll, so two answers are pending at once; they are
    // fetched in the opposite order to show that neither displaces the other.
    EXPECT_EQ(master->select(1, 2, "SOUR:VOLT?\n", true), ACK);
    EXPECT_EQ(master->select(10, 11, "SOUR:VOLT?\n", false), ACK);
    EXPECT_EQ(master->poll(10, 11, false), block("+7.000000E+00\r\n", false));
    ack();
    EXPECT_EQ(master->poll(1, 2, true), block("+1.000000E+00\r\n", true));
    ack();
}

TEST_F(SerialLine, FrameCutShortByEotIsDropped) {
    // No ETX ends this frame. The EOT that opens the next select makes the receiver start over, so
    // "SOUR:VO" does not run into the following text.
    master->write(std::string(1, EOT) + "1122sr" + STX + "SOUR:VO");
    EXPECT_EQ(master->select(1, 2, "SOUR:CURR 1MA\n", true), ACK);
    EXPECT_EQ(log(1, 2), std::vector<std::string>{"SOUR:CURR 1MA"});
}

TEST_F(SerialLine, LineSurvivesTheMasterReopeningTheDevice) {
    master.reset();
    master = std::make_unique<LineMaster>(simulator->devicePath());
    EXPECT_EQ(master->select(1, 2, "*IDN?\n", true), ACK);
    // The query was taken before the device is closed here, and its answer has to be still pending
    // for the master that opens it next.
    master.reset();
    master = std::make_unique<LineMaster>(simulator->devicePath());
    EXPECT_EQ(master->poll(1, 2, true), block(kIdn12, true));
    ack();
}

// Faults that replace the reply to a select frame; the text is not executed.
struct SelectFaultCase {
    const char *text;
    int frames;         // frames that meet the fault
    std::string reply;  // what each of them gets ("" for silence)
};

// Each row of the table gets a fresh fixture, so neither a leftover fault nor a log entry can pass
// from one row to the next.
class SerialSelectFaults : public SerialLine, public ::testing::WithParamInterface<SelectFaultCase> {};

TEST_P(SerialSelectFaults, FaultedFramesAreNotExecutedAndLaterOnesAre) {
    const SelectFaultCase &c = GetParam();
    SerialFault fault;
    std::string why;
    ASSERT_TRUE(parseSerialFault(c.text, fault, why)) << why;
    simulator->inject(fault);
    for (int i = 0; i < c.frames; ++i) {
        master->discardInput();
        master->write(selectFrame(1, 2, "SOUR:VOLT 1V\n", true));
        // Draining instead of reading one byte also catches surplus bytes, and lets silence appear
        // as an empty string.
        EXPECT_EQ(master->drain(), c.reply) << c.text << " frame " << i;
    }
    EXPECT_TRUE(log(1, 2).empty()) << c.text;
    // The count is used up by now: the same frame is accepted, and its text is the first and only
    // entry in the log.
    EXPECT_EQ(master->select(1, 2, "SOUR:VOLT 1V\n", true), ACK) << c.text;
    EXPECT_EQ(log(1, 2).size(), 1u) << c.text;
}

// A fault without a count meets one frame. The junk reply needs an explicit length, because a
// string built from "\0\2" alone would end at the NUL; junk without bytes= sends a single NUL.
INSTANTIATE_TEST_SUITE_P(Table, SerialSelectFaults,
                         ::testing::Values(SelectFaultCase{"nak", 1, std::string(1, NAK)},
                                           SelectFaultCase{"nak 6", 6, std::string(1, NAK)},
                                           SelectFaultCase{"eot", 1, std::string(1, EOT)},
                                           SelectFaultCase{"silent 2", 2, ""},
                                           SelectFaultCase{"junk:bytes=0002", 1, std::string("\0\2", 2)},
                                           SelectFaultCase{"junk 2", 2, std::string(1, '\0')},
                                           SelectFaultCase{"nak at=1,2", 1, std::string(1, NAK)}));

TEST_F(SerialLine, FaultForOneInstrumentSparesTheOther) {
    SerialFault fault;
    std::string why;
    // "always" gives the fault no count to run out, so it lasts through the loop until
    // clearFaults() ends it.
    ASSERT_TRUE(parseSerialFault("eot always at=10,11", fault, why)) << why;
    simulator->inject(fault);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(master->select(10, 11, "*IDN?\n", false), EOT);
        EXPECT_EQ(master->select(1, 2, "*IDN?\n", true), ACK);
    }
    master->select(1, 2, "*IDN?\n", true);
    EXPECT_EQ(master->poll(10, 11, false), std::string(1, EOT));
    simulator->clearFaults();
    EXPECT_EQ(master->select(10, 11, "*IDN?\n", false), ACK);
}

TEST_F(SerialLine, CorruptBlockChecksUntilTheCountIsUsedUp) {
    std::string why;
    SerialFault fault;
    // The count covers blocks sent, repetitions included: the polled block and the first
    // repetition are spoiled, the second repetition is good.
    ASSERT_TRUE(parseSerialFault("corrupt 2", fault, why));
    simulator->inject(fault);
    master->select(1, 2, "*IDN?\n", true);
    std::string good = block(kIdn12, true);
    std::string got = master->poll(1, 2, true);
    ASSERT_EQ(got.size(), good.size());
    // Everything before the last byte must be intact; the fault touches the check alone.
    EXPECT_EQ(got.substr(0, got.size() - 1), good.substr(0, good.size() - 1));
    EXPECT_NE(got.back(), good.back());
    EXPECT_NE(got.back() & 0x80, 0);  // still looks like a block check
    master->write(std::string(1, NAK));
    EXPECT_NE(master->read(good.size()), good);
    master->write(std::string(1, NAK));
    EXPECT_EQ(master->read(good.size()), good);
    ack();
}

TEST_F(SerialLine, PartialAndOverlongBlocksCarryNoEtx) {
    struct Case {
        const char *text;
        std::string expected;
    };
    // kIdn12 has 28 characters, so "partial" sends the first 14. The long text is filled up with
    // '#' to len, 120 unless given: 92 of them, or 72 for len=100. The STX is not counted in len.
    const Case cases[] = {
        {"partial", std::string(1, STX) + kIdn12.substr(0, kIdn12.size() / 2)},
        {"long", std::string(1, STX) + kIdn12 + std::string(120 - kIdn12.size(), '#')},
        {"long len=100", std::string(1, STX) + kIdn12 + std::string(100 - kIdn12.size(), '#')},
    };
    for (const Case &c : cases) {
        SerialFault fault;
        std::string why;
        ASSERT_TRUE(parseSerialFault(c.text, fault, why));
        simulator->inject(fault);
        master->select(1, 2, "*IDN?\n", true);
        master->discardInput();
        master->write(pollFrame(1, 2));
        // With no ETX to stop at, the reply is taken as whatever arrives until the line is quiet.
        EXPECT_EQ(master->drain(), c.expected) << c.text;
        // The answer is still pending and comes whole on the next poll.
        EXPECT_EQ(master->poll(1, 2, true), block(kIdn12, true)) << c.text;
        ack();
    }
}

TEST_F(SerialLine, LongBlockAcknowledgedIsDelivered) {
    simulator->setBlockCheck(1, 2, false);
    SerialFault fault;
    std::string why;
    ASSERT_TRUE(parseSerialFault("long", fault, why));
    simulator->inject(fault);
    master->select(1, 2, "*IDN?\n", false);
    master->discardInput();
    master->write(pollFrame(1, 2));
    // These 100 bytes are the STX, the 28 characters of the identification and 71 of the 92 '#'.
    // The other 21 are still to come, which is the 121 - 100 below.
    EXPECT_EQ(master->read(100).size(), 100u);  // a driver stops at 99 text bytes
    master->write(std::string(1, ACK));
    std::string rest = master->drain();
    EXPECT_EQ(rest, std::string(121 - 100, '#') + std::string(1, EOT));
    // EOT here means nothing is pending: the ACK counted as delivery although the block had no ETX
    // and was not read to its end.
    EXPECT_EQ(master->poll(1, 2, false), std::string(1, EOT));
}

TEST_F(SerialLine, LateAnswerWaitsOnTheLineForTheNextExchange) {
    SerialFault fault;
    std::string why;
    ASSERT_TRUE(parseSerialFault("late ms=400", fault, why));
    master->select(1, 2, "*IDN?\n", true);
    // Injected after the select on purpose: "late" delays select replies too, and would otherwise
    // be spent on the ACK of the query.
    simulator->inject(fault);
    master->discardInput();
    master->write(pollFrame(1, 2));
    EXPECT_EQ(master->read(1, 50ms), "");  // the master gives up before the answer comes
    // The next exchange meets the stale block on the line besides its own reply.
    master->write(selectFrame(1, 2, "SOUR:VOLT?\n", true));
    std::string seen = master->read(1);
    // The drain has to outlast the 400 ms delay, or the stale block would be missed.
    seen += master->drain(1000ms);
    // Only the presence of both replies is required, not their order. The block itself holds no
    // ACK byte, so the one found next belongs to the select.
    EXPECT_NE(seen.find(block(kIdn12, true)), std::string::npos);
    EXPECT_NE(seen.find(ACK), std::string::npos);
}

TEST_F(SerialLine, LateSelectReplyStillExecutesTheText) {
    SerialFault fault;
    std::string why;
    ASSERT_TRUE(parseSerialFault("late:1:ms=200", fault, why));
    simulator->inject(fault);
    master->write(selectFrame(1, 2, "SOUR:VOLT 3V\n", true));
    // 20 ms is well short of the 200 ms delay, so silence is expected here; the next read waits
    // long enough for the same ACK.
    EXPECT_EQ(master->read(1, 20ms), "");
    EXPECT_EQ(master->read(1, 3000ms), std::string(1, ACK));
    EXPECT_EQ(log(1, 2), std::vector<std::string>{"SOUR:VOLT 3V"});
}

TEST(SerialFaultText, MalformedFaultTextsAreRefused) {
    // Counts and lengths start at 1, delays may not be negative, address numbers end at 15, and an
    // address needs both its parts. Junk bytes are pairs of hex digits, so a single "0" is refused
    // like "zz".
    const char *bad[] = {"", "flood", "nak 0", "nak -2", "nak x", "late ms=-1", "junk bytes=0", "junk bytes=zz",
                         "nak at=16,1", "nak at=1", "long len=0", "nak colour=red"};
    for (const char *text : bad) {
        SerialFault fault;
        std::string why;
        EXPECT_FALSE(parseSerialFault(text, fault, why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
    SerialFault fault;
    std::string why;
    // Colons may separate the parts in place of spaces. "41ff" becomes the two bytes 0x41, which
    // is 'A', and 0xff.
    ASSERT_TRUE(parseSerialFault("junk:3:at=1,15:bytes=41ff", fault, why)) << why;
    EXPECT_EQ(fault.kind, SerialFaultKind::Junk);
    EXPECT_EQ(fault.count, 3);
    EXPECT_EQ(fault.group, 1);
    EXPECT_EQ(fault.user, 15);
    EXPECT_EQ(fault.junk, "A\xff");
}

TEST(SerialPacing, ExchangesWorkAtLineSpeed) {
    SerialOptions options;
    // Only the speed is set; the instrument used below is the one the default options provide, at
    // 1,2 with block check.
    options.baud = 19200;
    SerialSimulator simulator(options);
    simulator.start();
    LineMaster master(simulator.devicePath());
    EXPECT_EQ(master.select(1, 2, "*IDN?\n", true), ACK);
    EXPECT_EQ(master.poll(1, 2, true), block(kIdn12, true));
}

// Paced, a byte reaches the other end only when its 10 bit times are over,
// the first byte of a frame or a reply too: a reply cannot come sooner than
// the bytes of the frame and of the reply take on the line.  (Only this
// lower bound is checked; how close the simulator comes to it is for the
// wall-time benchmark to show.)
TEST(SerialPacing, EveryByteTakesItsTenBitTimes) {
    SerialOptions options;
    options.baud = 1200;
    SerialSimulator simulator(options);
    simulator.start();
    LineMaster master(simulator.devicePath());
    // At 1200 baud this is 10 / 1200 s, about 8.3 ms a byte.
    const double byteTime = 10.0 / options.baud;
    const auto least = [&](std::size_t bytes) { return byteTime * static_cast<double>(bytes); };
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };

    const std::string frame = selectFrame(1, 2, "SOUR:VOLT?\n", true);
    // The clock starts before the write, so the time of the frame itself is part of what is
    // measured.
    auto start = Clock::now();
    master.write(frame);
    EXPECT_EQ(master.read(1), std::string(1, ACK));
    // The frame is 21 bytes: EOT, "1122sr", STX, 11 bytes of text, ETX and the check. With the ACK
    // that makes 22 bytes, or at least 183 ms.
    EXPECT_GE(since(start), least(frame.size() + 1));

    const std::string answer = block("+0.000000E+00\r\n", true);
    start = Clock::now();
    master.write(pollFrame(1, 2));
    EXPECT_EQ(master.read(answer.size()), answer);
    // 8 is the length of the poll frame. The answer block has 18 bytes, so the bound is 26 byte
    // times, about 217 ms.
    EXPECT_GE(since(start), least(8 + answer.size()));

    start = Clock::now();
    master.write(std::string(1, ACK));
    EXPECT_EQ(master.read(1), std::string(1, EOT));
    // One byte each way, the ACK and the EOT: about 17 ms.
    EXPECT_GE(since(start), least(2));
}

TEST_F(SerialLine, ControlRequests) {
    std::string reply;
    EXPECT_TRUE(simulator->control("list", reply));
    EXPECT_EQ(reply, "1,2 10,11");
    EXPECT_TRUE(simulator->control("path", reply));
    EXPECT_EQ(reply, simulator->devicePath());
    // The new instrument starts without block check, so frames to it carry none until the
    // block-check request below turns it on.
    EXPECT_TRUE(simulator->control("add 3,4 bcc=off", reply));
    EXPECT_TRUE(simulator->control("idn 3,4 Third,One", reply));
    EXPECT_EQ(master->select(3, 4, "*IDN?\n", false), ACK);
    EXPECT_EQ(master->poll(3, 4, false), block("Third,One\r\n", false));
    ack();
    EXPECT_TRUE(simulator->control("log 3,4", reply));
    EXPECT_EQ(reply, "*IDN?\n");
    EXPECT_TRUE(simulator->control("state 3,4", reply));
    EXPECT_NE(reply.find("bcc=off"), std::string::npos);
    EXPECT_TRUE(simulator->control("block-check 3,4 on", reply));
    EXPECT_EQ(master->select(3, 4, "*IDN?\n", true), ACK);
    EXPECT_TRUE(simulator->control("fault nak 1 at=3,4", reply));
    EXPECT_EQ(master->select(3, 4, "*IDN?\n", true), NAK);
    // exec hands the text to the instrument without the line, and the answer, with its own line
    // end, comes back in the reply.
    EXPECT_TRUE(simulator->control("exec 3,4 SYST:ERR?", reply));
    EXPECT_EQ(reply, "0,\"No error\"\r\n");
    EXPECT_TRUE(simulator->control("load 1,2 10", reply));
    EXPECT_TRUE(simulator->control("remove 3,4", reply));
    master->write(selectFrame(3, 4, "*IDN?\n", true));
    // A removed address is met with silence, like one that never existed, and not with a NAK.
    EXPECT_EQ(master->drain(), "");
    // Several of these depend on what went before: 1,2 already exists and so cannot be added, and
    // 3,4 has just been removed. Others lack an argument or hold one that is out of range or
    // unreadable.
    const char *refused[] = {"", "bogus", "add 1,2", "add 16,0", "remove 3,4", "state 9,9", "fault",
                             "block-check 1,2 maybe", "load 1,2 cheap", "idn 1,2"};
    for (const char *text : refused) {
        EXPECT_FALSE(simulator->control(text, reply)) << text;
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << text;
    }
}

TEST_F(SerialLine, TraceNamesControlCharacters) {
    // The literal is split after \x04 because a hex escape would swallow the digits that follow
    // it. A byte without a name is written in hex.
    EXPECT_EQ(describeBytes(std::string("\x04" "1122sr\x02*IDN?\n\x03\xdf", 16)), "<EOT>1122sr<STX>*IDN?<LF><ETX><DF>");
    // '<' itself is written as <3C>, so that it cannot be taken for the start of a name. The
    // length is given because the text contains a NUL.
    EXPECT_EQ(describeBytes(std::string("\x06\x15\x05\r\0<", 6)), "<ACK><NAK><ENQ><CR><NUL><3C>");
    std::string path = ::testing::TempDir() + "kt5241sim_trace.txt";
    // Removes what an earlier run may have left, so that old text cannot satisfy the searches
    // below.
    std::remove(path.c_str());
    ASSERT_TRUE(simulator->setTrace(path));
    master->select(1, 2, "*IDN?\n", true);
    // Tracing is switched off before the file is opened for reading.
    simulator->setTrace("off");
    std::FILE *file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    // One byte fewer than the buffer holds is read; the trace string is then built from the count
    // read.
    char text[4096] = {};
    std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    std::string trace(text, n);
    EXPECT_NE(trace.find("recv     <EOT>1122sr<STX>*IDN?<LF><ETX>"), std::string::npos) << trace;
    EXPECT_NE(trace.find("send     <ACK>"), std::string::npos) << trace;
}

}  // namespace
