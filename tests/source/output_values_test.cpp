#include <cmath>
#include <string>
#include <vector>

#include "source_fixture.h"

namespace kt5241::testing {
namespace {

using Messages = std::vector<std::string>;

using OutputValuesTest = SourceTest;

// Both set functions share their checks; every rule is tried with each.
struct SetFunction {
    const char *name;
    int (*set)(int instrumentID, double value, int unit);
    // Valid unit codes run from 0 to unitCount - 1, so unitCount itself serves as the first
    // refused code.
    int unitCount;
};
const SetFunction kSetFunctions[] = {
    {"kt5241_set_volt_value", &kt5241_set_volt_value, 3},
    {"kt5241_set_curr_value", &kt5241_set_curr_value, 2},
};

// The return code names the first test that fails, in the order instrument ID (-1), unit (-2),
// value (-3). Calls with two bad arguments pin that order: ID 0 with a bad unit gives -1, and a
// NaN with a bad unit gives -2.
TEST_F(OutputValuesTest, RefusedArgumentsSendNothing) {
    for (const SetFunction &f : kSetFunctions) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.set(0, 1.0, 0), -1);
        EXPECT_EQ(f.set(11, 1.0, 0), -1);
        EXPECT_EQ(f.set(0, 1.0, f.unitCount), -1);
        EXPECT_EQ(f.set(1, 1.0, f.unitCount), -2);
        EXPECT_EQ(f.set(1, 1.0, -1), -2);
        // A value with no fixed-point text is the third test; any finite
        // value passes it, however large.
        EXPECT_EQ(f.set(1, std::nan(""), 0), -3);
        EXPECT_EQ(f.set(1, HUGE_VAL, 0), -3);
        EXPECT_EQ(f.set(1, -HUGE_VAL, 0), -3);
        EXPECT_EQ(f.set(1, std::nan(""), f.unitCount), -2);
        EXPECT_EQ(f.set(0, HUGE_VAL, 0), -1);
    }
    // Checked once after the loop, so a message sent by any refused call of either function would
    // show here.
    EXPECT_EQ(sent(), Messages{});
}

