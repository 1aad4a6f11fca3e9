// What the tool says of a setting, as a user sees it over both links: an
// error left from before is reported apart and never as the setting's; a
// limit reached is a level that stands with the limit holding the output;
// a command error outweighs a limit; a cut answer is said to be cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench.h"
#include "json.h"

namespace kt5241::tool_test {
namespace {

using Strings = std::vector<std::string>;

// The tool against its own simulator (--sim) over `link`, with control
// requests made before the first command.
Result simTool(LinkKind link, Strings args, const Strings &controls = {}, const std::string &input = "") {
    Strings all = link == LinkKind::Gpib ? Strings{"--sim"} : Strings{"--sim", "--serial", "COM1"};
    for (const std::string &control : controls) all.insert(all.end(), {"--sim-control", control});
    all.insert(all.end(), args.begin(), args.end());
    return runTool(all, {}, input);
}

// How the simulator names the instrument of the tool's --sim.
std::string instrumentOf(LinkKind link) { return link == LinkKind::Gpib ? "5" : "1,2"; }

const char kUndefinedHeader[] = "-113,\"Undefined header\"";

// ---- earlier errors -----------------------------------------------------------

// What came before the setting and left an error in the instrument.
struct Before {
    const char *name;
    bool anotherProgram;   // an error the instrument held when the tool opened it
    const char *terminal;  // else lines of `terminal` before the setting's
};

// A setting the tool checks itself on the link.
struct Setting {
    const char *name;
    Strings words;       // its command and arguments
    const char *done;    // its line on success
};

const Before kBefores[] = {
    {"AnotherProgram", true, ""},
    {"PlainTerminalLine", false, "FOO\n"},
    {"FailedQuery", false, "FOO?\n"},
};

const Setting kSettings[] = {
    {"VoltConfig", {"volt-config", "10V", "50mA", "int"},
     "voltage output configured: range 10V, current limit 50 mA, sense internal\n"},
    {"Lock", {"lock", "on"}, "front panel keys locked\n"},
    {"Send", {"send", "SOUR:VOLT", "2"}, "sent: SOUR:VOLT 2\n"},
    {"Volt", {"volt", "2V"}, "output voltage set to 2 V\n"},
};

struct EarlierCase {
    LinkKind link;
    Before before;
    Setting setting;
};

void PrintTo(const EarlierCase &c, std::ostream *out) {
    *out << linkName(c.link) << " " << c.before.name << " " << c.setting.name;
}

std::vector<EarlierCase> earlierCases() {
    std::vector<EarlierCase> out;
    for (LinkKind link : {LinkKind::Gpib, LinkKind::Serial})
        for (const Before &before : kBefores)
            for (const Setting &setting : kSettings) out.push_back({link, before, setting});
    return out;
}

class EarlierErrorTest : public ::testing::TestWithParam<EarlierCase> {
protected:
    Result run(bool json) {
        const EarlierCase &c = GetParam();
        Strings args = c.setting.words;
        if (json) args.insert(args.begin(), "--json");
        if (c.before.anotherProgram)
            return simTool(c.link, args, {"exec " + instrumentOf(c.link) + " FOO"});
        std::string line = ".";
        for (const std::string &word : c.setting.words) line += word + " ";
        Strings terminal{"terminal"};
        if (json) terminal.insert(terminal.begin(), "--json");
        return simTool(c.link, terminal, {}, std::string(c.before.terminal) + line + "\n");
    }
};

TEST_P(EarlierErrorTest, IsReportedApartAndTheSettingSucceeds) {
    const EarlierCase &c = GetParam();
    const Result text = run(false);
    EXPECT_NE(text.out.find(c.setting.done), std::string::npos) << text.out << text.err;
    EXPECT_EQ(text.err.find("refused it"), std::string::npos) << text.err;
    EXPECT_NE(
        text.err.find(std::string("before this setting the instrument held earlier errors, not this setting's: ") +
                      kUndefinedHeader),
        std::string::npos)
        << text.err;
    if (c.before.anotherProgram) {
        EXPECT_EQ(text.exitStatus, 0) << text.err;
    }

    const Result json = run(true);
    const std::vector<Json> objects = parseJsonLines(json.out);
    ASSERT_FALSE(objects.empty()) << json.out;
    const Json &setting = objects.back();
    EXPECT_TRUE(setting["ok"].boolean) << json.out;
    const Json &verification = setting["verification"];
    EXPECT_EQ(verification["verdict"].string, "applied") << json.out;
    EXPECT_TRUE(verification["errors"].array.empty()) << json.out;
    ASSERT_EQ(verification["earlier_errors"]["errors"].array.size(), 1u) << json.out;
    EXPECT_EQ(verification["earlier_errors"]["errors"].array[0]["code"].number, -113);
}

INSTANTIATE_TEST_SUITE_P(Links, EarlierErrorTest, ::testing::ValuesIn(earlierCases()),
                         [](const ::testing::TestParamInfo<EarlierCase> &tested) {
                             return std::string(linkName(tested.param.link)) + "_" + tested.param.before.name + "_" +
                                    tested.param.setting.name;
                         });

// Two runs of the tool on one line: the first sends without verification,
// the second's setting is not blamed for what the first left.
TEST(EarlierErrors, AnUnverifiedSendOfAnEarlierRunIsNotTheNextSettingsError) {
    Bench bench(LinkKind::Serial);
    ASSERT_EQ(bench.tool({"--no-verify", "send", "FOO"}).exitStatus, 0);
    const Result r = bench.tool({"volt", "2V"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "output voltage set to 2 V\n");
    EXPECT_NE(r.err.find(kUndefinedHeader), std::string::npos) << r.err;
    EXPECT_EQ(bench.tool({"volt"}).out, "2 V\n");
    // Known clean now: the next setting reads nothing first.
    bench.tool({"volt", "3V", "+", "volt", "4V"});
    EXPECT_EQ(bench.messages(),
              (Strings{"*IDN?", "*ESR?", "SOUR:VOLT 3.000000V", "*ESR?", "SOUR:VOLT 4.000000V", "*ESR?"}));
}

// ---- a limit reached ----------------------------------------------------------

class LimitTest : public ::testing::TestWithParam<LinkKind> {};

TEST_P(LimitTest, TheLevelStandsAndTheLimitHoldsTheOutput) {
    const LinkKind link = GetParam();
    const Strings controls{"load " + instrumentOf(link) + " 10"};  // 150 mA into 10 ohm, above 50 mA
    const Strings args{"volt-config", "10V", "50mA", "int", "+", "volt", "1.5V"};
    const Result text = simTool(link, args, controls);
    EXPECT_EQ(text.exitStatus, 1) << "the output is not what was asked";
    EXPECT_NE(text.err.find("volt: "), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("the level stands, and the current limit holds the output"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("current limit reached"), std::string::npos) << text.err;
    EXPECT_EQ(text.err.find("refused"), std::string::npos) << text.err;

    Strings json = args;
    json.insert(json.begin(), "--json");
    const std::vector<Json> objects = parseJsonLines(simTool(link, json, controls).out);
    ASSERT_EQ(objects.size(), 2u);
    const Json &verification = objects[1]["verification"];
    EXPECT_FALSE(objects[1]["ok"].boolean);
    EXPECT_EQ(verification["verdict"].string, "applied_at_limit");
    EXPECT_TRUE(verification["executed"].boolean);
    EXPECT_TRUE(verification["level_stands"].boolean);
    EXPECT_EQ(verification["limit"].string, "current");
    EXPECT_EQ(verification["by"].string, link == LinkKind::Gpib ? "driver" : "client");
}

// A command error in the same message outweighs the limit: event status
// 40 with a limit condition is a refusal, on both links alike.
TEST_P(LimitTest, ACommandErrorBesideALimitIsARefusal) {
    const LinkKind link = GetParam();
    const Result r = simTool(link, {"--json", "volt-config", "10V", "50mA", "int", "+", "send", "SOUR:VOLT 1.5;FOO"},
                             {"load " + instrumentOf(link) + " 10"});
    EXPECT_EQ(r.exitStatus, 1);
    const std::vector<Json> objects = parseJsonLines(r.out);
    ASSERT_EQ(objects.size(), 2u) << r.out;
    const Json &verification = objects[1]["verification"];
    EXPECT_EQ(verification["verdict"].string, "refused") << r.out;
    EXPECT_EQ(verification["event_status"].number, 40) << r.out;
    EXPECT_FALSE(verification["executed"].boolean);
    ASSERT_EQ(verification["errors"].array.size(), 2u) << r.out;
    EXPECT_NE(objects[1]["error"]["text"].string.find("the instrument refused it: -300,"), std::string::npos) << r.out;
    EXPECT_NE(objects[1]["error"]["text"].string.find(kUndefinedHeader), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Links, LimitTest, ::testing::Values(LinkKind::Gpib, LinkKind::Serial),
                         [](const ::testing::TestParamInfo<LinkKind> &tested) { return linkName(tested.param); });

// ---- cut answers --------------------------------------------------------------

TEST(CutAnswer, AGpibAnswerLongerThanTheDriverDeliversIsSaidToBeCut) {
    const std::string identification =
        "KT,5241 simulator with an identification of 120 characters" + std::string(61, 'X');
    const Result r = simTool(LinkKind::Gpib, {"query", "*IDN?"}, {"idn 5 " + identification});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, identification.substr(0, 99) + "\n");
    EXPECT_NE(r.err.find("the answer was cut"), std::string::npos) << r.err;
    const std::vector<Json> o =
        parseJsonLines(simTool(LinkKind::Gpib, {"--json", "query", "*IDN?"}, {"idn 5 " + identification}).out);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_FALSE(o[0]["ok"].boolean);
    EXPECT_TRUE(o[0]["cut"].boolean);
    EXPECT_EQ(o[0]["answer"].string, identification.substr(0, 99));
    // A whole answer of the same link is not.
    EXPECT_EQ(simTool(LinkKind::Gpib, {"query", "SOUR:VOLT?"}).exitStatus, 0);
}

}  // namespace
}  // namespace kt5241::tool_test
