// Quantities as people write them ("1.5V", "250uA", "-3.3V", "1e-3V") and
// the driver units that carry them exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kt5241::tool {

// An exact decimal number: (-1)^negative * digits * 10^exponent.  digits
// holds no leading or trailing zeros; zero is the empty digit string.
struct Decimal {
    bool negative = false;
    std::string digits;
    int exponent = 0;

    bool isZero() const { return digits.empty(); }
    // The value in fixed-point notation with exactly six decimals, as the
    // driver writes numbers into its messages ("%f"); nullopt when the value
    // has more than six decimals.
    std::optional<std::string> fixedText() const;
    Decimal scaled(int powerOfTen) const;  // value * 10^powerOfTen
    double toDouble() const;
};

// A whole-text decimal number ("12", "-3.3", "1e-3", ".5"); nullopt otherwise.
std::optional<Decimal> parseDecimal(std::string_view text);

enum class Dimension { Voltage, Current };

// A quantity with its unit: a number, an optional blank, an optional SI
// prefix (n, u or the micro sign, m or M for milli as SCPI reads it, k) and
// the unit letter V or A (either case).  The value is in volts or amperes.
struct QuantityResult {
    std::optional<Decimal> value;
    int prefixPower = 0;  // the power of ten of the prefix the user wrote
    std::string error;    // why the text is not a quantity of that dimension
};
QuantityResult parseQuantity(std::string_view text, Dimension dimension);

// One of the units the driver takes for a value: the index it expects, the
// SCPI suffix it appends, and the power of ten relative to V or A.
struct DriverUnit {
    int index;
    const char *suffix;
    const char *name;
    int power;
};

// A value ready for the driver: the number in the chosen unit, which the
// driver's six-decimal text carries exactly.
struct DriverValue {
    double number = 0.0;
    DriverUnit unit{};
    std::string text;  // the number as the driver will write it, e.g. "1.500000"
};

// Chooses the unit for kt5241_set_volt_value (uV, mV, V) or
// kt5241_set_curr_value (uA, mA): the unit the user wrote when the driver has
// it and carries the value exactly, else the coarsest unit that does.
// nullopt when no unit carries the value exactly.
std::optional<DriverValue> driverValue(const Decimal &si, int prefixPower, Dimension dimension);

// The value in one fixed unit (power of ten relative to V or A), when six
// decimals carry it exactly.
std::optional<DriverValue> valueInUnit(const Decimal &si, int power);

// A number for people: an SI prefix chosen so that the mantissa lies in
// [1, 1000), seven significant digits at most, trailing zeros dropped,
// and the unit: "1.5 V", "250 uA", "-3.3 V", "0 V".
std::string formatQuantity(double siValue, const char *unit);

// The shortest decimal text that reads back as the same double ("0.1", "12.5").
std::string shortestDouble(double value);

// A time-out: a number of seconds with an optional "s" or "ms" suffix.
std::optional<double> parseSeconds(std::string_view text);

// A whole number without sign or blanks, within [low, high].
std::optional<int> parseInteger(std::string_view text, int low, int high);

}  // namespace kt5241::tool
