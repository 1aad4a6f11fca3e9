/*
 * Checks how the driver's voltage and current source settings turn into GPIB messages and how the
 * instrument's answers are decoded when the settings are read back. The set tests walk tables of
 * arguments and compare the return code and the messages logged by the fake GPIB library. The
 * read-back tests queue scripted answers in the order the driver asks for them, call the get
 * function and compare its outputs. Log and answer queue last for a whole test, so a table case
 * must queue exactly the answers it consumes; a leftover one would be read by the next case.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "source_fixture.h"

namespace kt5241::testing {
namespace {

using Messages = std::vector<std::string>;

// NaN compares false with every number, so a limit test that merely looks for values outside the
// bounds would let it through; the tables below require a refusal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// This limit is accepted and sent as 0.100000, while the double 0.1, which is slightly smaller, is
// refused.
constexpr double kLimitLow = 0.10000000149011612;  // the float 0.1f widened

// The text of `value` with every digit a double needs, as an instrument
// would answer it.
std::string answer_of(double value) {
    // Sign, 17 digits, point, exponent, line feed and terminator come to 26 characters at most, so
    // no double is cut short.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g\n", value);
    return text;
}
// Gives the next double above the argument, which lets a table probe both sides of a threshold
// without a gap.
double just_above(double value) { return std::nextafter(value, kInf); }

using VoltConfigTest = SourceTest;
using CurrConfigTest = SourceTest;

// The expected codes fix the order of the tests: instrument (-1), range (-2), sense (-3), limit
// (-4). The upper limit depends on the range: it is 200 for range 0 but 20 for range 5, where even
// 100 is refused.
TEST_F(VoltConfigTest, RefusedArgumentsGiveTheCodeOfTheFirstFailingTestAndSendNothing) {
    struct Case {
        int id, range;
        double limit;
        int sense, expected;
    };
    const Case cases[] = {
        {0, 0, 1.0, 0, -1},
        {11, 0, 1.0, 0, -1},
        {1, -1, 1.0, 0, -2},
        {1, 6, 1.0, 0, -2},
        {1, 0, 1.0, -1, -3},
        {1, 0, 1.0, 2, -3},
        {1, 0, 0.1, 0, -4},
        {1, 0, 0.0, 0, -4},
        {1, 0, -1.0, 0, -4},
        {1, 0, std::nextafter(200.0, kInf), 0, -4},
        {1, 5, 200.0, 0, -4},
        {1, 5, std::nextafter(20.0, kInf), 0, -4},
        {1, 0, kNaN, 0, -4},
        {1, 0, kInf, 0, -4},
        // Several bad arguments: the first failing test decides, and the
        // sense is tested before the limit.
        {0, 6, 500.0, 2, -1},
        {1, 6, 1.0, 2, -2},
        {1, 0, 500.0, 2, -3},
        {1, 5, 100.0, 1, -4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "id " << c.id << " range " << c.range << " limit "
                                        << c.limit << " sense " << c.sense);
        EXPECT_EQ(kt5241_set_volt_config(c.id, c.range, c.limit, c.sense), c.expected);
    }
    // The log is compared once after the loop, so a message sent by any of the cases fails here.
    EXPECT_EQ(sent(), Messages{});
}

// The limit goes out first, in milliamperes with six decimals. Range 0 switches automatic ranging
// on and 1 to 5 name a fixed range; sense 0 becomes INT and 1 becomes EXT. The limits 200 with
// range 4 and 20 with range 5 show that the upper bounds themselves are accepted.
TEST_F(VoltConfigTest, SendsLimitThenRangeThenSense) {
    struct Case {
        int range;
        double limit;
        int sense;
        Messages expected;
    };
    const Case cases[] = {
        {0, kLimitLow, 0,
         {"SOUR:CURR:PROT1 0.100000MA\n", "SOUR:VOLT:RANG:AUTO ON\n", "SOUR:VOLT:ALC:SOUR INT\n"}},
        {1, 50.0, 1,
         {"SOUR:CURR:PROT1 50.000000MA\n", "SOUR:VOLT:RANG 10MV\n", "SOUR:VOLT:ALC:SOUR EXT\n"}},
        {2, 12.345678, 0,
         {"SOUR:CURR:PROT1 12.345678MA\n", "SOUR:VOLT:RANG 100MV\n", "SOUR:VOLT:ALC:SOUR INT\n"}},
        {3, 1.0, 0,
         {"SOUR:CURR:PROT1 1.000000MA\n", "SOUR:VOLT:RANG 1V\n", "SOUR:VOLT:ALC:SOUR INT\n"}},
        {4, 200.0, 1,
         {"SOUR:CURR:PROT1 200.000000MA\n", "SOUR:VOLT:RANG 10V\n", "SOUR:VOLT:ALC:SOUR EXT\n"}},
        // The 100 V range carries its limit in the second protection command.
        {5, 20.0, 1,
         {"SOUR:CURR:PROT2 20.000000MA\n", "SOUR:VOLT:RANG 100V\n", "SOUR:VOLT:ALC:SOUR EXT\n"}},
        {5, kLimitLow, 0,
         {"SOUR:CURR:PROT2 0.100000MA\n", "SOUR:VOLT:RANG 100V\n", "SOUR:VOLT:ALC:SOUR INT\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "range " << c.range << " limit " << c.limit);
        // The log grows through the loop. At three messages a case, the second case starts at 3
        // and sent_since(3) returns just its own messages.
        const size_t before = sent().size();
        ASSERT_EQ(kt5241_set_volt_config(instrument, c.range, c.limit, c.sense), 0);
        EXPECT_EQ(sent_since(before),
                  c.expected);
    }
}

TEST_F(VoltConfigTest, AFailedSendEndsTheSequence) {
    // The three rounds fail the limit, the range and the sense message in turn.
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(::testing::Message() << "failing write " << failing);
        const size_t before = sent().size();
        fail_write_number(failing);
        EXPECT_EQ(kt5241_set_volt_config(instrument, 4, 10.0, 0), kt5241_ERR_WRITE);
        // A failed write is logged too, so the growth equals the position of the failing write.
        // With failing at 2, the limit passes, the range fails and the sense message is not tried,
        // which gives 2.
        EXPECT_EQ(sent().size() - before, static_cast<size_t>(failing));
    }
}

// There is no sense argument here, so the limit has code -3. Ranges 0 to 2 take up to 180 and
// range 3 up to 20, which is why 180 is refused with range 3.
TEST_F(CurrConfigTest, RefusedArgumentsGiveTheCodeOfTheFirstFailingTestAndSendNothing) {
    struct Case {
        int id, range;
        double limit;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 1.0, -1},
        {11, 0, 1.0, -1},
        {1, -1, 1.0, -2},
        {1, 4, 1.0, -2},
        {1, 0, 0.1, -3},
        {1, 0, -5.0, -3},
        {1, 2, std::nextafter(180.0, kInf), -3},
        {1, 3, 180.0, -3},
        {1, 3, std::nextafter(20.0, kInf), -3},
        {1, 0, kNaN, -3},
        {1, 0, -kInf, -3},
        {0, 4, 500.0, -1},
        {1, 4, 500.0, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "id " << c.id << " range " << c.range << " limit "
                                        << c.limit);
        EXPECT_EQ(kt5241_set_curr_config(c.id, c.range, c.limit), c.expected);
    }
    EXPECT_EQ(sent(), Messages{});
}

// The limit is in volts and again precedes the range. The lowest limit, 180 and 20 are accepted,
// so the bounds are inclusive.
TEST_F(CurrConfigTest, SendsLimitThenRange) {
    struct Case {
        int range;
        double limit;
        Messages expected;
    };
    const Case cases[] = {
        {0, kLimitLow, {"SOUR:VOLT:PROT1 0.100000V\n", "SOUR:CURR:RANG:AUTO ON\n"}},
        {1, 180.0, {"SOUR:VOLT:PROT1 180.000000V\n", "SOUR:CURR:RANG 1MA\n"}},
        {2, 12.5, {"SOUR:VOLT:PROT1 12.500000V\n", "SOUR:CURR:RANG 10MA\n"}},
        // The 100 mA range carries its limit in the second protection command.
        {3, 20.0, {"SOUR:VOLT:PROT2 20.000000V\n", "SOUR:CURR:RANG 100MA\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "range " << c.range << " limit " << c.limit);
        const size_t before = sent().size();
        ASSERT_EQ(kt5241_set_curr_config(instrument, c.range, c.limit), 0);
        EXPECT_EQ(sent_since(before),
                  c.expected);
    }
}

TEST_F(CurrConfigTest, AFailedLimitSendLeavesTheRangeUnsent) {
    gpib.fail_next("ibwrt");
    // The one logged message is the failed limit write; a second would mean that the range was
    // sent in spite of the error.
    EXPECT_EQ(kt5241_set_curr_config(instrument, 1, 5.0), kt5241_ERR_WRITE);
    EXPECT_EQ(sent().size(), 1u);
}

// ---- read-back ------------------------------------------------------------

struct VoltConfig {
    // The starting values are ones that no decode in these tests produces: ranges run from 0 to 5
    // and sense from -1 to 1. An output that still holds its starting value was therefore not
    // written.
    int range = 99;
    double limitmA = -7.5;
    int sense = 42;
};

int get_volt_config(int id, VoltConfig &out) {
    return kt5241_get_volt_config(id, &out.range, &out.limitmA, &out.sense);
}

// Answering 0 to the automatic-range query makes the driver ask for the range too, so four answers
// are queued. The range answer of 10 V decodes to 4, and the limit arrives in amperes but is
// returned in milliamperes: 0.05 becomes 50.
TEST_F(VoltConfigTest, ReadBackQueriesRangeLimitAndSense) {
    gpib.queue_answer("0\n");
    gpib.queue_answer("1.0E+01\n");
    gpib.queue_answer("5.0E-02\n");
    gpib.queue_answer("EXT\n");
    VoltConfig got;
    EXPECT_EQ(get_volt_config(instrument, got), 0);
    EXPECT_EQ(got.range, 4);
    EXPECT_DOUBLE_EQ(got.limitmA, 50.0);
    EXPECT_EQ(got.sense, 1);
    EXPECT_EQ(sent(), (Messages{"SOUR:VOLT:RANG:AUTO?\n", "SOUR:VOLT:RANG?\n",
                                "SOUR:CURR:PROT1?\n", "SOUR:VOLT:ALC:SOUR?\n"}));
}

// The answer is compared as a number, so "+1" means automatic just like "1", while 2 is treated
// like 0 and leads to the range query.
TEST_F(VoltConfigTest, AutomaticRangeAnswerOfOneSkipsTheRangeQuery) {
    struct Case {
        std::string autoAnswer;
        bool rangeQueried;
    };
    const Case cases[] = {{"1\n", false}, {"+1\n", false}, {"0\n", true}, {"2\n", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.autoAnswer);
        const size_t before = sent().size();
        gpib.queue_answer(c.autoAnswer);
        // Queued only when it will be asked for; otherwise the limit query would read it and the
        // remaining answers would shift by one.
        if (c.rangeQueried) gpib.queue_answer("1\n");
        gpib.queue_answer("0.01\n");
        gpib.queue_answer("INT\n");
        VoltConfig got;
        ASSERT_EQ(get_volt_config(instrument, got), 0);
        // The queued answer 1 means 1 V, which is range 3. Automatic ranging is reported as 0.
        EXPECT_EQ(got.range, c.rangeQueried ? 3 : 0);
        const Messages after = sent_since(before);
        const Messages expected =
            c.rangeQueried ? Messages{"SOUR:VOLT:RANG:AUTO?\n", "SOUR:VOLT:RANG?\n",
                                      "SOUR:CURR:PROT1?\n", "SOUR:VOLT:ALC:SOUR?\n"}
                           : Messages{"SOUR:VOLT:RANG:AUTO?\n", "SOUR:CURR:PROT1?\n",
                                      "SOUR:VOLT:ALC:SOUR?\n"};
        EXPECT_EQ(after, expected);
    }
}

// Ranges 1 to 4 each include their upper threshold: 0.019999999552965164 gives 1 and the next
// double gives 2. The nominal texts follow from that: 0.02 lies just above its threshold and gives
// 2, while 0.2 lies just below 0.20000000298023224 and gives 2 as well. The sign is kept, so -10
// falls below the first threshold and gives 1; whatever exceeds 20 gives 5.
TEST_F(VoltConfigTest, RangeAnswerDecodesToTheRangeThatHoldsIt) {
    struct Case {
        std::string answer;
        int range;
    };
    const Case cases[] = {
        // Full-scale values.
        {"0.01\n", 1}, {"0.1\n", 2}, {"1\n", 3}, {"10\n", 4}, {"100\n", 5},
        {"1.0E-02\n", 1}, {"+1.00000E+02\n", 5},
        // Nominal thresholds: 0.02 and 0.2 lie above the widened floats.
        {"0.02\n", 2}, {"0.2\n", 2}, {"2\n", 3}, {"20\n", 4},
        // The exact thresholds and the next double above each.
        {answer_of(0.019999999552965164), 1}, {answer_of(just_above(0.019999999552965164)), 2},
        {answer_of(0.20000000298023224), 2}, {answer_of(just_above(0.20000000298023224)), 3},
        {answer_of(just_above(2.0)), 4}, {answer_of(just_above(20.0)), 5},
        {"0\n", 1}, {"-10\n", 1}, {"1E+30\n", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // The automatic-range query lands at this index and the range query at the next, so the
        // limit query checked below is at before + 2.
        const size_t before = sent().size();
        gpib.queue_answer("0\n");
        gpib.queue_answer(c.answer);
        gpib.queue_answer("0.001\n");
        gpib.queue_answer("INT\n");
        VoltConfig got;
        ASSERT_EQ(get_volt_config(instrument, got), 0);
        EXPECT_EQ(got.range, c.range);
        // The limit query follows the pairing of the set function.
        EXPECT_EQ(sent()[before + 2], c.range == 5 ? "SOUR:CURR:PROT2?\n" : "SOUR:CURR:PROT1?\n");
    }
}

// The comparison is case-sensitive and starts at the first character: INTERNAL counts as INT, but
// "int", " INT" and "IN" give -1. An unknown word is reported through the output alone; the call
// still returns 0.
TEST_F(VoltConfigTest, SenseAnswerComparesItsFirstThreeCharacters) {
    struct Case {
        std::string answer;
        int sense;
    };
    const Case cases[] = {
        {"INT\n", 0}, {"EXT\n", 1},  {"INTERNAL\n", 0}, {"EXTERNAL\n", 1}, {"int\n", -1},
        {"Ext\n", -1}, {"IN\n", -1}, {" INT\n", -1},    {"\n", -1},        {"0\n", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // Automatic ranging skips the range query, so three answers complete the call.
        gpib.queue_answer("1\n");
        gpib.queue_answer("0.001\n");
        gpib.queue_answer(c.answer);
        VoltConfig got;
        EXPECT_EQ(get_volt_config(instrument, got), 0);
        EXPECT_EQ(got.sense, c.sense);
    }
}

// Outputs are written as their answers are decoded, so a failure leaves the earlier ones new and
// the later ones unchanged. After the answers 0 and 10 the range is 4, then the limit query finds
// no answer and the limit keeps -7.5.
TEST_F(VoltConfigTest, OutputsDecodedBeforeAFailureKeepTheirValues) {
    const VoltConfig untouched;
    struct Case {
        const char *what;
        std::vector<std::string> answers;  // the query after them reads nothing: 231
        int expected;
        int range;
        double limitmA;
    };
    const Case cases[] = {
        {"automatic range not answered", {}, kt5241_ERR_READ, untouched.range, untouched.limitmA},
        {"automatic range without a number", {"ON\n"}, kt5241_ERR_NO_NUMBER, untouched.range,
         untouched.limitmA},
        {"range not answered", {"0\n"}, kt5241_ERR_READ, untouched.range, untouched.limitmA},
        {"range without a number", {"0\n", "MAX\n"}, kt5241_ERR_NO_NUMBER, untouched.range,
         untouched.limitmA},
        {"limit not answered", {"0\n", "10\n"}, kt5241_ERR_READ, 4, untouched.limitmA},
        {"limit without a number", {"1\n", "\n"}, kt5241_ERR_NO_NUMBER, 0, untouched.limitmA},
        {"sense not answered", {"0\n", "10\n", "0.05\n"}, kt5241_ERR_READ, 4, 50.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The queue is empty again after each case, because the call fails either on the last
        // queued answer or on the query after it.
        for (const std::string &answer : c.answers) gpib.queue_answer(answer);
        VoltConfig got;
        EXPECT_EQ(get_volt_config(instrument, got), c.expected);
        EXPECT_EQ(got.range, c.range);
        // Allows a few units in the last place, since scaling 0.05 to 50 may round.
        EXPECT_DOUBLE_EQ(got.limitmA, c.limitmA);
        EXPECT_EQ(got.sense, untouched.sense);
    }
}

// The instrument ID is tested before the pointers, so ID 0 with three null outputs gives -1 and
// not the null pointer code.
TEST_F(VoltConfigTest, ReadBackRefusesNullOutputsAfterTheRangeTestAndSendsNothing) {
    int range = 0, sense = 0;
    double limit = 0.0;
    EXPECT_EQ(kt5241_get_volt_config(instrument, nullptr, &limit, &sense), kt5241_ERR_NULL_POINTER);
    EXPECT_EQ(kt5241_get_volt_config(instrument, &range, nullptr, &sense), kt5241_ERR_NULL_POINTER);
    EXPECT_EQ(kt5241_get_volt_config(instrument, &range, &limit, nullptr), kt5241_ERR_NULL_POINTER);
    EXPECT_EQ(kt5241_get_volt_config(0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(kt5241_get_volt_config(11, &range, &limit, &sense), -1);
    EXPECT_EQ(sent(), Messages{});
}

// Starts from values that no decode here produces, like VoltConfig, so an unwritten output can be
// recognised. The limit is in volts.
struct CurrConfig {
    int range = 99;
    double limitV = -7.5;
};

int get_curr_config(int id, CurrConfig &out) {
    return kt5241_get_curr_config(id, &out.range, &out.limitV);
}

// The range answer of 0.001 A decodes to 1. The limit 12.5 comes back as answered, without the
// factor of 1000 that the voltage function applies.
TEST_F(CurrConfigTest, ReadBackQueriesRangeAndLimitUnscaled) {
    gpib.queue_answer("0\n");
    gpib.queue_answer("1.0E-03\n");
    gpib.queue_answer("12.5\n");
    CurrConfig got;
    EXPECT_EQ(get_curr_config(instrument, got), 0);
    EXPECT_EQ(got.range, 1);
    EXPECT_DOUBLE_EQ(got.limitV, 12.5);
    EXPECT_EQ(sent(),
              (Messages{"SOUR:CURR:RANG:AUTO?\n", "SOUR:CURR:RANG?\n", "SOUR:VOLT:PROT1?\n"}));
}

// Two answers complete the call; the 180 is read as the limit because no range query comes between
// them.
TEST_F(CurrConfigTest, AutomaticRangeAnswerOfOneSkipsTheRangeQuery) {
    gpib.queue_answer("1\n");
    gpib.queue_answer("180\n");
    CurrConfig got;
    EXPECT_EQ(get_curr_config(instrument, got), 0);
    EXPECT_EQ(got.range, 0);
    EXPECT_DOUBLE_EQ(got.limitV, 180.0);
    EXPECT_EQ(sent(), (Messages{"SOUR:CURR:RANG:AUTO?\n", "SOUR:VOLT:PROT1?\n"}));
}

TEST_F(CurrConfigTest, RangeAnswerDecodesToTheRangeThatHoldsIt) {
    struct Case {
        std::string answer;
        int range;
    };
    const Case cases[] = {
        {"0.001\n", 1}, {"0.01\n", 2}, {"0.1\n", 3}, {"1.0E-01\n", 3},
        // 0.002 lies below its widened float, 0.02 above.
        {"0.002\n", 1}, {"0.02\n", 3},
        {answer_of(0.0020000000949949026), 1}, {answer_of(just_above(0.0020000000949949026)), 2},
        {answer_of(0.019999999552965164), 2}, {answer_of(just_above(0.019999999552965164)), 3},
        {"0\n", 1}, {"-0.1\n", 1}, {"5\n", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        const size_t before = sent().size();
        gpib.queue_answer("0\n");
        gpib.queue_answer(c.answer);
        gpib.queue_answer("10\n");
        CurrConfig got;
        ASSERT_EQ(get_curr_config(instrument, got), 0);
        EXPECT_EQ(got.range, c.range);
        // Range 3 is read through PROT2, the same command the set function uses for its limit.
        EXPECT_EQ(sent()[before + 2], c.range == 3 ? "SOUR:VOLT:PROT2?\n" : "SOUR:VOLT:PROT1?\n");
    }
}

TEST_F(CurrConfigTest, OutputsDecodedBeforeAFailureKeepTheirValues) {
    const CurrConfig untouched;
    struct Case {
        const char *what;
        std::vector<std::string> answers;
        int expected;
        // True where the range answer 0.1 was decoded, which gives range 3. The limit fails at the
        // latest in these cases, so it is expected unchanged throughout the table.
        bool rangeWritten;
    };
    const Case cases[] = {
        {"automatic range not answered", {}, kt5241_ERR_READ, false},
        {"automatic range without a number", {"OFF\n"}, kt5241_ERR_NO_NUMBER, false},
        {"range not answered", {"0\n"}, kt5241_ERR_READ, false},
        {"range without a number", {"0\n", "A\n"}, kt5241_ERR_NO_NUMBER, false},
        {"limit not answered", {"0\n", "0.1\n"}, kt5241_ERR_READ, true},
        {"limit without a number", {"0\n", "0.1\n", "V\n"}, kt5241_ERR_NO_NUMBER, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &answer : c.answers) gpib.queue_answer(answer);
        CurrConfig got;
        EXPECT_EQ(get_curr_config(instrument, got), c.expected);
        EXPECT_EQ(got.range, c.rangeWritten ? 3 : untouched.range);
        EXPECT_EQ(got.limitV, untouched.limitV);
    }
}

// As with the voltage function, an ID out of range outranks null outputs: the last call passes
// both and expects -1.
TEST_F(CurrConfigTest, ReadBackRefusesNullOutputsAfterTheRangeTestAndSendsNothing) {
    int range = 0;
    double limit = 0.0;
    EXPECT_EQ(kt5241_get_curr_config(instrument, nullptr, &limit), kt5241_ERR_NULL_POINTER);
    EXPECT_EQ(kt5241_get_curr_config(instrument, &range, nullptr), kt5241_ERR_NULL_POINTER);
    EXPECT_EQ(kt5241_get_curr_config(0, nullptr, nullptr), -1);
    EXPECT_EQ(sent(), Messages{});
}

}  // namespace
}  // namespace kt5241::testing
