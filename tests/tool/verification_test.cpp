// Settings the instrument refuses, over both links: the tool asks the
// instrument (or, for values over GPIB, reads why the driver's check failed)
// and reports the refusal in the instrument's words with exit status 1;
// --no-verify says that nobody asked; status puts the registers into words.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"
#include "json.h"

namespace kt5241::tool_test {
namespace {

using Strings = std::vector<std::string>;

bool contains(const Strings &list, const std::string &item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The option goes in front of the first command. The list is taken by value, so a test can run the
// same arguments again without it.
Strings withJson(Strings args) {
    args.insert(args.begin(), "--json");
    return args;
}

// The parameter is the link. Each test of this suite runs once per link, and branches on
// GetParam() where the two links differ.
class VerificationTest : public ::testing::TestWithParam<LinkKind> {};

TEST_P(VerificationTest, AValueBeyondTheRangeFailsWithTheInstrumentsErrorAndTheOutputStays) {
    Bench bench(GetParam());
    // The "+" separates commands of one run. 1 V fits the 10 V range, 15 V does not, and the last
    // "volt" is a query that must not run once the third command has failed.
    const Strings args{"volt-config", "10V", "50mA", "int", "+", "volt", "1V", "+", "volt", "15V", "+", "volt"};
    Result r = bench.tool(args);
    EXPECT_EQ(r.exitStatus, 1);
    // The match is exact: the two accepted commands report on standard output, and the refused one
    // adds nothing there.
    EXPECT_EQ(r.out,
              "voltage output configured: range 10V, current limit 50 mA, sense internal\n"
              "output voltage set to 1 V\n");
    EXPECT_NE(r.err.find("-222,\"Data out of range\""), std::string::npos) << r.err;
    const Strings sent = bench.messages();
    // The value did go out on the link, so the refusal is the instrument's own and not a range
    // test made in the tool beforehand.
    EXPECT_TRUE(contains(sent, "SOUR:VOLT 15.000000V"));
    EXPECT_TRUE(contains(sent, "SYST:ERR?"));
    EXPECT_FALSE(contains(sent, "SOUR:VOLT?")) << "the chain goes on after a refusal";

    if (GetParam() == LinkKind::Serial) {  // the simulator process keeps its state between runs
        // 1 V comes from the second command of the chain; the refused 15 V did not replace it.
        EXPECT_EQ(bench.tool({"volt"}).out, "1 V\n");
    }

    Result json = bench.tool(withJson(args));
    std::vector<Json> o = parseJsonLines(json.out);
    // One object per command that ran. Three instead of four shows again that the closing query
    // was skipped, and the check must stop the test here because o[2] is read below.
    ASSERT_EQ(o.size(), 3u) << json.out;
    EXPECT_TRUE(o[0]["verification"]["executed"].boolean) << json.out;
    EXPECT_TRUE(o[0]["verification"]["checked"].boolean);
    const Json &refused = o[2];
    EXPECT_FALSE(refused["ok"].boolean);
    EXPECT_EQ(refused["value"].number, 15);
    // "checked" and "executed" are separate answers: the instrument was asked, and it said that
    // the value did not take effect.
    EXPECT_TRUE(refused["verification"]["checked"].boolean);
    EXPECT_FALSE(refused["verification"]["executed"].boolean);
    ASSERT_EQ(refused["verification"]["errors"].array.size(), 1u) << json.out;
    EXPECT_EQ(refused["verification"]["errors"].array[0]["code"].number, -222);
    EXPECT_EQ(refused["verification"]["errors"].array[0]["message"].string, "Data out of range");
    // Over GPIB the error is the driver's 312, and the instrument's words explain it.
    const Json &error = refused["error"];
    const std::string said = GetParam() == LinkKind::Gpib ? error["diagnosis"].array.at(0).string : error["text"].string;
    EXPECT_NE(said.find("-222,\"Data out of range\""), std::string::npos) << json.out;
}

// Refusals that the driver does not see over either link.
struct Refusal {
    const char *name;
    const char *load;  // ohms, of the simulated load
    Strings args;
    const char *said;  // the instrument's words on standard error
};

const Refusal kRefusals[] = {
    {"UnknownMessage", "1000", {"send", "SOUR:VOLT:FROB 1"}, "-113,\"Undefined header\""},
    {"MessageOutOfRange", "1000", {"send", "SOUR:VOLT", "500"}, "-222,\"Data out of range\""},
    {"LimitBelowTheOutput", "10", {"send", "SOUR:VOLT 0.9", "+", "volt-config", "10V", "50mA", "int"},
     "current limit reached\" (limit reached on current)"},
    {"CurrentLimitBelowTheOutput", "100000", {"send", "SOUR:CURR 90UA", "+", "curr-config", "1mA", "5V"},
     "voltage limit reached\" (limit reached on voltage)"},
};

class RefusalTest : public ::testing::TestWithParam<LinkCase<Refusal>> {};

TEST_P(RefusalTest, TheInstrumentsWordsAndExitStatusOne) {
    const auto &[link, c] = GetParam();
    // The same load is given in two forms, as a settings string and as command-line options, so
    // that a case meets the same conditions whichever link it runs on.
    Bench bench(link, std::string("addresses=5;load=") + c.load, {"--load", c.load});
    Result r = bench.tool(c.args);
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // A refused configuration must not be reported as done; "configured" is the word the tool
    // prints on success.
    EXPECT_EQ(r.out.find("configured"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Links, RefusalTest, ::testing::ValuesIn(overBothLinks(kRefusals)),
                         [](const auto &tested) { return linkCaseName(tested.param); });

TEST_P(VerificationTest, NoVerifyAsksNothingAndSaysSo) {
    Bench bench(GetParam());
    // 15 V is beyond the 10 V range just configured, yet the run has to succeed: without a
    // question to the instrument the tool has no refusal to report.
    Result r = bench.tool({"--no-verify", "volt-config", "10V", "50mA", "int", "+", "send", "SOUR:VOLT 15"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out,
              "voltage output configuration sent (not verified): range 10V, current limit 50 mA, sense internal\n"
              "sent: SOUR:VOLT 15 (not verified)\n");
    const Strings sent = bench.messages();
    EXPECT_FALSE(contains(sent, "*ESR?")) << r.out;
    EXPECT_FALSE(contains(sent, "SYST:ERR?"));

    Result json = bench.tool({"--json", "--no-verify", "volt", "2V"});
    std::vector<Json> o = parseJsonLines(json.out);
    // The size is asserted first because o[0] is taken by reference below.
    ASSERT_EQ(o.size(), 1u) << json.out;
    const Json &verification = o[0]["verification"];
    if (GetParam() == LinkKind::Gpib) {
        // The driver checks a value over GPIB whatever the tool does.
        EXPECT_EQ(verification["by"].string, "driver");
        EXPECT_TRUE(verification["executed"].boolean);
    } else {
        EXPECT_FALSE(verification["checked"].boolean);
        EXPECT_TRUE(verification["skipped"].boolean);
        // The key is absent rather than false: nobody asked, so the tool claims neither that the
        // value was executed nor that it was refused.
        EXPECT_FALSE(verification.has("executed"));
    }
}

TEST_P(VerificationTest, StatusPutsTheRegistersIntoWordsAndDrainsTheQueue) {
    Bench bench(GetParam(), "addresses=5;load=10", {"--load", "10"});
    // --no-verify matters here: a verifying tool would query the error queue itself and leave less
    // for "status" to show. The 5 V into the 10 ohm load then brings on the current limit.
    Result r = bench.tool({"--no-verify", "send", "SOUR:VOLT 500;FOO", "+", "send", "SOUR:VOLT 5", "+", "status"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // 56 is 32 + 16 + 8: command error from FOO, execution error from the 500 V, device-dependent
    // error from the limit. The queue lists its entries oldest first, so the order follows the
    // messages sent.
    EXPECT_NE(r.out.find("event status:  56 (device-dependent error, execution error, command error)\n"
                         "questionable:  2 (limit reached on current)\n"
                         "error queue:   -222,\"Data out of range\"\n"
                         "               -113,\"Undefined header\"\n"
                         "               -300,\"Device-specific error;current limit reached\"\n"),
              std::string::npos)
        << r.out;

    // Reading the registers cleared the event status; the condition stands.
    r = bench.tool({"--json", "--no-verify", "send", "SOUR:VOLT 5", "+", "status", "+", "status"});
    std::vector<Json> o = parseJsonLines(r.out);
    ASSERT_EQ(o.size(), 3u) << r.out;
    // The first object belongs to "send". With it gone, o[0] is the first status and o[1] the
    // second, which shows what the first one left behind.
    o.erase(o.begin());
    EXPECT_EQ(o[1]["event_status"].number, 0);
    ASSERT_EQ(o[1]["questionable_words"].array.size(), 1u) << r.out;
    EXPECT_EQ(o[1]["questionable_words"].array[0].string, "limit reached on current");
    // The first status has read the queue empty, so the second finds no errors although the limit
    // still stands.
    EXPECT_TRUE(o[1]["errors"].array.empty()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Links, VerificationTest, ::testing::Values(LinkKind::Gpib, LinkKind::Serial),
                         [](const ::testing::TestParamInfo<LinkKind> &tested) { return linkName(tested.param); });

}  // namespace
}  // namespace kt5241::tool_test
