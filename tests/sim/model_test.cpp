// The instrument model on its own: commands, answers, errors, status bits.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "model/instrument.h"

using namespace kt5241::sim;

namespace {

// Sends a query and returns its answer without the "\r\n".
std::string ask(Instrument &instrument, const std::string &query) {
    // Goes through execute(), so the query is handled as one complete message and its answer is
    // waiting when takeOutput() collects it.
    instrument.execute(query);
    std::string answer = instrument.takeOutput();
    // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, so they don't
    // compile in a function that returns a string. The size therefore has to be tested again
    // below.
    EXPECT_GE(answer.size(), 2u) << query;
    // substr() throws when its start lies past the end, and size() - 2 would wrap round for a
    // shorter answer. Starting at 0 instead turns a short answer into an ordinary mismatch.
    EXPECT_EQ(answer.substr(answer.size() >= 2 ? answer.size() - 2 : 0), "\r\n") << query;
    return answer.size() >= 2 ? answer.substr(0, answer.size() - 2) : answer;
}

// Passing true marks the end of the text, so the last message runs without a line feed of its own:
// "A\nB" executes A and then B.
void run(Instrument &instrument, const std::string &commands) {
    // Setup texts hold several messages separated by line feeds.
    instrument.receive(commands, true);
}

// One row: the messages to run first (may be empty), the query, and its exact answer without the
// line end. Numbers are compared as text, so the sign, the six decimals and the two-digit exponent
// are checked too.
struct QueryCase {
    const char *setup;
    const char *query;
    const char *answer;
};

// Empty on purpose: it only binds the parameter type. The instrument is built inside the test
// body, so no row sees the settings of another.
class ModelQueries : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ModelQueries, AnswerFollowsTheSettings) {
    Instrument instrument("ACME,5241,1,2");
    const QueryCase &c = GetParam();
    run(instrument, c.setup);
    EXPECT_EQ(ask(instrument, c.query), c.answer) << c.setup;
    // Asked last, so it covers both the setup and the query: a setup message that was refused
    // would show here even if the answer happened to match the default.
    EXPECT_EQ(ask(instrument, "SYST:ERR?"), "0,\"No error\"") << c.setup;
}