TEST_F(OutputValuesTest, ValueMessageCarriesFixedPointNumberAndUnit) {
    struct Case {
        int (*set)(int, double, int);
        double value;
        int unit;
        std::string message;
    };
    // The unit code only picks the suffix and the number is not converted: 1.5 keeps the digits
    // 1.500000 with UV, MV and V. Six decimals are kept, so 1e-9 goes out as 0.000000, while
    // -0.000001 is the smallest step that still shows.
    const Case cases[] = {
        {&kt5241_set_volt_value, 1.5, 0, "SOUR:VOLT 1.500000UV\n"},
        {&kt5241_set_volt_value, 1.5, 1, "SOUR:VOLT 1.500000MV\n"},
        {&kt5241_set_volt_value, 1.5, 2, "SOUR:VOLT 1.500000V\n"},
        {&kt5241_set_volt_value, -2.25, 2, "SOUR:VOLT -2.250000V\n"},
        {&kt5241_set_volt_value, 0.0, 2, "SOUR:VOLT 0.000000V\n"},
        // Never an exponent, however small or large.
        {&kt5241_set_volt_value, 1e-9, 1, "SOUR:VOLT 0.000000MV\n"},
        {&kt5241_set_volt_value, 1e12, 2, "SOUR:VOLT 1000000000000.000000V\n"},
        {&kt5241_set_curr_value, 250.0, 0, "SOUR:CURR 250.000000UA\n"},
        {&kt5241_set_curr_value, 12.5, 1, "SOUR:CURR 12.500000MA\n"},
        {&kt5241_set_curr_value, -0.000001, 1, "SOUR:CURR -0.000001MA\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const size_t before = sent().size();
        // Answers the "*ESR?" that follows the value message; without it the call would end in a
        // read error.
        gpib.queue_answer("0\n");
        EXPECT_EQ(c.set(instrument, c.value, c.unit), 0);
        EXPECT_EQ(sent_since(before),
                  (Messages{c.message, "*ESR?\n"}));
    }
}

TEST_F(OutputValuesTest, AValueMessageTooLongIsRefusedWhole) {
    // 1e82 has 82 digits: with "V" the message is exactly 100 characters.
    gpib.queue_answer("0\n");
    EXPECT_EQ(kt5241_set_volt_value(instrument, 1e82, 2), 0);
    ASSERT_EQ(sent().size(), 2u);
    // 10 characters of "SOUR:VOLT ", 82 digits, 7 for ".000000" and 1 for "V" make 100; the line
    // feed is the 101st. The first digit is 9 because the double nearest to 1e82 lies just below
    // it.
    EXPECT_EQ(sent()[0].size(), 101u);
    EXPECT_EQ(sent()[0].substr(0, 11), "SOUR:VOLT 9");
    EXPECT_EQ(sent()[0].substr(92), ".000000V\n");

    // The same number with "MV" needs one character more, 101 before the line feed, and so is just
    // over the limit.
    EXPECT_EQ(kt5241_set_volt_value(instrument, 1e82, 1), kt5241_ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(kt5241_set_volt_value(instrument, 1e300, 2), kt5241_ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(kt5241_set_curr_value(instrument, -1e300, 0), kt5241_ERR_MESSAGE_TOO_LONG);
    // Still the two messages of the accepted call: a refused value sends neither a shortened
    // message nor a status query.
    EXPECT_EQ(sent().size(), 2u);
}

// The status is read as a sum of bits. Bit 8 alone leads to the condition query, bits 8 and 16
// together (24, 255) give the execution error at once, and without bit 8 the result is 0. In the
// condition, bit 1 means voltage and is tested before bit 2 for current, so 3 reports voltage and
// 6 (4 + 2) reports current.
TEST_F(OutputValuesTest, ExecutionStatusDecidesTheResult) {
    struct Case {
        std::string events;
        std::string condition;  // empty: not asked for
        int expected;
    };
    const Case cases[] = {
        {"0\n", "", 0},
        {"16\n", "", 0},  // execution error without device-dependent error: not examined
        {"32\n", "", 0},
        {"24\n", "", kt5241_ERR_EXECUTION},
        {"255\n", "", kt5241_ERR_EXECUTION},
        {"8\n", "0\n", 0},
        {"8\n", "1\n", kt5241_ERR_VOLTAGE},
        {"8\n", "2\n", kt5241_ERR_CURRENT},
        {"8\n", "3\n", kt5241_ERR_VOLTAGE},
        {"8\n", "4\n", 0},
        {"8\n", "6\n", kt5241_ERR_CURRENT},
        {"40\n", "2\n", kt5241_ERR_CURRENT},
        {"+8\n", "+1\n", kt5241_ERR_VOLTAGE},
        // An unreadable status is no success.
        {"ERR\n", "", kt5241_ERR_NO_NUMBER},
        {"\n", "", kt5241_ERR_NO_NUMBER},
        {"8\n", "none\n", kt5241_ERR_NO_NUMBER},
    };
    for (const SetFunction &f : kSetFunctions) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << f.name << " events " << c.events << " condition "
                                            << c.condition);
            const size_t before = sent().size();
            gpib.queue_answer(c.events);
            // Queued only where the query is expected, so an answer is never left over for the
            // next case.
            if (!c.condition.empty()) gpib.queue_answer(c.condition);
            // Unit 1 is valid for both functions, which lets them share the cases.
            EXPECT_EQ(f.set(instrument, 1.0, 1), c.expected);
            // The + 1 skips the value message itself and leaves only the status queries.
            const Messages after = sent_since(before + 1);
            EXPECT_EQ(after, c.condition.empty() ? Messages{"*ESR?\n"}
                                                 : (Messages{"*ESR?\n", "STAT:QUES:COND?\n"}));
        }
    }
}

TEST_F(OutputValuesTest, FailedTransfersAreReported) {
    for (const SetFunction &f : kSetFunctions) {
        SCOPED_TRACE(f.name);
        // The value write fails: no status query.
        size_t before = sent().size();
        gpib.fail_next("ibwrt");
        EXPECT_EQ(f.set(instrument, 1.0, 1), kt5241_ERR_WRITE);
        // A failed write is still recorded as an attempt, so the count is 1 here and would be 2 if
        // a status query followed.
        EXPECT_EQ(sent().size() - before, 1u);

        // The value went out, its status does not come back.
        before = sent().size();
        // No answer is queued, so the read after "*ESR?" fails.
        EXPECT_EQ(f.set(instrument, 1.0, 1), kt5241_ERR_READ);
        EXPECT_EQ(sent().size() - before, 2u);

        // "*ESR?" cannot be written.
        before = sent().size();
        fail_write_number(2);
        EXPECT_EQ(f.set(instrument, 1.0, 1), kt5241_ERR_WRITE);
        EXPECT_EQ(sent().size() - before, 2u);

        // The questionable condition does not come back.
        gpib.queue_answer("8\n");
        EXPECT_EQ(f.set(instrument, 1.0, 1), kt5241_ERR_READ);
    }
}

