// The client's reading of quantities and limits, the unit a value goes
// out in, and its display of values.
#include <gtest/gtest.h>

#include <cstdio>

#include <kt5241/client/units.h>
#include <kt5241/client/vocabulary.h>

namespace kt5241::client {
namespace {

// Writes a value with six decimals, as the driver's "%f" does. The buffer is ample: the longest
// finite double needs a sign, 309 digits, a point and six decimals.
std::string percentF(double value) {
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// One quantity as a user types it, with the unit and digits that must reach the driver.
struct ValueCase {
    const char *text;
    Dimension dimension;
    const char *unit;  // the driver unit chosen
    const char *sent;  // the number as the driver's "%f" writes it
};

class DriverValueTest : public ::testing::TestWithParam<ValueCase> {};

// Follows a value through both steps: parseQuantity reads the text into a value and the power of
// its prefix, then chooseUnit picks a driver unit and yields the number both as text and as a
// double.
TEST_P(DriverValueTest, ChoosesAUnitThatCarriesTheValueExactly) {
    const ValueCase &c = GetParam();
    QuantityResult q = parseQuantity(c.text, c.dimension);
    // Must stop the test on failure, since the next statement dereferences the optional.
    ASSERT_TRUE(q.value) << q.error;
    // The prefix power carries the user's own unit along with the value. Without it "1e-3V", which
    // stays in V as 0.001000, could not be told from "1mV".
    std::optional<DriverValue> v = chooseUnit(c.dimension, *q.value, q.prefixPower);
    ASSERT_TRUE(v) << c.text;
    EXPECT_STREQ(v->unit.name, c.unit);
    EXPECT_EQ(v->text, c.sent);
    // What the driver will write from the double is what the user wrote.
    EXPECT_EQ(percentF(v->number), c.sent);
}

// A unit fits when the number needs at most six decimals in it. 1.2345678V needs seven, so it goes
// out as 1234.5678 mV; 1.2345678901V would still need seven in mV and ends in uV. 250nV fits mV as
// 0.000250 and goes no further. Amperes are sent in mA, as 1.5A shows, and -0V loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Values, DriverValueTest,
    ::testing::Values(
        ValueCase{"1.5V", Dimension::Voltage, "V", "1.500000"},
        ValueCase{"-3.3V", Dimension::Voltage, "V", "-3.300000"},
        ValueCase{"12mV", Dimension::Voltage, "mV", "12.000000"},
        ValueCase{"1e-3V", Dimension::Voltage, "V", "0.001000"},
        ValueCase{"1E+1V", Dimension::Voltage, "V", "10.000000"},
        ValueCase{"250uV", Dimension::Voltage, "uV", "250.000000"},
        ValueCase{"250\xC2\xB5V", Dimension::Voltage, "uV", "250.000000"},  // micro sign
        ValueCase{"250\xCE\xBCV", Dimension::Voltage, "uV", "250.000000"},  // Greek mu
        ValueCase{"1500MV", Dimension::Voltage, "mV", "1500.000000"},       // SCPI: M is milli
        ValueCase{"2kV", Dimension::Voltage, "V", "2000.000000"},
        ValueCase{"1.5 V", Dimension::Voltage, "V", "1.500000"},
        ValueCase{".5v", Dimension::Voltage, "V", "0.500000"},
        ValueCase{"+2V", Dimension::Voltage, "V", "2.000000"},
        ValueCase{"0V", Dimension::Voltage, "V", "0.000000"},
        ValueCase{"-0V", Dimension::Voltage, "V", "0.000000"},
        ValueCase{"00012.500V", Dimension::Voltage, "V", "12.500000"},
        // Too many decimals for the unit written: the next unit that holds them.
        ValueCase{"1.2345678V", Dimension::Voltage, "mV", "1234.567800"},
        ValueCase{"0.0000001V", Dimension::Voltage, "mV", "0.000100"},
        ValueCase{"1.2345678901V", Dimension::Voltage, "uV", "1234567.890100"},
        ValueCase{"250nV", Dimension::Voltage, "mV", "0.000250"},
        ValueCase{"0.0000005mV", Dimension::Voltage, "uV", "0.000500"},
        ValueCase{"250uA", Dimension::Current, "uA", "250.000000"},
        ValueCase{"20mA", Dimension::Current, "mA", "20.000000"},
        ValueCase{"1.5A", Dimension::Current, "mA", "1500.000000"},
        ValueCase{"-0.5ma", Dimension::Current, "mA", "-0.500000"},
        ValueCase{"2nA", Dimension::Current, "mA", "0.000002"},
        ValueCase{"3.3333333mA", Dimension::Current, "uA", "3333.333300"}));

// A quantity that must be refused, either while it is read or when a unit is sought for it.
struct RejectCase {
    const char *text;
    Dimension dimension;
    const char *because;  // a piece of the message
};

class QuantityRejectTest : public ::testing::TestWithParam<RejectCase> {};

// Covers both places of refusal with one table. A text that parses has no parse error to search,
// so the test puts its own words "no unit" in place of the message.
TEST_P(QuantityRejectTest, SaysWhy) {
    const RejectCase &c = GetParam();
    QuantityResult q = parseQuantity(c.text, c.dimension);
    std::string message = q.error;
    // A value here is not yet a failure: the refusal may still come from chooseUnit.
    if (q.value) {
        // Well formed, but no driver unit carries it exactly.
        EXPECT_FALSE(chooseUnit(c.dimension, *q.value, q.prefixPower)) << c.text;
        message = "no unit";
    }
    EXPECT_NE(message.find(c.because), std::string::npos) << c.text << ": " << message;
}

// The finest step is the sixth decimal of a micro unit, 1e-6 times 1e-6, or 1e-12, so 1e-13V
// parses but finds no unit. 1e30V parses too, but the nearest double differs from it and "%f"
// would write other digits. 1e999V already fails as a number. One space before the unit is
// accepted, two are not.
INSTANTIATE_TEST_SUITE_P(
    Rejected, QuantityRejectTest,
    ::testing::Values(RejectCase{"1.5", Dimension::Voltage, "has no unit"},
                      RejectCase{"20", Dimension::Current, "has no unit"},
                      RejectCase{"1.5A", Dimension::Voltage, "is a current"},
                      RejectCase{"2V", Dimension::Current, "is a voltage"},
                      RejectCase{"V", Dimension::Voltage, "not a number"},
                      RejectCase{"mV", Dimension::Voltage, "not a number"},
                      RejectCase{"abcV", Dimension::Voltage, "not a number"},
                      RejectCase{"1..5V", Dimension::Voltage, "not a number"},
                      RejectCase{"1,5V", Dimension::Voltage, "not a number"},
                      RejectCase{"--1V", Dimension::Voltage, "not a number"},
                      RejectCase{"1e5.5V", Dimension::Voltage, "not a number"},
                      RejectCase{"1eV", Dimension::Voltage, "not a number"},
                      RejectCase{"1.5VV", Dimension::Voltage, "not a number"},
                      RejectCase{"1.5  V", Dimension::Voltage, "not a number"},
                      RejectCase{"1.5 volts", Dimension::Voltage, "is not a voltage"},
                      RejectCase{"1e-13V", Dimension::Voltage, "no unit"},  // finer than 1e-12 V
                      RejectCase{"1e30V", Dimension::Voltage, "no unit"},   // no double holds it
                      RejectCase{"1e-13A", Dimension::Current, "no unit"},
                      RejectCase{"1e999V", Dimension::Voltage, "not a number"}));

// One limit with the range index it is checked against. The expected value is in mA for a current
// limit and in V for a voltage limit, whatever unit the text uses.
struct LimitCase {
    const char *text;
    bool current;  // the current limit of voltage output, else the voltage limit
    int range;
    std::optional<double> expected;  // what goes to the driver; nullopt: refused
};

class LimitTest : public ::testing::TestWithParam<LimitCase> {};

// A refusal must come with both an empty result and a message, so a caller can test the one and
// show the other.
TEST_P(LimitTest, IsCheckedAgainstTheIntervalOfItsRange) {
    const LimitCase &c = GetParam();
    std::string error;
    std::optional<double> value =
        c.current ? currentLimitmA(c.text, c.range, error) : voltageLimitV(c.text, c.range, error);
    if (!c.expected) {
        // value_or keeps the failure message valid when the optional is empty, as it should be
        // here.
        EXPECT_FALSE(value) << c.text << " gave " << value.value_or(0);
        EXPECT_FALSE(error.empty());
        // The checks below dereference the expected value, which a refused case does not have.
        return;
    }
    ASSERT_TRUE(value) << c.text << ": " << error;
    // Compared exactly, because kLowest and 0.1 differ by only about 1.5e-9 and a tolerance could
    // hide the wrong one.
    EXPECT_EQ(*value, *c.expected) << c.text;
}

// This is the float nearest to 0.1 widened to double, which is slightly more than the double 0.1.
constexpr double kLowest = 0.10000000149011612;  // the driver's lower bound of both limits

// The upper bound depends on the range: 200mA passes at index 0 but not at 5, where 20mA is the
// most, and 180V passes at 0 but not at 3. Only 0.1 itself is raised to kLowest; 0.099999mA is
// refused. 0.1000001mA lies above the bound yet is refused as well, since "%f" would write it as
// 0.100000.
INSTANTIATE_TEST_SUITE_P(
    Limits, LimitTest,
    ::testing::Values(LimitCase{"50mA", true, 4, 50.0}, LimitCase{"0.05A", true, 4, 50.0},
                      LimitCase{"200mA", true, 0, 200.0}, LimitCase{"200mA", true, 5, std::nullopt},
                      LimitCase{"20mA", true, 5, 20.0}, LimitCase{"20.000001mA", true, 5, std::nullopt},
                      LimitCase{"200.000001mA", true, 3, std::nullopt},
                      // 0.1 itself lies below the driver's bound; its lowest value reads 0.100000 too.
                      LimitCase{"0.1mA", true, 1, kLowest}, LimitCase{"100uA", true, 1, kLowest},
                      LimitCase{"0.099999mA", true, 1, std::nullopt}, LimitCase{"0mA", true, 1, std::nullopt},
                      LimitCase{"-5mA", true, 1, std::nullopt}, LimitCase{"0.1000001mA", true, 1, std::nullopt},
                      LimitCase{"50V", true, 1, std::nullopt}, LimitCase{"12V", false, 2, 12.0},
                      LimitCase{"180V", false, 0, 180.0}, LimitCase{"180V", false, 3, std::nullopt},
                      LimitCase{"20V", false, 3, 20.0}, LimitCase{"500mV", false, 1, 0.5},
                      LimitCase{"0.1V", false, 2, kLowest}, LimitCase{"0.09V", false, 2, std::nullopt},
                      LimitCase{"12mA", false, 2, std::nullopt}));

// A word belongs to one table or the other, and only "auto" is in both, with index 0. That index
// is valid, so callers must test the optional, not the number. 20V is a proper voltage but names
// no range, and a bare number is refused.
TEST(RangeWords, AreTheFrontPanelNamesInAnyCase) {
    const struct {
        const char *word;
        std::optional<int> voltage, current;
    } cases[] = {{"auto", 0, 0},    {"AUTO", 0, 0},       {"10mV", 1, std::nullopt}, {"10MV", 1, std::nullopt},
                 {"100mV", 2, std::nullopt}, {"1V", 3, std::nullopt}, {"10V", 4, std::nullopt},
                 {"100V", 5, std::nullopt},  {"1mA", std::nullopt, 1}, {"10mA", std::nullopt, 2},
                 {"100ma", std::nullopt, 3}, {"20V", std::nullopt, std::nullopt},
                 {"10", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt}};
    for (const auto &c : cases) {
        EXPECT_EQ(voltageRangeIndex(c.word), c.voltage) << c.word;
        EXPECT_EQ(currentRangeIndex(c.word), c.current) << c.word;
    }
}

// Rounding comes before the choice of prefix: 0.0009999999999 A becomes 1 mA, not 1000 uA. Zeros
// are dropped only after the decimal point, so 150 stays 150. The text is for reading and may lose
// digits, as 0.1 + 0.2 shown as 300 mV does.
TEST(Display, ChoosesAPrefixAndDropsTrailingZeros) {
    const struct {
        double value;
        const char *unit;
        const char *text;
    } cases[] = {{1.5, "V", "1.5 V"},          {0.012, "V", "12 mV"},       {-3.3, "V", "-3.3 V"},
                 {0.00025, "A", "250 uA"},     {0.0, "V", "0 V"},           {150.0, "V", "150 V"},
                 {0.9999999999, "V", "1 V"},   {0.0009999999999, "A", "1 mA"}, {1234.5, "V", "1.2345 kV"},
                 {2.5e-9, "V", "2.5 nV"},      {0.1 + 0.2, "V", "300 mV"},  {-0.00000125, "A", "-1.25 uA"}};
    for (const auto &c : cases) EXPECT_EQ(formatQuantity(c.value, c.unit), c.text) << c.value;
}

// Unlike the display, this text must lose nothing: strtod has to return the identical double.
// 50.00000000000001 would fail if it were shortened to 50.
TEST(Display, ShortestDoubleReadsBackTheSameValue) {
    for (double value : {0.1, 12.5, 0.00025, 1.0 / 3.0, 50.00000000000001, -0.0125, 1e-300, 1.5e-5, 1e20, 180.0})
        EXPECT_EQ(std::strtod(shortestDouble(value).c_str(), nullptr), value) << shortestDouble(value);
    // The fewest digits that read back are used, not the 17 that would give 0.10000000000000001.
    EXPECT_EQ(shortestDouble(0.1), "0.1");
    EXPECT_EQ(shortestDouble(50.0), "50");
    // Small values are written out in decimals here, where "%g" would switch to an exponent.
    EXPECT_EQ(shortestDouble(1.5e-5), "0.000015");
    EXPECT_EQ(shortestDouble(-200.0), "-200");
}

}  // namespace
}  // namespace kt5241::client