// In auto, the range is the smallest listed one that holds the level: 15 V is too much for 10 V
// and gives 100 V, 0.5 V gives 1 V. A fixed range given as a number is rounded up the same way, so
// 5 gives 10 V. Suffixes scale the number: .0025KV is 2.5 V. Two queries in one message give one
// answer, joined by a semicolon.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelQueries,
    ::testing::Values(
        QueryCase{"", "*IDN?", "ACME,5241,1,2"},
        // Defaults after power-on.
        QueryCase{"", "SOUR:VOLT:RANG:AUTO?", "1"}, QueryCase{"", "SOUR:CURR:RANG:AUTO?", "1"},
        QueryCase{"", "SOUR:VOLT:ALC:SOUR?", "INT"}, QueryCase{"", "SOUR:CURR:PROT1?", "+1.000000E-01"},
        QueryCase{"", "SOUR:CURR:PROT2?", "+2.000000E-02"}, QueryCase{"", "SOUR:VOLT:PROT1?", "+1.000000E+01"},
        QueryCase{"", "SOUR:VOLT?", "+0.000000E+00"}, QueryCase{"", "*ESR?", "0"},
        QueryCase{"", "STAT:QUES:COND?", "0"},
        // Each fixed range answers its full scale.
        QueryCase{"SOUR:VOLT:RANG 10MV", "SOUR:VOLT:RANG?", "+1.000000E-02"},
        QueryCase{"SOUR:VOLT:RANG 100MV", "SOUR:VOLT:RANG?", "+1.000000E-01"},
        QueryCase{"SOUR:VOLT:RANG 1V", "SOUR:VOLT:RANG?", "+1.000000E+00"},
        QueryCase{"SOUR:VOLT:RANG 10V", "SOUR:VOLT:RANG?", "+1.000000E+01"},
        QueryCase{"SOUR:VOLT:RANG 100V", "SOUR:VOLT:RANG?", "+1.000000E+02"},
        QueryCase{"SOUR:VOLT:RANG 10V", "SOUR:VOLT:RANG:AUTO?", "0"},
        QueryCase{"SOUR:VOLT:RANG 10V\nSOUR:VOLT:RANG:AUTO ON", "SOUR:VOLT:RANG:AUTO?", "1"},
        QueryCase{"SOUR:VOLT:RANG 5", "SOUR:VOLT:RANG?", "+1.000000E+01"},
        QueryCase{"SOUR:CURR:RANG 1MA", "SOUR:CURR:RANG?", "+1.000000E-03"},
        QueryCase{"SOUR:CURR:RANG 10MA", "SOUR:CURR:RANG?", "+1.000000E-02"},
        QueryCase{"SOUR:CURR:RANG 100MA", "SOUR:CURR:RANG?", "+1.000000E-01"},
        QueryCase{"SOUR:CURR:RANG 100MA", "SOUR:CURR:RANG:AUTO?", "0"},
        // Automatic range selection follows the level.
        QueryCase{"SOUR:VOLT 15V", "SOUR:VOLT:RANG?", "+1.000000E+02"},
        QueryCase{"SOUR:VOLT 0.5V", "SOUR:VOLT:RANG?", "+1.000000E+00"},
        QueryCase{"SOUR:CURR 5MA", "SOUR:CURR:RANG?", "+1.000000E-02"},
        // Limits and levels travel with their units and come back in V and A.
        QueryCase{"SOUR:CURR:PROT1 50.000000MA", "SOUR:CURR:PROT1?", "+5.000000E-02"},
        QueryCase{"SOUR:CURR:PROT2 20.000000MA", "SOUR:CURR:PROT2?", "+2.000000E-02"},
        QueryCase{"SOUR:CURR:PROT2 0.100000MA", "SOUR:CURR:PROT2?", "+1.000000E-04"},
        QueryCase{"SOUR:VOLT:PROT1 180.000000V", "SOUR:VOLT:PROT1?", "+1.800000E+02"},
        QueryCase{"SOUR:VOLT:PROT2 12.500000V", "SOUR:VOLT:PROT2?", "+1.250000E+01"},
        QueryCase{"SOUR:VOLT:ALC:SOUR EXT", "SOUR:VOLT:ALC:SOUR?", "EXT"},
        QueryCase{"SOUR:VOLT:ALC:SOUR EXT\nSOUR:VOLT:ALC:SOUR INT", "SOUR:VOLT:ALC:SOUR?", "INT"},
        QueryCase{"SOUR:VOLT 1.500000V", "SOUR:VOLT?", "+1.500000E+00"},
        QueryCase{"SOUR:VOLT 1.500000MV", "SOUR:VOLT?", "+1.500000E-03"},
        QueryCase{"SOUR:VOLT -250.000000UV", "SOUR:VOLT?", "-2.500000E-04"},
        QueryCase{"SOUR:CURR 250.000000UA", "SOUR:CURR?", "+2.500000E-04"},
        QueryCase{"SOUR:CURR 7.500000MA", "SOUR:CURR?", "+7.500000E-03"},
        QueryCase{"SYST:KLOC ON", "SYST:KLOC?", "1"}, QueryCase{"SYST:KLOC ON\nSYST:KLOC OFF", "SYST:KLOC?", "0"},
        // SCPI tolerance: case, long forms, optional nodes, exponents, blanks, colons.
        QueryCase{"sour:volt 2.5v", "sour:volt?", "+2.500000E+00"},
        QueryCase{"SOURce:VOLTage:LEVel 2.5", "VOLT?", "+2.500000E+00"},
        QueryCase{":SOUR:VOLT 2.5E+0 V", ":SOURCE:VOLTAGE?", "+2.500000E+00"},
        QueryCase{"SOUR:VOLT 25e-1", "SOUR:VOLT?", "+2.500000E+00"},
        QueryCase{"SOUR:VOLT .0025KV", "SOUR:VOLT?", "+2.500000E+00"},
        QueryCase{"SOUR:CURR:PROT 30MA", "SOUR:CURRENT:PROTECTION1?", "+3.000000E-02"},
        QueryCase{"SOUR:VOLT 1V;:SOUR:CURR:PROT1 7MA", "SOUR:CURR:PROT1?", "+7.000000E-03"},
        QueryCase{"", "SOUR:VOLT?;SOUR:CURR:PROT1?", "+0.000000E+00;+1.000000E-01"},
        QueryCase{"", "system:error:next?", "0,\"No error\""}, QueryCase{"", "*opc?", "1"}));

