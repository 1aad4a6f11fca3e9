// The gateway's rules for what a client sends, on their own: lines and
// their refusals, the kinds of message it answers itself, and a client's
// own error queue with its event bits.
#include <input_rules.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kt5241::gateway {
namespace {

// Everything a reader makes of `bytes`: messages as they are, refusals as
// their queue entry in brackets.
std::vector<std::string> linesOf(const std::string &bytes) {
    LineReader reader;
    std::vector<std::string> out;
    for (char byte : bytes) {
        if (std::optional<Line> line = reader.take(byte))
            out.push_back(line->refusal ? "[" + line->refusal->entry() + "]" : line->message);
    }
    return out;
}

const std::string kInvalid = "[-101,\"Invalid character\"]";
const std::string kTooMuch = "[-223,\"Too much data\"]";

TEST(Lines, AreCutAtTheLineFeedAndRefusedAsAnInstrumentWould) {
    const std::string longest(kMostMessageBytes, 'A');
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"*IDN?\n", {"*IDN?"}},
        {"*IDN?\r\n", {"*IDN?"}},                    // CR LF
        {"A\nB\r\nC", {"A", "B"}},                   // C waits for its line feed
        {"\n\r\n\n", {}},                            // empty messages go nowhere
        {longest + "\n", {longest}},                 // the driver's longest message
        {longest + "\r\n", {longest}},               // its CR does not count
        {longest + "A\n", {kTooMuch}},
        {std::string(5000, 'A') + "\nB\n", {kTooMuch, "B"}},
        {std::string("A\0B\n", 4), {kInvalid}},      // NUL
        {"A\x02" "B\n*IDN?\n", {kInvalid, "*IDN?"}},  // STX would end a serial frame
        {"A\tB\n", {kInvalid}},
        {"A\rB\n", {kInvalid}},                      // a CR that no LF follows
        {"A\r\r\n", {kInvalid}},
        {"A\x7f\n", {kInvalid}},
        {"SOUR:VOLT 1\xc2\xb5V\n", {kInvalid}},      // UTF-8 micro sign
        {"\xff\n", {kInvalid}},
        {"A\x01" + std::string(200, 'B') + "\n", {kInvalid}},  // the first fault counts
        {std::string(150, 'B') + "\x01\n", {kTooMuch}},
    };
    for (const Case &c : cases) EXPECT_EQ(linesOf(c.bytes), c.lines) << c.bytes;
}

TEST(Lines, AReaderKnowsWhenALineIsUnderWay) {
    LineReader reader;
    EXPECT_FALSE(reader.midLine());
    reader.take('A');
    EXPECT_TRUE(reader.midLine());
    reader.take('\n');
    EXPECT_FALSE(reader.midLine());
    reader.take('\x01');
    EXPECT_TRUE(reader.midLine());  // a refused line too, until its line feed
}

TEST(Messages, TheGatewayTellsTheFewItLooksAtItself) {
    for (const char *query : {"*IDN?", "SOUR:VOLT?", "syst:err?", "SOUR:VOLT 1;*OPC?"}) EXPECT_TRUE(isQuery(query));
    for (const char *command : {"*RST", "SOUR:VOLT 1", "SYST:KLOC ON"}) EXPECT_FALSE(isQuery(command));
    for (const char *error : {"SYST:ERR?", "syst:err?", ":SYSTem:ERRor?", "SYST:ERR:NEXT?", " SYST:ERROR? "})
        EXPECT_TRUE(isErrorQuery(error)) << error;
    for (const char *other : {"SYST:ERR", "SYST:ERR?;*IDN?", "SYST:ERRO?", "SYS:ERR?", "SYST:ERR:NEX?", "*ESR?"})
        EXPECT_FALSE(isErrorQuery(other)) << other;
    EXPECT_TRUE(isEventStatusQuery("*esr?"));
    EXPECT_FALSE(isEventStatusQuery("*ESR?;*IDN?"));
    EXPECT_TRUE(isClearStatus("*cls"));
    EXPECT_FALSE(isClearStatus("*CLS;*RST"));
}

TEST(ClientErrors, AreReadOldestFirstAndOverflowAsTheInstrumentsQueue) {
    ClientErrors errors;
    EXPECT_FALSE(errors.next());
    errors.add(invalidCharacter());
    errors.add(tooMuchData());
    EXPECT_EQ(errors.next(), "-101,\"Invalid character\"");
    EXPECT_EQ(errors.next(), "-223,\"Too much data\"");
    EXPECT_TRUE(errors.empty());
    for (std::size_t i = 0; i < kQueueEntries + 3; ++i) errors.add(invalidCharacter());
    EXPECT_EQ(errors.size(), kQueueEntries);
    for (std::size_t i = 0; i + 1 < kQueueEntries; ++i) EXPECT_EQ(errors.next(), "-101,\"Invalid character\"");
    EXPECT_EQ(errors.next(), "-350,\"Queue overflow\"");
}

TEST(ClientErrors, AddTheirBitsToTheInstrumentsEventStatusOnce) {
    struct Case {
        std::vector<GatewayError> added;
        std::string answer, expected;
    } cases[] = {
        {{}, "0", "0"},
        {{invalidCharacter()}, "0", "32"},
        {{tooMuchData()}, "0", "16"},
        {{deviceSpecific("no answer")}, "0", "8"},
        {{invalidCharacter(), tooMuchData(), deviceSpecific("x")}, "4", "60"},
        {{invalidCharacter()}, "32", "32"},
        {{invalidCharacter()}, "not a number", "not a number"},
    };
    for (const Case &c : cases) {
        ClientErrors errors;
        for (const GatewayError &e : c.added) errors.add(e);
        EXPECT_EQ(errors.eventStatus(c.answer), c.expected) << c.answer;
        if (c.answer == "0") {
            EXPECT_EQ(errors.eventStatus("0"), "0");  // reading clears them
        }
    }
    ClientErrors cleared;
    cleared.add(invalidCharacter());
    cleared.clear();
    EXPECT_TRUE(cleared.empty());
    EXPECT_EQ(cleared.eventStatus("0"), "0");
}

TEST(ClientErrors, KeepTheirEntryTextsQuotable) {
    EXPECT_EQ(deviceSpecific("the \"line\" is busy").entry(), "-300,\"Device-specific error;the 'line' is busy\"");
}

}  // namespace
}  // namespace kt5241::gateway
