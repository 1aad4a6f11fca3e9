/*
 * Converts quantities between user text, exact decimals, doubles and the units the driver accepts.
 * parseQuantity strips unit and prefix and leaves the number to parseDecimal, whose Decimal holds
 * digits and a power of ten, so nothing is rounded on the way. chooseUnit then looks for a driver
 * unit in which a double prints exactly the wanted decimals, and chooseUnitOfDouble retries with a
 * rounded value for doubles that carry binary noise. formatQuantity and shortestDouble turn
 * doubles into text for display.
 */
#include "kt5241/client/units.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "kt5241/client/status_words.h"

namespace kt5241::client {

namespace {

constexpr int kMaxExponent = 400;       // beyond any double
constexpr std::size_t kMaxDigits = 40;  // no double carries more

// The order of the rows matters: chooseUnit prefers earlier ones, and chooseUnitOfDouble takes the
// last as the finest.
#define KT5241_CLIENT_UNIT_(name, index, suffix, people, power) DriverUnit{index, suffix, people, power},
constexpr DriverUnit kVoltageUnits[] = {kt5241_CLIENT_VOLTAGE_UNITS(KT5241_CLIENT_UNIT_)};
constexpr DriverUnit kCurrentUnits[] = {kt5241_CLIENT_CURRENT_UNITS(KT5241_CLIENT_UNIT_)};
#undef KT5241_CLIENT_UNIT_

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The largest double needs 309 digits before the point, so 512 bytes hold any value. valueInPower
// compares this text with fixedText, so kDECIMALS must equal the six decimals of "%f".
std::string printed(double value) {
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// The digits of a number and the decimals among them; false when it holds
// more digits than any double.
struct Mantissa {
    std::string digits;  // without leading zeros
    // Counts leading zeros after the point as well, although `digits` leaves them out.
    int fractionDigits = 0;
    bool anyDigit = false;
};

// Starts at i and leaves i on the first character that does not belong to the number; a second
// point ends it too. The caller decides whether text may follow there.
bool readMantissa(std::string_view text, std::size_t &i, Mantissa &m) {
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!isDigit(c)) break;
        m.anyDigit = true;
        // Leading zeros are not stored, but after the point they count as decimals: "0.050" gives
        // the digits "50" with three decimals, that is 50e-3.
        if (m.digits.empty() && c == '0') {
            if (point) ++m.fractionDigits;  // a leading zero after the point still shifts
            continue;
        }
        // Allows 50 digits after the leading zeros; the next one makes the text invalid instead of
        // being dropped silently.
        if (m.digits.size() >= kMaxDigits + 10) return false;
        m.digits += c;
        if (point) ++m.fractionDigits;
    }
    return true;
}

// "e-3" after the mantissa; false when malformed or beyond any double.
bool readExponent(std::string_view text, std::size_t &i, long &exponent) {
    exponent = 0;
    if (i >= text.size() || (text[i] != 'e' && text[i] != 'E')) return true;
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Refuses "1e" and "1e-". In "1ex" the loop below reads no digit and stops at the x, which
    // parseDecimal then refuses as leftover text.
    if (i == text.size()) return false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        exponent = exponent * 10 + (text[i] - '0');
        // Testing after each digit also keeps a long row of digits from overflowing the long.
        if (exponent > kMaxExponent) return false;
    }
    if (negative) exponent = -exponent;
    return true;
}

const char *dimensionWords(Dimension dimension) { return dimension == Dimension::Voltage ? "a voltage" : "a current"; }

// Why a text without the unit letter is not a quantity of `dimension`.
std::string missingUnit(std::string_view text, Dimension dimension) {
    const bool voltage = dimension == Dimension::Voltage;
    const char other = voltage ? 'A' : 'V';
    const std::string quoted = "'" + std::string(text) + "' ";
    // The order of the tests picks the message: a plain number lacks its unit, a text ending in
    // the other unit's letter is the wrong quantity, and the rest is no quantity.
    if (parseDecimal(text))
        return quoted + "has no unit; write " + dimensionWords(dimension) + " with its unit, e.g. " +
               (voltage ? "1.5V or 250mV" : "20mA or 250uA");
    if (!text.empty() && (text.back() == other || text.back() == other - 'A' + 'a'))
        return quoted + "is " + (voltage ? "a current" : "a voltage") + ", not " + dimensionWords(dimension);
    return quoted + "is not " + dimensionWords(dimension) + " (e.g. " +
           (voltage ? "1.5V, -3.3V, 12mV, 1e-3V" : "20mA, 250uA, 0.1A") + ")";
}