// One refusal: the setup, which must itself raise no event, the message to refuse, the code it
// must queue, and the whole event status value expected afterwards.
struct ErrorCase {
    const char *setup;
    const char *message;
    int code;
    int esr;
};

class ModelErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ModelErrors, RefusedMessageQueuesItsErrorAndSetsItsBits) {
    Instrument instrument;
    const ErrorCase &c = GetParam();
    run(instrument, c.setup);
    // Reading the event status also clears it, so the bits compared below come from the refused
    // message alone. The check stops the row if the setup itself caused an event.
    ASSERT_EQ(ask(instrument, "*ESR?"), "0") << c.setup;
    // A copy, not a reference, so it still holds the old settings after the message has run.
    InstrumentState before = instrument.state();
    instrument.execute(c.message);
    InstrumentState after = instrument.state();
    // Fatal, because the next line reads errors[0], which does not exist when nothing was queued.
    ASSERT_EQ(after.errors.size(), 1u) << c.message;
    EXPECT_EQ(after.errors[0].code, c.code) << c.message;
    // Compared for equality, not masked: a refusal that sets a further bit fails the row as well.
    EXPECT_EQ(after.eventStatus, c.esr) << c.message;
    // A refused message changes nothing of the output.
    EXPECT_EQ(after.voltage, before.voltage) << c.message;
    EXPECT_EQ(after.current, before.current) << c.message;
    EXPECT_EQ(after.voltageRange, before.voltageRange) << c.message;
    EXPECT_EQ(after.currentLimit1, before.currentLimit1) << c.message;
    EXPECT_EQ(after.voltageLimit2, before.voltageLimit2) << c.message;
    // Matters for the refused queries such as "*IDN? 1": they must not leave an answer behind for
    // the next read.
    EXPECT_FALSE(instrument.hasOutput()) << c.message;
}

// Messages that are wrong in form set this bit alone: unknown headers, wrong parameter counts,
// unusable numbers and units that do not fit.
constexpr int kCme = esr::kCommandError;
// Messages that are well formed but ask for something the instrument cannot do set two bits
// together, 16 + 8.
constexpr int kExe = esr::kExecutionError | esr::kDeviceDependentError;  // 24

