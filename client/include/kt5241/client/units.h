// Values as the driver sends them: exact decimal numbers, the unit a value
// goes out in (tables.h: V, mV, uV; mA, uA) so that the driver's six
// decimals carry it exactly, and quantities as people write and read them.
//
//   chooseUnit(Dimension::Voltage, Decimal::fromDouble(1e-7))  -> 0.0001 in mV: "SOUR:VOLT 0.000100MV"
//   parseQuantity("250uA", Dimension::Current)  -> 0.00025 A, written in micro
//   formatQuantity(0.00025, "A")  -> "250 uA"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kt5241::client {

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
    // Rounded, half away from zero, to a multiple of 10^lowestExponent.
    Decimal roundedAt(int lowestExponent) const;
    double toDouble() const;
    // The shortest decimal that reads back as `value` (1e-7 is 1e-7, not
    // 9.99999999999999954748e-08); nullopt for NaN and the infinities.
    static std::optional<Decimal> fromDouble(double value);
};

// A whole-text decimal number ("12", "-3.3", "1e-3", ".5"); nullopt otherwise.
std::optional<Decimal> parseDecimal(std::string_view text);

enum class Dimension { Voltage, Current };

// One of the driver's units for a value (a row of tables.h).
struct DriverUnit {
    int index = -1;            // the driver's voltageUnit / currentUnit
    const char *suffix = "";   // appended to the number: "MV"
    const char *name = "";     // for people: "mV"
    int power = 0;             // relative to V or A
};

// A value ready for the driver: the number in its unit, which the driver's
// six decimals carry exactly.
struct DriverValue {
    Dimension dimension = Dimension::Voltage;
    double number = 0.0;
    DriverUnit unit{};
    std::string text;  // the number as the driver writes it: "1.500000"
    Decimal si;        // the value in V or A
};

// The unit `si` (in V or A) goes out in: the one of power `givenPower` when
// the driver has it and carries the value exactly, else the coarsest unit
// that does.  nullopt when none does (nothing is to be sent).
std::optional<DriverValue> chooseUnit(Dimension dimension, const Decimal &si, int givenPower = 0);
// The unit a number the caller holds as a binary double goes out in.  Its
// shortest decimal goes as chooseUnit takes it; when no unit carries that
// (0.1 + 0.2 V is 0.30000000000000004 V, 1/3 V has sixteen digits), it is
// binary arithmetic's noise on the value meant, and the value rounded to the
// finest unit's last decimal goes instead, as long as that moves it by at
// most 10^kBINARY_NOISE_EXPONENT of itself.  nullopt when it would move it
// further (1e-13 V would go out as 0): nothing is to be sent.
std::optional<DriverValue> chooseUnitOfDouble(Dimension dimension, const Decimal &si, int givenPower = 0);
// The value in a fixed power of ten of V or A, when six decimals carry it
// exactly (the configuration's limits: mA and V); unit.index stays -1.
std::optional<DriverValue> valueInPower(const Decimal &si, int power);
// The message the driver makes of it: "SOUR:VOLT 0.000100MV".
std::string valueMessage(const DriverValue &value);

// A quantity as people write it: a number, an optional blank, an optional
// SI prefix (n, u or the micro sign, m or M for milli as SCPI reads it, k)
// and the unit letter V or A (either case).
struct QuantityResult {
    std::optional<Decimal> value;  // in volts or amperes
    int prefixPower = 0;           // the power of ten of the prefix written
    std::string error;             // why the text is not a quantity of that dimension
};
QuantityResult parseQuantity(std::string_view text, Dimension dimension);

// For people: an SI prefix that puts the mantissa in [1, 1000), at most
// seven significant digits, trailing zeros dropped: "1.5 V", "250 uA", "0 V".
std::string formatQuantity(double siValue, const char *unit);

// The shortest decimal text that reads back as the same double ("0.1", "12.5").
std::string shortestDouble(double value);

}  // namespace kt5241::client