// Voltage is returned as the instrument reports it, while current is multiplied by 1000: an answer
// of 0.0125 reads back as 12.5.
TEST_F(OutputValuesTest, ReadBackScalesOnlyTheCurrent) {
    struct Case {
        int (*get)(int, double *);
        std::string answer;
        double expected;
        std::string query;
    };
    const Case cases[] = {
        {&kt5241_get_volt_value, "2.5\n", 2.5, "SOUR:VOLT?\n"},
        {&kt5241_get_volt_value, "-1.0E-03\n", -0.001, "SOUR:VOLT?\n"},
        {&kt5241_get_curr_value, "0.0125\n", 12.5, "SOUR:CURR?\n"},
        {&kt5241_get_curr_value, "5E-2\n", 50.0, "SOUR:CURR?\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        const size_t before = sent().size();
        gpib.queue_answer(c.answer);
        double got = -99.0;
        EXPECT_EQ(c.get(instrument, &got), 0);
        EXPECT_DOUBLE_EQ(got, c.expected);
        EXPECT_EQ(sent_since(before),
                  Messages{c.query});
    }
}

TEST_F(OutputValuesTest, ReadBackFailuresLeaveTheOutputAlone) {
    for (auto get : {&kt5241_get_volt_value, &kt5241_get_curr_value}) {
        double got = -99.0;
        gpib.queue_answer("OVER\n");
        EXPECT_EQ(get(instrument, &got), kt5241_ERR_NO_NUMBER);
        gpib.queue_answer("\n");
        EXPECT_EQ(get(instrument, &got), kt5241_ERR_NO_NUMBER);
        // A cut answer: its first part reads as 1.5, the whole may not.
        gpib.queue_answer("1.5" + std::string(120, '0') + "E-3\n");
        EXPECT_EQ(get(instrument, &got), kt5241_ERR_ANSWER_CUT);
        EXPECT_EQ(get(instrument, &got), kt5241_ERR_READ);
        gpib.fail_next("ibwrt");
        EXPECT_EQ(get(instrument, &got), kt5241_ERR_WRITE);
        EXPECT_EQ(got, -99.0);

        const size_t before = sent().size();
        EXPECT_EQ(get(instrument, nullptr), kt5241_ERR_NULL_POINTER);
        EXPECT_EQ(get(0, &got), -1);
        EXPECT_EQ(get(11, nullptr), -1);
        EXPECT_EQ(sent().size(), before);
    }
}

// ---- serial line ----------------------------------------------------------

constexpr char kNak = 21, kEot = 4;

using SerialOutputValuesTest = SourceTest;

// Over the serial line too: no number from an answer longer than the 97
// characters delivered, and the query after it gets its own answer.
TEST_F(SerialOutputValuesTest, ReadBackTakesNoNumberFromACutAnswer) {
    const int id = open_serial();
    ASSERT_GT(id, 0);
    double got = -99.0;
    pollAnswers = {"1.5" + std::string(120, '0') + "E-3\r\n", "2.5\r\n"};
    EXPECT_EQ(kt5241_get_volt_value(id, &got), kt5241_ERR_ANSWER_CUT);
    EXPECT_EQ(got, -99.0);
    EXPECT_EQ(kt5241_get_volt_value(id, &got), 0);
    EXPECT_EQ(got, 2.5);
}

TEST_F(SerialOutputValuesTest, AcceptedSelectNeedsNoStatusCheck) {
    const int id = open_serial();
    ASSERT_GT(id, 0);
    for (const SetFunction &f : kSetFunctions) {
        SCOPED_TRACE(f.name);
        serialTexts.clear();
        EXPECT_EQ(f.set(id, 2.0, 1), 0);
        // A single text means the value message alone; unlike over GPIB, no "*ESR?" follows an
        // accepted one.
        EXPECT_EQ(serialTexts.size(), 1u);
    }
}

TEST_F(SerialOutputValuesTest, RepetitionLimitLeadsToTheStatusCheck) {
    const int id = open_serial();
    ASSERT_GT(id, 0);
    struct Case {
        std::string events, condition;  // condition empty: not asked for
        int expected;
    };
    // The instrument never took the value: a clean status leaves the 300,
    // an error it reports takes its place.
    const Case cases[] = {
        {"0\r\n", "", kt5241_ERR_RETRY_LIMIT},
        {"16\r\n", "", kt5241_ERR_RETRY_LIMIT},
        {"24\r\n", "", kt5241_ERR_EXECUTION},
        {"8\r\n", "1\r\n", kt5241_ERR_VOLTAGE},
        {"8\r\n", "2\r\n", kt5241_ERR_CURRENT},
        {"8\r\n", "0\r\n", kt5241_ERR_RETRY_LIMIT},
        {"8\r\n", "4\r\n", kt5241_ERR_RETRY_LIMIT},
    };
    for (const SetFunction &f : kSetFunctions) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << f.name << " events " << c.events);
            serialTexts.clear();
            selectReplies.assign(6, kNak);  // the first frame and five repetitions
            pollAnswers = {c.events};
            if (!c.condition.empty()) pollAnswers.push_back(c.condition);
            EXPECT_EQ(f.set(id, 2.0, 1), c.expected);
            ASSERT_GE(serialTexts.size(), 7u);
            const Messages checks(serialTexts.begin() + 6, serialTexts.end());
            EXPECT_EQ(checks, c.condition.empty() ? Messages{"*ESR?\n"}
                                                  : (Messages{"*ESR?\n", "STAT:QUES:COND?\n"}));
        }
    }
}

