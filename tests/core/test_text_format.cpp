// Fixed-point text and reading numbers from answers, independent of the C
// locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "core/text_format.h"

namespace kt5241 {
namespace {

// The largest double needs 309 digits before the point, so with sign, point and six decimals 317
// characters are enough. The string is built from the returned length, so that length is tested
// too.
std::string fixed(double value) {
    char buffer[400];
    const size_t n = format_fixed_point(value, buffer, sizeof buffer);
    return std::string(buffer, n);
}

// Six decimals are written, rounded: 1e-9 vanishes to zero, and 123.4567896 carries into the fifth
// decimal to give 123.456790.
TEST(FixedPoint, NeverTakesAnExponent) {
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {1.5, "1.500000"},          {-1.5, "-1.500000"},     {0.0, "0.000000"},
        {1e-9, "0.000000"},         {1e12, "1000000000000.000000"},
        {250.0, "250.000000"},      {0.1, "0.100000"},       {123.4567896, "123.456790"},
    };
    for (const auto &c : cases) EXPECT_EQ(fixed(c.value), c.text) << c.value;
}

TEST(FixedPoint, IgnoresTheHostProgramsLocale) {
    const char *locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"};
    for (const char *name : locales) {
        // A locale that is not installed is skipped, so on a host with none of them this test
        // checks nothing.
        if (std::setlocale(LC_ALL, name) == nullptr) continue;
        EXPECT_EQ(fixed(1.5), "1.500000") << name;
        double value = 0;
        EXPECT_TRUE(scan_real("2.25\n", value));
        EXPECT_EQ(value, 2.25) << name;
    }
    // setlocale acts on the whole process, so the default is put back for the tests that follow.
    std::setlocale(LC_ALL, "C");
}

TEST(TextBuilder, RefusesWhatDoesNotFitAndWritesNothingOfIt) {
    char buffer[20];
    TextBuilder text(buffer, sizeof buffer);
    // 10 + 8 + 1 = 19 characters and the terminating zero fill the 20 bytes exactly.
    text.text("SOUR:VOLT ").fixed_point(1.5).text("V");
    EXPECT_FALSE(text.overflowed());
    EXPECT_STREQ(buffer, "SOUR:VOLT 1.500000V");
    EXPECT_EQ(text.length(), 19u);

    TextBuilder tight(buffer, sizeof buffer);
    // 1e300 takes 308 characters in fixed-point form and is dropped whole, not cut. The "V" would
    // still fit, but after an overflow nothing more is appended, so no message with a gap in it
    // can arise.
    tight.text("SOUR:VOLT ").fixed_point(1e300).text("V");
    EXPECT_TRUE(tight.overflowed());
    EXPECT_STREQ(buffer, "SOUR:VOLT ");
}

TEST(TextBuilder, BytesAndHexDigits) {
    char buffer[16];
    TextBuilder text(buffer, sizeof buffer);
    text.byte(4).hex_digit(1).hex_digit(10).hex_digit(15).byte(0x80);
    // The literal is split after \x04 because a hex escape takes in every hex digit that follows,
    // here 1AF as well.
    EXPECT_EQ(std::string(buffer, text.length()), std::string("\x04" "1AF\x80"));
}

TEST(ScanInteger, ReadsTheLeadingInteger) {
    const struct {
        const char *answer;
        bool read;
        int32_t value;
    } cases[] = {
        {"1\n", true, 1},      {"0\r\n", true, 0},    {"+24", true, 24},
        {"-3,x", true, -3},    {"  40\n", true, 40},  {"1.5", true, 1},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},                      // outside int32_t: no number
        {"ON\n", false, 0},    {"", false, 0},        {"-", false, 0},
        {"+-5", false, 0},     {"\n1", false, 0},
    };
    for (const auto &c : cases) {
        // 777 is a marker: a scan that fails must leave the caller's value as it was. Among the
        // cases, leading spaces are skipped but a leading line feed is not, and "1.5" stops at the
        // point and gives 1.
        int32_t value = 777;
        EXPECT_EQ(scan_integer(c.answer, value), c.read) << c.answer;
        EXPECT_EQ(value, c.read ? c.value : 777) << c.answer;
    }
}

TEST(ScanReal, ReadsTheScpiNumericForms) {
    const struct {
        const char *answer;
        bool read;
        double value;
    } cases[] = {
        {"1\n", true, 1.0},           {"1.0E-02\n", true, 0.01},  {"2.5", true, 2.5},
        {"-0.0125\r\n", true, -0.0125}, {"+1.5e+3", true, 1500.0}, {".5", true, 0.5},
        {"5.", true, 5.0},            {"1e", true, 1.0},          {"1E+", true, 1.0},
        {"9.9E37", true, 9.9e37},     {" 12.5", true, 12.5},
        {"INT\n", false, 0},          {"", false, 0},             {".", false, 0},
        {"-.e5", false, 0},           {"nan", false, 0},          {"inf", false, 0},
        {"1e999", false, 0},
    };
    for (const auto &c : cases) {
        // An exponent without digits is left unread, so "1e" gives 1, while "1e999" is refused
        // because it exceeds the range of a double.
        double value = 777.0;
        EXPECT_EQ(scan_real(c.answer, value), c.read) << c.answer;
        EXPECT_EQ(value, c.read ? c.value : 777.0) << c.answer;
    }
}

}  // namespace
}  // namespace kt5241