// Removes an SI prefix from the end of `rest`; its power of ten.
int takePrefix(std::string_view &rest) {
    auto endsWith = [&rest](std::string_view tail) {
        return rest.size() >= tail.size() && rest.substr(rest.size() - tail.size()) == tail;
    };
    // Each of these characters is two bytes in UTF-8, so they are compared as a pair before the
    // switch, which sees only the last byte.
    if (endsWith("\xC2\xB5") || endsWith("\xCE\xBC")) {  // micro sign, Greek mu
        rest.remove_suffix(2);
        return -6;
    }
    if (rest.empty()) return 0;
    int power = 0;
    // Upper and lower case mean the same, so "2MV" is two millivolts and not megavolts.
    switch (rest.back()) {
    case 'n': case 'N': power = -9; break;
    case 'u': case 'U': power = -6; break;
    case 'm': case 'M': power = -3; break;
    case 'k': case 'K': power = 3; break;
    default: break;
    }
    if (power != 0) rest.remove_suffix(1);
    return power;
}

}  // namespace

// The whole text must be a number; spaces are refused. "1.50e3" has the digits 150 and two
// decimals, so the exponent is 3 - 2 = 1; dropping the trailing zero gives 15e2.
std::optional<Decimal> parseDecimal(std::string_view text) {
    std::size_t i = 0;
    Decimal d;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
    Mantissa m;
    long exponent = 0;
    if (!readMantissa(text, i, m) || !m.anyDigit) return std::nullopt;
    if (!readExponent(text, i, exponent) || i != text.size()) return std::nullopt;
    long total = exponent - m.fractionDigits;
    // Removing trailing zeros gives each value a single form, and lets fixedText tell from the
    // exponent alone how many decimals are needed.
    while (!m.digits.empty() && m.digits.back() == '0') {
        m.digits.pop_back();
        ++total;
    }
    // Zero has no digits left and comes back as the plain default, so "-0" loses its sign.
    if (m.digits.empty()) return Decimal{};
    if (total > kMaxExponent || total < -kMaxExponent) return std::nullopt;
    d.digits = m.digits;
    d.exponent = static_cast<int>(total);
    return d;
}

// Writes the value with exactly kDECIMALS decimals, or gives nothing when it needs more of them or
// is too long. It does not round.
std::optional<std::string> Decimal::fixedText() const {
    if (isZero()) return std::string("0.") + std::string(kDECIMALS, '0');
    if (exponent < -kDECIMALS) return std::nullopt;
    // Digits plus exponent is the number of places before the point: 15e2 has 2 + 2 = 4.
    if (static_cast<long>(digits.size()) + exponent > static_cast<long>(kMaxDigits)) return std::nullopt;
    std::string all = digits;
    if (exponent > 0) all.append(static_cast<std::size_t>(exponent), '0');
    const std::size_t fraction = exponent < 0 ? static_cast<std::size_t>(-exponent) : 0;
    // Pads so that at least one digit stays before the point: 5e-3 becomes "0005", split into "0"
    // and "005".
    if (all.size() <= fraction) all.insert(0, fraction - all.size() + 1, '0');
    const std::string integer = all.substr(0, all.size() - fraction);
    std::string decimals = all.substr(all.size() - fraction);
    // The difference cannot go below zero, since an exponent under -kDECIMALS was refused above.
    decimals.append(static_cast<std::size_t>(kDECIMALS) - fraction, '0');
    return (negative ? "-" : "") + integer + "." + decimals;
}

Decimal Decimal::scaled(int powerOfTen) const {
    Decimal d = *this;
    if (!d.isZero()) d.exponent += powerOfTen;
    return d;
}