// The kind of fault picks the code: a volt setting with a current unit is -131, an unknown word
// where a choice is expected is -224, and a readable number out of bounds is -222. The bound
// depends on the range: 1.5 V is refused when the 1 V range is fixed, while in auto it takes more
// than 100 V of either sign. The limits have a lower bound as well, which is why 0.05 mA is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelErrors,
    ::testing::Values(
        ErrorCase{"", "FOO:BAR 1", -113, kCme}, ErrorCase{"", "SOUR:VOLT:RANGE:AUTOMATIC?", -113, kCme},
        ErrorCase{"", "*RST?", -113, kCme}, ErrorCase{"", "SOUR:VOLT:PROT3 1V", -114, kCme},
        ErrorCase{"", "SOUR:VOLT", -109, kCme}, ErrorCase{"", "*IDN? 1", -108, kCme},
        ErrorCase{"", "SOUR:VOLT 1,2", -108, kCme}, ErrorCase{"", "SOUR:VOLT abc", -104, kCme},
        ErrorCase{"", "SOUR:VOLT 1MA", -131, kCme}, ErrorCase{"", "SOUR:CURR 1V", -131, kCme},
        ErrorCase{"", "SYST:KLOC MAYBE", -224, kExe}, ErrorCase{"", "SOUR:VOLT:ALC:SOUR OUT", -224, kExe},
        // Values outside the range in use, or outside the instrument in auto.
        ErrorCase{"", "SOUR:VOLT 100.5V", -222, kExe}, ErrorCase{"", "SOUR:VOLT -101V", -222, kExe},
        ErrorCase{"SOUR:VOLT:RANG 1V", "SOUR:VOLT 1.5V", -222, kExe},
        ErrorCase{"SOUR:VOLT:RANG 10MV", "SOUR:VOLT 10.5MV", -222, kExe},
        ErrorCase{"", "SOUR:CURR 101MA", -222, kExe}, ErrorCase{"SOUR:CURR:RANG 1MA", "SOUR:CURR 2MA", -222, kExe},
        ErrorCase{"", "SOUR:VOLT:RANG 200V", -222, kExe}, ErrorCase{"", "SOUR:CURR:RANG 200MA", -222, kExe},
        // Limits outside what the source can hold.
        ErrorCase{"", "SOUR:CURR:PROT1 200.5MA", -222, kExe}, ErrorCase{"", "SOUR:CURR:PROT1 0.05MA", -222, kExe},
        ErrorCase{"", "SOUR:CURR:PROT2 20.5MA", -222, kExe}, ErrorCase{"", "SOUR:VOLT:PROT1 180.5V", -222, kExe},
        ErrorCase{"", "SOUR:VOLT:PROT2 20.5V", -222, kExe}, ErrorCase{"", "SOUR:VOLT:PROT1 -1V", -222, kExe}));

// The limits a set value meets, through the load (default 1 kOhm).
struct ComplianceCase {
    // Brings the instrument to the starting point without leaving an event; a setup that causes
    // one has to end with *CLS.
    const char *setup;
    // The message under test. It is usually a level, but may be a limit that is lowered under a
    // running output.
    const char *value;
    // The expected questionable condition: 0 when the load stays within the limit, otherwise the
    // bit of the quantity that is held.
    int condition;
};

class ModelCompliance : public ::testing::TestWithParam<ComplianceCase> {};

// The load turns the level into the quantity that is limited. With 1 kOhm and a 5 mA limit, 6 V
// would need 6 mA and sets the current bit, and -6 V does the same. 5 V needs exactly 5 mA and
// passes, so a limit that is just met does not count as reached.
TEST_P(ModelCompliance, LoadDecidesTheConditionAndTheEvent) {
    Instrument instrument;
    const ComplianceCase &c = GetParam();
    run(instrument, c.setup);
    // Clears the event register before the message under test. The last row needs its *CLS for
    // this: 5 V into 1 kOhm with a 1 mA limit has already raised an event.
    ASSERT_EQ(ask(instrument, "*ESR?"), "0") << c.setup;
    instrument.execute(c.value);
    // This local shares its name with the scope esr. That is legal: a name in front of :: is
    // looked up among scopes only, so esr::kDeviceDependentError below still finds the constant.
    int esr = std::stoi(ask(instrument, "*ESR?"));
    EXPECT_EQ(std::stoi(ask(instrument, "STAT:QUES:COND?")), c.condition) << c.setup << " / " << c.value;
    // Reaching a limit is a device dependent error alone, without the execution error bit that a
    // refused value sets.
    EXPECT_EQ(esr, c.condition ? esr::kDeviceDependentError : 0) << c.setup << " / " << c.value;
    // The level is taken even when the load holds the output at a limit.
    EXPECT_EQ(instrument.state().errors.size(), c.condition ? 1u : 0u);
}

