// Each command, run as a process over both links against the simulator:
// what reached the instrument, what the tool printed, its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench.h"
#include "json.h"

namespace kt5241::tool_test {
namespace {

using Strings = std::vector<std::string>;

// One row is one command line and its full effect. The test compares reached whole and in order,
// so an extra, missing or reordered message fails the row, while printed need only occur somewhere
// in the output.
struct CommandCase {
    const char *name;
    Strings args;
    // Numbers go out with six decimals, and the unit is chosen so that no typed digit is lost:
    // 1.5V travels as 1.500000V, but 1.2345678V has seven decimals and travels as 1234.567800MV.
    Strings reached;  // every message the instrument received, status queries aside
    // The printed value is scaled for reading apart from what was sent: 1e-3V goes out as
    // 0.001000V and prints as 1 mV, and 1.2345678V prints rounded to 1.234568 V.
    std::string printed;  // a piece of standard output
};

// A fresh instrument for each case: auto ranges, 100 mA / 10 V limits, 0 V.
const CommandCase kCommandCases[] = {
    {"Identification", {"idn"}, {"*IDN?"}, "KT,5241 simulator,"},
    {"Reset", {"--reset", "idn"}, {"*RST", "*IDN?"}, "KT,5241 simulator,"},
    {"SetVolts", {"volt", "1.5V"}, {"*IDN?", "SOUR:VOLT 1.500000V"}, "output voltage set to 1.5 V\n"},
    {"SetMillivolts", {"volt", "12mV"}, {"*IDN?", "SOUR:VOLT 12.000000MV"}, "set to 12 mV"},
    {"SetNegative", {"volt", "-3.3V"}, {"*IDN?", "SOUR:VOLT -3.300000V"}, "set to -3.3 V"},
    {"SetExponent", {"volt", "1e-3V"}, {"*IDN?", "SOUR:VOLT 0.001000V"}, "set to 1 mV"},
    {"SetMicrovolts", {"volt", "250uV"}, {"*IDN?", "SOUR:VOLT 250.000000UV"}, "set to 250 uV"},
    {"SetFineVolts", {"volt", "1.2345678V"}, {"*IDN?", "SOUR:VOLT 1234.567800MV"}, "set to 1.234568 V"},
    {"ReadVolts", {"volt"}, {"*IDN?", "SOUR:VOLT?"}, "0 V\n"},
    {"SetMicroamps", {"curr", "250uA"}, {"*IDN?", "SOUR:CURR 250.000000UA"}, "output current set to 250 uA\n"},
    {"SetAmps", {"curr", "0.002A"}, {"*IDN?", "SOUR:CURR 2.000000MA"}, "set to 2 mA"},
    {"ReadCurrent", {"curr"}, {"*IDN?", "SOUR:CURR?"}, "0 A\n"},
    {"VoltConfig",
     {"volt-config", "10V", "50mA", "int"},
     {"*IDN?", "SOUR:CURR:PROT1 50.000000MA", "SOUR:VOLT:RANG 10V", "SOUR:VOLT:ALC:SOUR INT"},
     "range 10V, current limit 50 mA, sense internal"},
    {"VoltConfig100V",
     {"volt-config", "100V", "20mA", "ext"},
     {"*IDN?", "SOUR:CURR:PROT2 20.000000MA", "SOUR:VOLT:RANG 100V", "SOUR:VOLT:ALC:SOUR EXT"},
     "sense external"},
    {"VoltConfigLowestLimit",
     {"volt-config", "AUTO", "0.1mA", "internal"},
     {"*IDN?", "SOUR:CURR:PROT1 0.100000MA", "SOUR:VOLT:RANG:AUTO ON", "SOUR:VOLT:ALC:SOUR INT"},
     "current limit 100 uA"},
    {"ShowVoltConfig",
     {"volt-config"},
     {"*IDN?", "SOUR:VOLT:RANG:AUTO?", "SOUR:CURR:PROT1?", "SOUR:VOLT:ALC:SOUR?"},
     "voltage range:  auto\ncurrent limit:  100 mA\nsense:          internal\n"},
    {"CurrConfig100mA",
     {"curr-config", "100mA", "12V"},
     {"*IDN?", "SOUR:VOLT:PROT2 12.000000V", "SOUR:CURR:RANG 100MA"},
     "current output configured: range 100mA, voltage limit 12 V"},
    {"CurrConfig",
     {"curr-config", "1mA", "180V"},
     {"*IDN?", "SOUR:VOLT:PROT1 180.000000V", "SOUR:CURR:RANG 1MA"},
     "voltage limit 180 V"},
    {"ShowCurrConfig",
     {"curr-config"},
     {"*IDN?", "SOUR:CURR:RANG:AUTO?", "SOUR:VOLT:PROT1?"},
     "current range:  auto\nvoltage limit:  10 V\n"},
    {"LockOn", {"lock", "on"}, {"*IDN?", "SYST:KLOC ON"}, "front panel keys locked"},
    {"LockOff", {"lock", "OFF"}, {"*IDN?", "SYST:KLOC OFF"}, "front panel keys unlocked"},
    {"OneError", {"error"}, {"*IDN?", "SYST:ERR?"}, "0,\"No error\"\n"},
    {"NoErrors", {"errors"}, {"*IDN?", "SYST:ERR?"}, "no errors\n"},
    {"Send", {"send", "SOUR:VOLT:RANG", "10V"}, {"*IDN?", "SOUR:VOLT:RANG 10V"}, "sent: SOUR:VOLT:RANG 10V"},
    {"Query", {"query", "SOUR:VOLT:ALC:SOUR?"}, {"*IDN?", "SOUR:VOLT:ALC:SOUR?"}, "INT\n"},
    {"Chain",
     {"volt", "2.5V", "+", "volt", "+", "lock", "on"},
     {"*IDN?", "SOUR:VOLT 2.500000V", "SOUR:VOLT?", "SYST:KLOC ON"},
     "output voltage set to 2.5 V\n2.5 V\nfront panel keys locked\n"},
};

// The parameter pairs a link with a row, so the same expectations are held against GPIB and
// serial. A row that only makes sense on one link does not belong in this table.
class CommandTest : public ::testing::TestWithParam<LinkCase<CommandCase>> {};

TEST_P(CommandTest, SendsWhatTheCommandMeansAndPrintsTheOutcome) {
    const auto &[link, c] = GetParam();
    // Each test builds its own bench, because rows such as ReadVolts expect the 0 V of a fresh
    // instrument and would fail after a row that sets a voltage.
    Bench bench(link);
    Result r = bench.tool(c.args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // A successful command must leave standard error empty, so even a harmless notice there fails
    // the row.
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
    // Status queries are taken out first, so the rows need not list the checks made around a
    // setting. The *IDN? of the opening stays in and has to be listed.
    EXPECT_EQ(withoutStatusQueries(bench.messages()), c.reached);
}

// GoogleTest wants parameter names that are unique in the suite and made of letters, digits and
// underscores, so a new row needs a name of that form that no other row has.
INSTANTIATE_TEST_SUITE_P(Links, CommandTest, ::testing::ValuesIn(overBothLinks(kCommandCases)),
                         [](const auto &tested) { return linkCaseName(tested.param); });

// Runs idn first to learn how many ibloc calls a run makes anyway, then expects exactly one more
// from local. The comparison needs a trace that covers the latest run alone, which the single
// *IDN? expected at the end also shows.
TEST(GpibCommands, LocalSendsGoToLocal) {
    Bench bench(LinkKind::Gpib);
    // Closing the instrument goes to local as well, so count the calls.
    auto iblocCalls = [&bench] {
        // The trace is fetched anew at each call, so the same lambda serves after either run.
        const std::string trace = bench.rawTrace();
        std::size_t n = 0;
        // The blank in front keeps a longer function name that ends in ibloc from being counted.
        // The search resumes one character after each hit, so it moves on and ends at npos.
        for (std::size_t at = trace.find(" ibloc("); at != std::string::npos; at = trace.find(" ibloc(", at + 1)) ++n;
        return n;
    };
    Result idn = bench.tool({"idn"});
    ASSERT_EQ(idn.exitStatus, 0) << idn.err;
    const std::size_t withoutLocal = iblocCalls();
    Result local = bench.tool({"local"});
    ASSERT_EQ(local.exitStatus, 0) << local.err;
    EXPECT_EQ(local.out, "returned to local operation\n");
    EXPECT_EQ(iblocCalls(), withoutLocal + 1);
    // Going to local is a call into the GPIB library and not a message, so the identification of
    // the opening is all the instrument received.
    EXPECT_EQ(bench.messages(), Strings{"*IDN?"});
}

// Reading values the instrument holds: serial, where the simulator process
// keeps its state between runs and can be set up through its control.
struct ReadCase {
    const char *name;
    // SCPI text in base units, volts and amperes. After a semicolon, a leading colon starts again
    // from the root of the command tree, which chained settings in different branches need.
    const char *setup;  // executed by the instrument first
    Strings args;
    std::string printed;
    // The member name carries the unit of the number: SOUR:CURR 0.00025 is 0.25 in current_mA, and
    // PROT1 0.05 is 50 in current_limit_mA.
    std::string member;  // a member of the JSON object and its value
    double number;
    // When this is not empty the member is compared as text and number is ignored, which is why
    // those rows hold 0 there.
    std::string word;    // or a text value
};

// The limit that counts depends on the range: the 100V row sets PROT2 and the 10V row PROT1, and
// for current the 100MA row sets the voltage limit PROT2. A row that sets the other one would read
// back a limit it did not set.
const ReadCase kReadCases[] = {
    {"Voltage", "SOUR:VOLT 2.5", {"volt"}, "2.5 V\n", "voltage_V", 2.5, ""},
    {"NegativeVoltage", "SOUR:VOLT -0.0125", {"volt"}, "-12.5 mV\n", "voltage_V", -0.0125, ""},
    {"Current", "SOUR:CURR 0.00025", {"curr"}, "250 uA\n", "current_mA", 0.25, ""},
    {"VoltRange", "SOUR:VOLT:RANG 10V;:SOUR:CURR:PROT1 0.05;:SOUR:VOLT:ALC:SOUR EXT", {"volt-config"},
     "voltage range:  10V\ncurrent limit:  50 mA\nsense:          external\n", "current_limit_mA", 50.0, ""},
    {"VoltRangeName", "SOUR:VOLT:RANG 0.1", {"volt-config"}, "voltage range:  100mV\n", "range", 0, "100mV"},
    {"Sense", "SOUR:VOLT:ALC:SOUR EXT", {"volt-config"}, "sense:          external", "sense", 0, "ext"},
    {"Limit100V", "SOUR:VOLT:RANG 100V;:SOUR:CURR:PROT2 0.015", {"volt-config"},
     "voltage range:  100V\ncurrent limit:  15 mA\n", "current_limit_mA", 15.0, ""},
    {"CurrRange", "SOUR:CURR:RANG 100MA;:SOUR:VOLT:PROT2 12.5", {"curr-config"},
     "current range:  100mA\nvoltage limit:  12.5 V\n", "voltage_limit_V", 12.5, ""},
    {"CurrRangeName", "SOUR:CURR:RANG 10MA", {"curr-config"}, "current range:  10mA\n", "range", 0, "10mA"},
    {"ErrorEntry", "SOUR:VOLT 500", {"error"}, "-222,\"Data out of range\"\n", "code", -222, ""},
    {"QueryAnswer", "SOUR:VOLT 1.5", {"query", "SOUR:VOLT?"}, "+1.500000E+00\n", "answer", 0, "+1.500000E+00"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it a failing case would be shown as a dump of bytes.
void PrintTo(const ReadCase &c, std::ostream *out) { *out << c.name; }

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, PrintsWhatTheInstrumentHoldsForPeopleAndForScripts) {
    const ReadCase &c = GetParam();
    for (bool json : {false, true}) {
        // A new bench for each of the two passes: reading an error takes it off the queue, so a
        // JSON pass on the same instrument would find the ErrorEntry row's error gone.
        Bench bench(LinkKind::Serial);
        // The instrument at group 1, user 2 executes the setup before the tool starts, so the tool
        // reads values it did not set itself.
        bench.simulator().request(std::string("exec 1,2 ") + c.setup);
        Strings args = c.args;
        if (json) args.insert(args.begin(), "--json");
        Result r = bench.tool(args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        if (!json) {
            EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
            continue;
        }
        std::vector<Json> objects = parseJsonLines(r.out);
        ASSERT_EQ(objects.size(), 1u) << r.out;
        const Json &o = objects.front();
        // Compared with c.args and not with args, whose first element is --json by now.
        EXPECT_EQ(o["command"].string, c.args.front());
        EXPECT_TRUE(o["ok"].boolean);
        ASSERT_TRUE(o.has(c.member)) << r.out;
        // The tolerant comparison is for values that pass through a unit conversion, such as 0.05
        // A to 50 mA, where the last bits may differ.
        if (c.word.empty()) EXPECT_DOUBLE_EQ(o[c.member].number, c.number) << r.out;
        else EXPECT_EQ(o[c.member].string, c.word) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Serial, ReadTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase> &tested) { return tested.param.name; });

TEST(Errors, DrainsTheQueueOldestFirstAndStopsAtNoError) {
    Bench bench(LinkKind::Serial);
    // One message with three faults of different kinds: an unknown header, a value out of range
    // and a word that is not a sense point. They enter the queue in that order.
    bench.simulator().request("exec 1,2 FOO;SOUR:VOLT 500;SOUR:VOLT:ALC:SOUR MIDDLE");
    Result r = bench.tool({"errors"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out,
              "-113,\"Undefined header\"\n-222,\"Data out of range\"\n-224,\"Illegal parameter value\"\n");
    // Three errors take four queries, since only the answer "No error" tells the tool that the
    // queue is empty.
    EXPECT_EQ(bench.messages(), (Strings{"*IDN?", "SYST:ERR?", "SYST:ERR?", "SYST:ERR?", "SYST:ERR?"}));
    EXPECT_EQ(stateValue(bench.simulator().state(), "errors"), "0");

    // Two unknown headers give two entries with the same code, and both must be listed rather than
    // merged.
    bench.simulator().request("exec 1,2 FOO;BAR");
    r = bench.tool({"--json", "errors"});
    std::vector<Json> objects = parseJsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u);
    const Json &errors = objects.front()["errors"];
    // The size is asserted before the elements are indexed.
    ASSERT_EQ(errors.array.size(), 2u) << r.out;
    EXPECT_EQ(errors.array[0]["code"].number, -113);
    EXPECT_EQ(errors.array[0]["message"].string, "Undefined header");
    EXPECT_EQ(errors.array[1]["entry"].string, "-113,\"Undefined header\"");
}

TEST(Json, OneObjectPerCommandOfAChain) {
    Bench bench(LinkKind::Gpib);
    Result r = bench.tool({"--json", "volt-config", "100V", "20mA", "ext", "+", "volt-config", "+", "curr", "250uA",
                           "+", "curr", "+", "idn"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<Json> o = parseJsonLines(r.out);
    ASSERT_EQ(o.size(), 5u) << r.out;
    EXPECT_EQ(o[0]["command"].string, "volt-config");
    EXPECT_TRUE(o[0]["set"].boolean);
    // The member must be present before its value is checked, so that a missing "set" is not taken
    // for false.
    ASSERT_TRUE(o[1].has("set"));
    EXPECT_FALSE(o[1]["set"].boolean);
    EXPECT_EQ(o[1]["range"].string, "100V");
    EXPECT_EQ(o[1]["range_index"].number, 5);
    EXPECT_DOUBLE_EQ(o[1]["current_limit_mA"].number, 20.0);
    EXPECT_EQ(o[1]["sense"].string, "ext");
    EXPECT_EQ(o[1]["sense_index"].number, 1);
    // A setting reports the value and unit as typed, 250 and uA, and also the same current in the
    // fixed unit: 250 uA is 0.25 mA.
    EXPECT_EQ(o[2]["unit"].string, "uA");
    EXPECT_EQ(o[2]["value"].number, 250);
    EXPECT_EQ(o[2]["current_mA"].number, 0.25);
    EXPECT_DOUBLE_EQ(o[3]["current_mA"].number, 0.25);
    EXPECT_EQ(o[4]["connection"]["link"].string, "gpib");
    EXPECT_EQ(o[4]["connection"]["address"].number, 5);
    // False although a simulator answers: the bench reaches it as an ordinary GPIB instrument,
    // without --sim.
    EXPECT_FALSE(o[4]["connection"]["simulated"].boolean);
}

TEST(Json, TextsFromTheInstrumentStayWellFormed) {
    // Quotes, a backslash, a tab, a UTF-8 letter and a byte that is not UTF-8.
    const std::string identity = "KT,\"5241\" \\sim\tx,\xC3\xA9,\xFF";
    // The identity goes last and contains no semicolon, the character that separates the settings.
    Bench bench(LinkKind::Gpib, "addresses=5;idn=" + identity);
    // The same text is fetched by two commands, so both ways into the JSON output have to escape
    // it alike.
    Result r = bench.tool({"--json", "idn", "+", "query", "*IDN?"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<Json> o = parseJsonLines(r.out);
    ASSERT_EQ(o.size(), 2u) << r.out;
    // The valid pair C3 A9 passes unchanged, while FF, which cannot occur in UTF-8, becomes
    // U+00FF, encoded as C3 BF.
    const std::string expected = "KT,\"5241\" \\sim\tx,\xC3\xA9,\xC3\xBF";  // 0xFF read as Latin-1
    EXPECT_EQ(o[0]["identification"].string, expected);
    EXPECT_EQ(o[1]["answer"].string, expected);
}

}  // namespace
}  // namespace kt5241::tool_test