// The bound on stray replies is no refusal by the instrument: a clean
// status check afterwards must not turn the unknown outcome into success.
TEST_F(SerialOutputValuesTest, StrayRepliesThatEndTheSelectLeaveTheOutcomeUnknown) {
    const int id = open_serial();
    ASSERT_GT(id, 0);
    for (const SetFunction &f : kSetFunctions) {
        SCOPED_TRACE(f.name);
        serialTexts.clear();
        // 17 stray replies; an instrument that would then acknowledge the
        // check and report no error.
        selectReplies.assign(kt5241_SERIAL_MAX_JUNK_REPLIES + 1, '\x02');
        pollAnswers = {"0\r\n"};
        EXPECT_EQ(f.set(id, 2.0, 1), kt5241_ERR_READ);
        // One text per stray reply, so none of them is the status query.
        EXPECT_EQ(serialTexts.size(), kt5241_SERIAL_MAX_JUNK_REPLIES + 1u);
        for (const std::string &text : serialTexts) EXPECT_NE(text, "*ESR?\n");
        // The scripted "0" was never asked for; clearing both scripts keeps leftovers from the
        // next function's pass.
        selectReplies.clear();
        pollAnswers.clear();
    }
}

TEST_F(SerialOutputValuesTest, OtherSelectFailuresAreReturnedWithoutCheck) {
    const int id = open_serial();
    ASSERT_GT(id, 0);
    for (const SetFunction &f : kSetFunctions) {
        SCOPED_TRACE(f.name);
        serialTexts.clear();
        selectReplies = {kEot};
        EXPECT_EQ(f.set(id, 2.0, 1), kt5241_ERR_EOT);
        EXPECT_EQ(serialTexts.size(), 1u);

        port.fail_next_write();
        EXPECT_EQ(f.set(id, 2.0, 1), kt5241_ERR_WRITE);
        EXPECT_EQ(serialTexts.size(), 1u);

        // The check's own query ends with EOT, or its answer holds no
        // number: nothing is known beyond the refusal, which stays.
        selectReplies.assign(6, kNak);
        selectReplies.push_back(kEot);
        EXPECT_EQ(f.set(id, 2.0, 1), kt5241_ERR_RETRY_LIMIT);
        EXPECT_EQ(serialTexts.back(), "*ESR?\n");
        selectReplies.assign(6, kNak);
        pollAnswers = {"none\r\n"};
        EXPECT_EQ(f.set(id, 2.0, 1), kt5241_ERR_RETRY_LIMIT);
        EXPECT_EQ(serialTexts.back(), "*ESR?\n");
        selectReplies.clear();
    }
}

}  // namespace
}  // namespace kt5241::testing