// The range decides which limit applies. In auto, 10 V stays in the 10 V range and meets PROT1, so
// its 10 mA pass although PROT2 is 1 mA. 15 V moves to the 100 V range and needs 15 mA, which
// passes a PROT2 of 20 mA but not one of 10 mA. For current, 9 mA drops 9 V and meets PROT1 in
// auto, whereas 11 mA, or a fixed 100 mA range, meets PROT2.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelCompliance,
    ::testing::Values(
        ComplianceCase{"SOUR:CURR:PROT1 5MA", "SOUR:VOLT 4V", 0},
        ComplianceCase{"SOUR:CURR:PROT1 5MA", "SOUR:VOLT 5V", 0},
        ComplianceCase{"SOUR:CURR:PROT1 5MA", "SOUR:VOLT 6V", ques::kCurrent},
        ComplianceCase{"SOUR:CURR:PROT1 5MA", "SOUR:VOLT -6V", ques::kCurrent},
        // PROT2 holds for the 100 V range, fixed or chosen by auto; PROT1 for the others.
        ComplianceCase{"SOUR:CURR:PROT1 200MA\nSOUR:CURR:PROT2 1MA\nSOUR:VOLT:RANG 100V", "SOUR:VOLT 5V",
                       ques::kCurrent},
        ComplianceCase{"SOUR:CURR:PROT1 200MA\nSOUR:CURR:PROT2 1MA\nSOUR:VOLT:RANG 10V", "SOUR:VOLT 5V", 0},
        ComplianceCase{"SOUR:CURR:PROT1 200MA\nSOUR:CURR:PROT2 1MA", "SOUR:VOLT 10V", 0},
        ComplianceCase{"SOUR:CURR:PROT1 200MA\nSOUR:CURR:PROT2 20MA", "SOUR:VOLT 15V", 0},
        ComplianceCase{"SOUR:CURR:PROT1 200MA\nSOUR:CURR:PROT2 10MA", "SOUR:VOLT 15V", ques::kCurrent},
        // Current output: the voltage across the load against the voltage limit.
        ComplianceCase{"SOUR:VOLT:PROT1 5V", "SOUR:CURR 4MA", 0},
        ComplianceCase{"SOUR:VOLT:PROT1 5V", "SOUR:CURR 6MA", ques::kVoltage},
        ComplianceCase{"SOUR:VOLT:PROT1 180V\nSOUR:VOLT:PROT2 5V", "SOUR:CURR 9MA", 0},
        ComplianceCase{"SOUR:VOLT:PROT1 180V\nSOUR:VOLT:PROT2 5V", "SOUR:CURR 11MA", ques::kVoltage},
        ComplianceCase{"SOUR:VOLT:PROT1 180V\nSOUR:VOLT:PROT2 20V\nSOUR:CURR:RANG 100MA", "SOUR:CURR 9MA", 0},
        ComplianceCase{"SOUR:VOLT:PROT1 180V\nSOUR:VOLT:PROT2 5V\nSOUR:CURR:RANG 100MA", "SOUR:CURR 9MA",
                       ques::kVoltage},
        // Lowering the limit under a running output is an event too.
        ComplianceCase{"SOUR:VOLT 5V", "SOUR:CURR:PROT1 1MA", ques::kCurrent},
        // The mode is the one of the last level set.
        ComplianceCase{"SOUR:CURR:PROT1 1MA\nSOUR:VOLT 5V\n*CLS", "SOUR:CURR 1MA", 0}));