// Rounds halves away from zero. For 1996e-3 at -2 one digit is dropped, leaving 199; the 6 rounds
// it up, the carry makes 200, and stripping the zeros gives 2 with exponent 0.
Decimal Decimal::roundedAt(int lowestExponent) const {
    if (isZero() || exponent >= lowestExponent) return *this;
    const std::size_t dropped = static_cast<std::size_t>(lowestExponent - exponent);
    // When more places go than there are digits, the value is below a tenth of the last step and
    // rounds to zero. With equal counts the first digit decides: 7e-3 at -2 becomes 1e-2.
    if (dropped > digits.size()) return Decimal{};
    Decimal d;
    d.negative = negative;
    d.exponent = lowestExponent;
    d.digits = digits.substr(0, digits.size() - dropped);
    const bool up = digits[digits.size() - dropped] >= '5';
    if (up) {
        std::size_t k = d.digits.size();
        while (k > 0 && d.digits[k - 1] == '9') d.digits[--k] = '0';
        // The carry ran past the first digit, or no digit was left, so a new leading 1 is needed.
        if (k == 0) d.digits.insert(0, 1, '1');
        else ++d.digits[k - 1];
    }
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
        ++d.exponent;
    }
    if (d.digits.empty()) return Decimal{};
    return d;
}

