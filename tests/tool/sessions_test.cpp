// The commands that hold a session of their own: terminal, scan, and the
// tool's built-in simulator (--sim) with its demo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench.h"
#include "json.h"

namespace kt5241::tool_test {
namespace {

using Strings = std::vector<std::string>;

// Cuts the text at each line feed and drops the feed. Blank lines in between are kept as empty
// strings, but a final feed adds no extra entry: "a\n\nb\n" gives "a", "", "b". A carriage return
// stays in its line.
Strings lines(const std::string &text) {
    Strings out;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        out.push_back(text.substr(start, lf - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

class TerminalTest : public ::testing::TestWithParam<LinkKind> {};

TEST_P(TerminalTest, QueriesEndInAQuestionMarkAndQuitEndsTheSession) {
    Bench bench(GetParam());
    // Each line tests one rule: leading blanks and a carriage return are stripped before sending,
    // an empty line sends nothing, and the setting after quit must never reach the instrument.
    const std::string input = "*IDN?\n  SOUR:VOLT 1.5\r\n\nSOUR:VOLT?\nquit\nSOUR:VOLT 2\n";
    Result r = bench.tool({"terminal"}, input);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    Strings out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test that leaves the rest of the identification open.
    EXPECT_EQ(out[0].rfind("KT,5241 simulator,", 0), 0u);
    EXPECT_EQ(out[1], "+1.500000E+00");
    // Only one *IDN? was typed. The other comes ahead of the typed lines and prints no answer,
    // which is why the output above has two lines and not three.
    EXPECT_EQ(bench.messages(), (Strings{"*IDN?", "*IDN?", "SOUR:VOLT 1.5", "SOUR:VOLT?"}));
}

TEST_P(TerminalTest, AFailedLineIsReportedAndTheOthersStillRun) {
    Bench bench(GetParam());
    // One character over the limit of 100, so the line is refused before it is sent: the message
    // list at the end doesn't contain it.
    const std::string tooLong(101, 'X');
    Result r = bench.tool({"--json", "terminal"}, tooLong + "\n*RST\nSOUR:VOLT?\n");
    // One failed line is enough for status 1, even though the lines after it succeed.
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("at most 100"), std::string::npos) << r.err;
    std::vector<Json> o = parseJsonLines(r.out);
    ASSERT_EQ(o.size(), 3u) << r.out;
    EXPECT_FALSE(o[0]["ok"].boolean);
    EXPECT_EQ(o[1]["message"].string, "*RST");
    EXPECT_TRUE(o[1]["ok"].boolean);
    // Checked with has(), because operator[] returns a null Json for a missing member and so
    // couldn't tell an absent answer from a null one.
    EXPECT_FALSE(o[1].has("answer"));
    EXPECT_EQ(o[2]["answer"].string, "+0.000000E+00");
    EXPECT_EQ(bench.messages(), (Strings{"*IDN?", "*RST", "SOUR:VOLT?"}));
}

// The generator's text becomes part of the test name, so linkName must give names that are
// distinct and made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Links, TerminalTest, ::testing::Values(LinkKind::Gpib, LinkKind::Serial),
                         [](const ::testing::TestParamInfo<LinkKind> &tested) { return linkName(tested.param); });

TEST(Terminal, AQueryTheInstrumentDoesNotAnswerFailsWithTheDriversStatus) {
    Bench bench(LinkKind::Serial);
    Result r = bench.tool({"terminal"}, "*RST?\n*IDN?\n");
    EXPECT_EQ(r.exitStatus, 1);
    // The text stops just before the number, so the test doesn't depend on which status the driver
    // returns.
    EXPECT_NE(r.err.find("terminal: kt5241_receive_scpi returned "), std::string::npos) << r.err;
    // The identification can only come from the second line, which shows that the session goes on
    // after an unanswered query.
    EXPECT_NE(r.out.find("KT,5241 simulator,"), std::string::npos) << r.out;
}

TEST(Scan, ListsEveryGpibAddressThatAnswers) {
    Bench bench(LinkKind::Gpib, "addresses=3,5,17");
    Result r = bench.toolRaw({"--gpib", "0", "scan"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out,
              "GPIB address 3: KT,5241 simulator,GPIB03,1.0\n"
              "GPIB address 5: KT,5241 simulator,GPIB05,1.0\n"
              "GPIB address 17: KT,5241 simulator,GPIB17,1.0\n"
              "3 instruments found (GPIB addresses 0-30)\n");

    // A narrower range: 4-20 makes 20 - 4 + 1 = 17 probes and leaves out address 3, so only 5 and
    // 17 are found.
    r = bench.toolRaw({"--gpib", "0", "--json", "scan", "4-20"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<Json> o = parseJsonLines(r.out);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0]["probed"].number, 17);
    const Json &found = o[0]["found"];
    // An ASSERT, because the lines below index the array and would read past its end if an
    // instrument were missing.
    ASSERT_EQ(found.array.size(), 2u) << r.out;
    EXPECT_EQ(found.array[0]["address"].number, 5);
    EXPECT_EQ(found.array[1]["address"].number, 17);
    EXPECT_EQ(found.array[1]["identification"].string, "KT,5241 simulator,GPIB17,1.0");
}

TEST(Scan, ListsTheAddressPairsThatAnswerOnALine) {
    // The third instrument, 5,5, lies outside the first scan and inside the second, so each scan
    // has to respect its ranges.
    Bench bench(LinkKind::Serial, "", {"--instrument", "0,1", "--instrument", "2,3", "--instrument", "5,5"});
    // A time-out no busy machine misses; the silent pairs cost one each.
    Result r = bench.toolRaw({"--serial", "1", "--timeout", "1", "--json", "scan", "0-2", "0-3"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<Json> o = parseJsonLines(r.out);
    ASSERT_EQ(o.size(), 1u);
    // Three groups times four users. Two of these pairs answer, so ten run into the time-out of
    // one second.
    EXPECT_EQ(o[0]["probed"].number, 12);
    const Json &found = o[0]["found"];
    ASSERT_EQ(found.array.size(), 2u) << r.out;
    EXPECT_EQ(found.array[0]["group"].number, 0);
    EXPECT_EQ(found.array[0]["user"].number, 1);
    EXPECT_EQ(found.array[1]["group"].number, 2);
    EXPECT_EQ(found.array[1]["user"].number, 3);
    EXPECT_EQ(found.array[1]["identification"].string, "KT,5241 simulator,RS23,1.0");

    // Three probes, of which only 5,5 answers. Comparing the whole output also pins the singular
    // "1 instrument".
    r = bench.toolRaw({"--serial", "1", "--timeout", "1", "scan", "4-6", "5"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "COM1, group 5, user 5: KT,5241 simulator,RS55,1.0\n"
                     "1 instrument found (COM1 at 9600 baud, block check on, groups 4-6, users 5, 1 s per probe)\n");
}

TEST(Scan, ALineThatDoesNotWorkEndsTheScan) {
    // No bench is needed: the variable points COM2 at a device that doesn't exist, so opening the
    // line already fails and no pair is probed.
    Result r = runTool({"--serial", "COM2", "scan"}, {{"KT5241_COM2", "/nonexistent/tty"}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("scan: kt5241_init_serial returned -102"), std::string::npos) << r.err;
}

// A GPIB answer that takes longer than a second: on a terminal a line says
// what the tool waits for; a pipe gets only the results.
TEST(GpibWait, ASlowAnswerIsAnnouncedOnATerminalOnly) {
    // The last number of the control request limits how many answers are late. With 2, idn and the
    // query are announced and the closing volt is not. The request must stay at index 2, since the
    // second run replaces it there.
    Strings args{"--sim", "--sim-control", "late 5 1200 2", "idn", "+", "query", "SOUR:VOLT?", "+", "volt"};
    const Environment env{{"KT5241_SIM_GPIB", "read-timeout=wait"}};
    std::unique_ptr<Spawned> run = spawnTool(args, env, Spawned::Streams::Terminal);
    Result r = run->finish();
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    // The terminal run merges standard error into this text, so the order of notices and answers
    // is checked too. The pseudo-terminal turns each line feed into "\r\n".
    EXPECT_EQ(r.out,
              "kt5241: waiting for GPIB address 5 to answer *IDN? (at most 20 s)\r\n"
              "KT,5241 simulator,GPIB05,1.0\r\n"
              "kt5241: waiting for GPIB address 5 to answer SOUR:VOLT? (at most 20 s)\r\n"
              "+0.000000E+00\r\n"
              "0 V\r\n");

    args[2] = "late 5 1200 1";
    r = runTool(args, env);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The first answer is late here as well, so an empty standard error shows that the notice was
    // held back, not that there was nothing to wait for.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "KT,5241 simulator,GPIB05,1.0\n+0.000000E+00\n0 V\n");
}

// --sim: the tool starts the simulator itself.
TEST(Sim, DemoRunsOnBothLinks) {
    // The empty list stands for GPIB, which --sim uses when no link is named.
    for (const Strings &link : {Strings{}, Strings{"--serial", "COM1"}}) {
        Strings args{"--sim"};
        args.insert(args.end(), link.begin(), link.end());
        args.push_back("demo");
        Result r = runTool(args);
        ASSERT_EQ(r.exitStatus, 0) << r.err << r.out;
        EXPECT_EQ(r.err, "");
        for (const char *piece : {"sent: SOUR:CURR:PROT1 50.000000MA | SOUR:VOLT:RANG 10V | SOUR:VOLT:ALC:SOUR INT",
                                  "range 10V, current limit 50 mA, sense internal", "sent: SOUR:VOLT 1.500000V",
                                  "output 1.5 V", "sent: SOUR:VOLT 15.000000V", "-222,\"Data out of range\"",
                                  "kt5241_close -> 0"}) {
            EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
        }
        if (link.empty()) {
            EXPECT_NE(r.out.find("312 kt5241_ERR_EXECUTION"), std::string::npos) << r.out;
        }
    }
}

TEST(Sim, DemoAsJson) {
    Result r = runTool({"--sim", "--json", "demo"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<Json> o = parseJsonLines(r.out);
    ASSERT_EQ(o.size(), 1u) << r.out;
    const Json &steps = o[0]["steps"];
    ASSERT_EQ(steps.array.size(), 9u);
    EXPECT_EQ(steps.array[0]["sent"].array.size(), 2u);
    // Steps 5 and 6 belong together: the setting fails with status 312, and the next step reads
    // the matching entry from the error queue.
    EXPECT_EQ(steps.array[5]["function"].string, "kt5241_set_volt_value");
    EXPECT_EQ(steps.array[5]["status"].number, 312);
    EXPECT_EQ(steps.array[6]["result"].string, "-222,\"Data out of range\"");
}

TEST(Sim, TheLogShowsWhatReachedTheSimulatedInstrument) {
    TempDir dir;
    Result r = runTool({"--sim", "--sim-log", dir.file("gpib"), "volt", "1.5V", "+", "volt"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "output voltage set to 1.5 V\n1.5 V\n");
    // An instrument just opened may hold another program's errors: its
    // status is read first, so that they are not taken for this setting's.
    EXPECT_EQ(readFile(dir.file("gpib")), "*IDN?\n*ESR?\nSOUR:VOLT 1.500000V\n*ESR?\nSOUR:VOLT?\n");

    // The name RS49 is built from group 4 and user 9, so it proves that both options took effect.
    // The log shows *RST going out ahead of the identification.
    r = runTool({"--sim", "--serial", "COM3", "--group", "4", "--user", "9", "--block-check", "off", "--sim-log",
                 dir.file("serial"), "--reset", "idn"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "KT,5241 simulator,RS49,1.0\n");
    EXPECT_EQ(readFile(dir.file("serial")), "*RST\n*IDN?\n");
}

TEST(Sim, ControlRequestsShapeTheSimulator) {
    // 5 V into 10 ohm would need 500 mA, ten times the 50 mA limit, so the second command fails
    // with 311.
    Result r = runTool({"--sim", "--sim-control", "load all 10", "volt-config", "10V", "50mA", "int", "+", "volt",
                        "5V"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("kt5241_set_volt_value returned 311"), std::string::npos) << r.err;

    // The request names address 9, which must match --gpib. All the text after the address, blanks
    // included, becomes the identification.
    r = runTool({"--sim", "--gpib", "9", "--sim-control", "idn 9 Bench source 9", "idn"});
    EXPECT_EQ(r.out, "Bench source 9\n");
}

TEST(Sim, ASimulatorThatCannotStartExitsWith3) {
    Result r = runTool({"--sim", "--sim-gpib-library", "/nonexistent/lib.so", "idn"});
    // Status 3 keeps a simulator that didn't start apart from a command that failed, which exits
    // with 1.
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_NE(r.err.find("/nonexistent/lib.so"), std::string::npos) << r.err;

    r = runTool({"--sim", "--json", "--sim-control", "bogus", "idn"});
    EXPECT_EQ(r.exitStatus, 3);
    std::vector<Json> o = parseJsonLines(r.out);
    ASSERT_EQ(o.size(), 1u);
    // If a member were missing, the chained lookups would give a null Json with an empty string,
    // so the check would fail without a crash.
    EXPECT_NE(o[0]["error"]["text"].string.find("bogus"), std::string::npos);
}

TEST(Sim, TheSimulatedLibraryIsFoundNextToTheProgramOrWhereItIsNamed) {
    // Found next to the program without any variable (runTool clears them).
    EXPECT_EQ(runTool({"--sim", "idn"}).exitStatus, 0);
    Result r = runTool({"--sim", "idn"}, {{"KT5241_SIM_GPIB_LIBRARY", simulatedGpibLibrary()}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The run without the variable succeeded, so status 3 here shows that a named library takes
    // precedence and that there is no fallback to the one beside the program.
    r = runTool({"--sim", "idn"}, {{"KT5241_SIM_GPIB_LIBRARY", "/nonexistent/named.so"}});
    EXPECT_EQ(r.exitStatus, 3);
}

}  // namespace
}  // namespace kt5241::tool_test