TEST(ModelLoad, LoadChangesTheConditionOfTheRunningOutput) {
    // An open circuit draws no current, so 5 V stands despite the 1 mA limit and the test starts
    // without a condition.
    Instrument instrument("x", kOpenCircuit);
    run(instrument, "SOUR:CURR:PROT1 1MA\nSOUR:VOLT 5V");
    EXPECT_EQ(instrument.questionableCondition(), 0);
    EXPECT_EQ(instrument.state().eventStatus, 0);
    // The same 5 V now needs 5 mA against the 1 mA limit. Changing the load alone must evaluate
    // the output again and raise the event, with no message sent.
    instrument.setLoad(1000.0);
    EXPECT_EQ(instrument.questionableCondition(), ques::kCurrent);
    EXPECT_EQ(instrument.state().eventStatus, esr::kDeviceDependentError);
    instrument.setLoad(0.0);  // a short holds any voltage at the current limit
    EXPECT_EQ(instrument.questionableCondition(), ques::kCurrent);
    run(instrument, "SOUR:CURR 1MA");
    // 1 mA through a short drops 0 V, so switching to current output ends the condition while the
    // load stays as it was.
    EXPECT_EQ(instrument.questionableCondition(), 0);
    instrument.setLoad(kOpenCircuit);  // no load: any current drives it to the voltage limit
    EXPECT_EQ(instrument.questionableCondition(), ques::kVoltage);
}

TEST(ModelStatus, EventStatusIsReadAndClearedAndCollectsBits) {
    Instrument instrument;
    // Causes two unrelated events: an unknown header (32), then 5 V into the default 1 kOhm, which
    // needs 5 mA against a 1 mA limit (8). The register collects them as 32 + 8 = 40.
    run(instrument, "BOGUS\nSOUR:CURR:PROT1 1MA\nSOUR:VOLT 5V");
    EXPECT_EQ(ask(instrument, "*ESR?"), "40");  // command error and device dependent error
    EXPECT_EQ(ask(instrument, "*ESR?"), "0");
    EXPECT_EQ(ask(instrument, "STAT:QUES:COND?"), "2");  // a condition stays while it holds
    // The queue is separate from the event register: reading *ESR? left both entries in place, and
    // they come out oldest first.
    EXPECT_EQ(ask(instrument, "SYST:ERR?"), "-113,\"Undefined header\"");
    EXPECT_EQ(ask(instrument, "SYST:ERR?"), "-300,\"Device-specific error;current limit reached\"");
    EXPECT_EQ(ask(instrument, "SYST:ERR?"), "0,\"No error\"");
    // *CLS empties the event register and the error queue together; the two checks below look at
    // one each.
    run(instrument, "BOGUS\n*CLS");
    EXPECT_EQ(ask(instrument, "*ESR?"), "0");
    EXPECT_EQ(ask(instrument, "SYST:ERR?"), "0,\"No error\"");
}

TEST(ModelStatus, ErrorQueueOverflowReplacesTheLastEntry) {
    // The third argument is the capacity of the error queue, kept small so that a few messages
    // overflow it.
    Instrument instrument("x", 1000.0, 4);
    // Six errors for four places. The first four fill the queue, the fifth turns the last entry
    // into -350, and the sixth changes nothing more. The 200 V message differs from its neighbours
    // so that the order of the surviving entries can be seen.
    run(instrument, "A1\nSOUR:VOLT 200V\nA3\nA4\nA5\nA6");
    std::vector<std::string> expected = {"-113,\"Undefined header\"", "-222,\"Data out of range\"",
                                         "-113,\"Undefined header\"", "-350,\"Queue overflow\"",
                                         "0,\"No error\""};
    for (const std::string &entry : expected) EXPECT_EQ(ask(instrument, "SYST:ERR?"), entry);
    // Room again: new errors are queued normally.
    run(instrument, "A7");
    EXPECT_EQ(ask(instrument, "SYST:ERR?"), "-113,\"Undefined header\"");
}