// Converting the text in one go rounds once, where multiplying by a power of ten could round
// twice.
double Decimal::toDouble() const {
    if (isZero()) return 0.0;
    const std::string text = (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
    return std::strtod(text.c_str(), nullptr);
}

// Finds the fewest digits that read back as the same double, so 0.1 becomes 1e-1 and not its long
// binary expansion. Seventeen digits are enough for any finite double, so the last round always
// fits.
std::optional<Decimal> Decimal::fromDouble(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char text[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*e", precision - 1, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return parseDecimal(text);
}

// 0.25 in units of 10^-3 is 25e-2 scaled to 25e1, written as 250 with its decimals. The value is
// accepted only if the nearest double prints as that very text, so no digit is changed unnoticed.
std::optional<DriverValue> valueInPower(const Decimal &si, int power) {
    const std::optional<std::string> text = si.scaled(-power).fixedText();
    if (!text) return std::nullopt;
    const double number = std::strtod(text->c_str(), nullptr);
    if (!std::isfinite(number) || printed(number) != *text) return std::nullopt;
    DriverValue value;
    value.number = number;
    value.text = *text;
    // Only the power is known here; chooseUnit puts in the full unit and the dimension.
    value.unit.power = power;
    value.si = si;
    return value;
}

std::optional<DriverValue> chooseUnit(Dimension dimension, const Decimal &si, int givenPower) {
    const bool voltage = dimension == Dimension::Voltage;
    const DriverUnit *units = voltage ? kVoltageUnits : kCurrentUnits;
    const std::size_t count = voltage ? std::size(kVoltageUnits) : std::size(kCurrentUnits);
    auto attempt = [&](const DriverUnit &unit) -> std::optional<DriverValue> {
        std::optional<DriverValue> value = valueInPower(si, unit.power);
        if (value) {
            value->unit = unit;
            value->dimension = dimension;
        }
        return value;
    };
    // The unit the user wrote is tried first, so 250mV stays in millivolts if the table has them,
    // even where a coarser unit would fit.
    for (std::size_t k = 0; k < count; ++k)
        if (units[k].power == givenPower)
            if (auto value = attempt(units[k])) return value;
    for (std::size_t k = 0; k < count; ++k)  // the table runs coarsest first
        if (auto value = attempt(units[k])) return value;
    return std::nullopt;
}

// For doubles that come from arithmetic. An exact match is preferred, and rounding is tried only
// when there is none.
std::optional<DriverValue> chooseUnitOfDouble(Dimension dimension, const Decimal &si, int givenPower) {
    if (std::optional<DriverValue> exact = chooseUnit(dimension, si, givenPower)) return exact;
    const DriverUnit *units = dimension == Dimension::Voltage ? kVoltageUnits : kCurrentUnits;
    const std::size_t count = dimension == Dimension::Voltage ? std::size(kVoltageUnits) : std::size(kCurrentUnits);
    const int finest = units[count - 1].power;  // the table runs coarsest first
    // The finest unit's power less kDECIMALS is the last place that can be sent: with a finest
    // power of -3 and six decimals that is 10^-9.
    const Decimal rounded = si.roundedAt(finest - kDECIMALS);
    if (rounded.isZero()) return std::nullopt;
    const double meant = si.toDouble();
    // The rounding may remove only noise, such as the last digit of 0.30000000000000004. A larger
    // relative change means that the value is finer than the units allow, and it is refused.
    if (std::fabs(rounded.toDouble() - meant) > std::fabs(meant) * std::pow(10.0, kBINARY_NOISE_EXPONENT))
        return std::nullopt;
    return chooseUnit(dimension, rounded, givenPower);
}

// Uses the same printed() as the check in valueInPower, so the number here is the text that was
// found exact there.
std::string valueMessage(const DriverValue &value) {
    return std::string(value.dimension == Dimension::Voltage ? "SOUR:VOLT " : "SOUR:CURR ") + printed(value.number) +
           value.unit.suffix;
}

// "250 mV" loses the V, then the m for a power of -3, then one space, and the remaining 250 is
// scaled to 25e-2. On failure `error` tells why and `value` is not set.
QuantityResult parseQuantity(std::string_view text, Dimension dimension) {
    QuantityResult result;
    const char letter = dimension == Dimension::Voltage ? 'V' : 'A';
    std::string_view rest = text;
    if (rest.empty() || (rest.back() != letter && rest.back() != letter - 'A' + 'a')) {
        result.error = missingUnit(text, dimension);
        return result;
    }
    rest.remove_suffix(1);
    const int power = takePrefix(rest);
    // Accepts one space between number and prefix or unit; a second one makes parseDecimal refuse
    // the text.
    if (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    const std::optional<Decimal> number = parseDecimal(rest);
    if (!number) {
        result.error = "'" + std::string(text) + "' is not " + dimensionWords(dimension) + ": '" +
                       std::string(rest) + "' is not a number";
        return result;
    }
    result.value = number->scaled(power);
    result.prefixPower = power;
    return result;
}

// Picks the prefix so that one to three digits stand before the point: 0.02 has the exponent -2,
// so the power is -3 and the text "20 m" plus the unit.
std::string formatQuantity(double siValue, const char *unit) {
    if (!std::isfinite(siValue))
        return std::string(std::isnan(siValue) ? "nan " : (siValue > 0 ? "inf " : "-inf ")) + unit;
    if (siValue == 0.0) return std::string("0 ") + unit;
    static const struct {
        int power;
        const char *prefix;
    } kPrefixes[] = {{-12, "p"}, {-9, "n"}, {-6, "u"}, {-3, "m"}, {0, ""}, {3, "k"}, {6, "M"}};
    // The decimal exponent after rounding to seven significant digits.
    char scientific[64];
    // Rounding first matters at the edges: 0.99999999 becomes 1.000000e+00 and prints as 1, not as
    // 1000 with the prefix m.
    std::snprintf(scientific, sizeof scientific, "%.6e", std::fabs(siValue));
    const int exponent = std::atoi(std::strchr(scientific, 'e') + 1);
    // Integer division cuts towards zero, so negative exponents need their own form to round down:
    // -1 and -3 give -3, and -4 gives -6.
    int power = exponent >= 0 ? exponent / 3 * 3 : -((-exponent + 2) / 3 * 3);
    // Beyond the table's ends the nearest prefix is kept and the number itself grows or shrinks.
    if (power < -12) power = -12;
    if (power > 6) power = 6;
    const char *prefix = "";
    for (const auto &p : kPrefixes)
        if (p.power == power) prefix = p.prefix;
    char text[64];
    std::snprintf(text, sizeof text, "%.7g", siValue / std::pow(10.0, power));
    return std::string(text) + " " + prefix + unit;
}

// Takes the fewest digits that read back as the same value. NaN equals nothing, so it runs through
// to 17 digits and still prints as nan.
std::string shortestDouble(double value) {
    char text[64];
    int precision = 1;
    for (; precision < 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    // Needed when the loop ends at 17 without a match, as the text then still holds the 16-digit
    // attempt.
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    // "%g" writes 50 as 5e+01; ordinary magnitudes read better without.
    if (const char *e = std::strchr(text, 'e')) {
        const int exponent = std::atoi(e + 1);
        if (exponent >= -6 && exponent < 17) {
            // Keeps the number of significant digits: 50 has precision 1 and exponent 1, so no
            // decimals; 0.00001 has exponent -5 and gets five.
            const int decimals = precision - 1 - exponent;
            std::snprintf(text, sizeof text, "%.*f", decimals > 0 ? decimals : 0, value);
        }
    }
    return text;
}

}  // namespace kt5241::client