TEST(ModelReset, RstRestoresSettingsButKeepsStatusAndLoad) {
    // A load other than the default 1 kOhm, so that a reset which touched it would be noticed.
    Instrument instrument("x", 470.0);
    // Moves the settings away from their defaults without meeting a limit: 3 V into 470 Ohm needs
    // about 6.4 mA, just under the 7 mA of PROT1. A lower PROT1 would add a second error and a
    // second status bit and break the checks further down. BOGUS leaves the one error that the
    // reset has to keep.
    run(instrument,
        "SOUR:VOLT:RANG 10V\nSOUR:CURR:RANG 10MA\nSOUR:CURR:PROT1 7MA\nSOUR:CURR:PROT2 3MA\n"
        "SOUR:VOLT:PROT1 50V\nSOUR:VOLT:PROT2 15V\nSOUR:VOLT:ALC:SOUR EXT\nSYST:KLOC ON\nSOUR:CURR 2MA\n"
        "SOUR:VOLT 3V\nBOGUS");
    // Taken from a fresh instrument instead of written out, so the comparison follows the model if
    // its defaults change.
    InstrumentState defaults = Instrument().state();
    run(instrument, "*RST");
    InstrumentState s = instrument.state();
    EXPECT_EQ(s.mode, defaults.mode);
    EXPECT_EQ(s.voltage, defaults.voltage);
    EXPECT_EQ(s.current, defaults.current);
    EXPECT_EQ(s.voltageAutoRange, true);
    EXPECT_EQ(s.currentAutoRange, true);
    EXPECT_EQ(s.currentLimit1, defaults.currentLimit1);
    EXPECT_EQ(s.currentLimit2, defaults.currentLimit2);
    EXPECT_EQ(s.voltageLimit1, defaults.voltageLimit1);
    EXPECT_EQ(s.voltageLimit2, defaults.voltageLimit2);
    EXPECT_FALSE(s.externalSense);
    EXPECT_FALSE(s.keysLocked);
    EXPECT_EQ(s.load, 470.0);
    EXPECT_EQ(s.eventStatus, esr::kCommandError);
    EXPECT_EQ(s.errors.size(), 1u);
    // Power-on goes further than *RST: it also empties the event status, the error queue and the
    // message log.
    instrument.powerOn();
    EXPECT_EQ(instrument.state().eventStatus, 0);
    EXPECT_TRUE(instrument.state().errors.empty());
    EXPECT_TRUE(instrument.log().empty());
}

TEST(ModelRanges, NarrowerRangeDropsALevelItCannotHold) {
    Instrument instrument;
    run(instrument, "SOUR:VOLT 5V\nSOUR:VOLT:RANG 10V");
    EXPECT_EQ(ask(instrument, "SOUR:VOLT?"), "+5.000000E+00");
    // The level falls to zero; it is not clipped to the 1 V that the new range could still
    // deliver.
    run(instrument, "SOUR:VOLT:RANG 1V");
    EXPECT_EQ(ask(instrument, "SOUR:VOLT?"), "+0.000000E+00");
    // Auto off keeps the range that auto had chosen.
    run(instrument, "SOUR:CURR 5MA\nSOUR:CURR:RANG:AUTO OFF\nSOUR:CURR 0.5MA");
    // 5 mA made auto choose the 10 mA range. With auto still on, 0.5 mA would have moved to the 1
    // mA range, so this answer shows that the range was frozen.
    EXPECT_EQ(ask(instrument, "SOUR:CURR:RANG?"), "+1.000000E-02");
    // Also covers the step above: dropping a level that no longer fits queues no error.
    EXPECT_EQ(ask(instrument, "SYST:ERR?"), "0,\"No error\"");
}

TEST(ModelFraming, LineFeedsAndEndSplitMessagesAndTheLogKeepsThemExactly) {
    Instrument instrument;
    // The text stops in the middle of a message. The first part runs at its line feed, and
    // "SYST:KL" waits for the next call to complete it.
    instrument.receive("SOUR:VOLT 1V\nSYST:KL", false);
    instrument.receive("OC ON\n", false);
    instrument.receive("\n", true);  // a text that brought its own line feed: an empty message
    instrument.receive("SOUR:VOLT?", false);
    EXPECT_FALSE(instrument.hasOutput());  // no end yet
    // An end without text is enough to execute what was held back.
    instrument.receive("", true);
    EXPECT_EQ(instrument.takeOutput(), "+1.000000E+00\r\n");
    // Line feeds are not part of the logged text. The line feed followed directly by the end
    // counts as one empty message, not two.
    std::vector<std::string> expected = {"SOUR:VOLT 1V", "SYST:KLOC ON", "", "SOUR:VOLT?"};
    EXPECT_EQ(instrument.log(), expected);
    instrument.clearLog();
    EXPECT_TRUE(instrument.log().empty());
}

TEST(ModelFraming, NewMessageDiscardsAnUnreadAnswerAndClearEmptiesQueues) {
    Instrument instrument("IDENT");
    instrument.execute("*IDN?");
    // A partial read: the rest of the answer stays queued, which gives the next message something
    // to discard.
    EXPECT_EQ(instrument.readOutput(3), "IDE");
    instrument.execute("SOUR:VOLT 1V");
    EXPECT_FALSE(instrument.hasOutput());
    instrument.execute("*IDN?");
    instrument.receive("SOUR:VO", false);
    instrument.deviceClear();
    EXPECT_FALSE(instrument.hasOutput());
    instrument.receive("LT?\n", true);  // the half message was dropped by the clear
    // "LT?" on its own is an unknown header and queues one error. Had "SOUR:VO" survived, the two
    // would have joined into a valid query and the queue would be empty.
    EXPECT_EQ(instrument.state().errors.size(), 1u);
    EXPECT_EQ(instrument.state().deviceClears, 1u);
}

TEST(ModelThreads, ConcurrentMessagesAreAllLogged) {
    Instrument instrument;
    std::vector<std::thread> threads;
    // The instrument is captured by reference because the threads share it, t by value because the
    // loop changes it while they run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&instrument, t] {
            // The line feed and the end arrive together and must count as one message, or the
            // total below would double.
            for (int i = 0; i < 200; ++i) instrument.receive("SOUR:VOLT " + std::to_string(t) + "V\n", true);
        });
    // Joined before the log is read, so that all messages are in and no thread outlives the local
    // instrument.
    for (std::thread &thread : threads) thread.join();
    // 4 threads with 200 messages each. Messages that were lost or split would change the count.
    EXPECT_EQ(instrument.log().size(), 800u);
    // Text mixed from two threads would most likely be refused, so an empty queue shows that the
    // messages stayed whole.
    EXPECT_TRUE(instrument.state().errors.empty());
}

// A numeric suffix is read as the number it is, however many digits it has:
// 4294967297 once wrapped round to 1 and set PROT1.
TEST(ModelHeaders, ASuffixPastTwoIsOutOfRangeHoweverLong) {
    // The third suffix is 2^64 + 1, which would wrap to 1 in 64 bits as 2^32 + 1 does in 32. The
    // last one is beyond 64 bits as well.
    for (const char *header : {"SOUR:VOLT:PROT3", "SOUR:VOLT:PROT4294967297", "SOUR:VOLT:PROT18446744073709551617",
                               "SOUR:CURR:PROT99999999999999999999"}) {
        // A new instrument for each header, so that the count of one error is not affected by the
        // header before.
        Instrument instrument;
        const InstrumentState before = instrument.state();
        instrument.execute(std::string(header) + " 5");
        ASSERT_EQ(instrument.state().errors.size(), 1u) << header;
        EXPECT_EQ(instrument.state().errors[0].code, -114) << header;
        // PROT1 is the limit that a wrapped suffix would hit, and 5 is a value it accepts, so a
        // wrong match would show here.
        EXPECT_EQ(instrument.state().voltageLimit1, before.voltageLimit1) << header;
        EXPECT_EQ(instrument.state().currentLimit1, before.currentLimit1) << header;
    }
    Instrument instrument;
    instrument.execute("SOUR:VOLT:PROT02 5");  // leading zeros: still 2
    EXPECT_EQ(instrument.state().voltageLimit2, 5.0);
    EXPECT_TRUE(instrument.state().errors.empty());
}

}  // namespace

