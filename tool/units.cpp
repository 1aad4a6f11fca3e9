/*
 * Turns typed quantities into exact decimals, and those into numbers that the driver's "%f" text
 * carries without loss. parseQuantity strips unit and prefix, lets parseDecimal read the rest and
 * scales the result to volts or amperes. driverValue then tries the driver's units through
 * valueInUnit, which accepts one only if the double prints back as the exact text. Digits and
 * exponent stay apart until that last step, so changing units never rounds. The other functions
 * format doubles for people and read time-outs and whole numbers; no state is kept between calls.
 */
#include "units.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace kt5241::tool {

namespace {

constexpr int kDecimals = 6;          // the driver writes numbers with "%f"
constexpr int kMaxExponent = 400;     // beyond any double
constexpr std::size_t kMaxDigits = 40;  // no double carries more

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr DriverUnit kVoltageUnits[] = {{0, "UV", "uV", -6}, {1, "MV", "mV", -3}, {2, "V", "V", 0}};
constexpr DriverUnit kCurrentUnits[] = {{0, "UA", "uA", -6}, {1, "MA", "mA", -3}};

std::string printed(double value) {
    // The largest double takes 309 digits before the point, so with sign, point and six decimals
    // it fits.
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

}  // namespace

// Collects the digits without the point, counts those behind it, and settles the exponent at the
// end. "1.50e-3" gives digits "150", two fraction digits and exponent -3, so -5 in total; dropping
// the trailing zero leaves "15" and -4, which is 0.0015.
std::optional<Decimal> parseDecimal(std::string_view text) {
    std::size_t i = 0;
    Decimal d;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
    std::string digits;
    int fractionDigits = 0;
    bool anyDigit = false, point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (isDigit(c)) {
            anyDigit = true;
            // Leading zeros are not stored. In "0.05" the zero before the point is ignored, the
            // one behind it counts as a fraction digit and so does the 5, which gives "5" with
            // exponent -2.
            if (digits.empty() && c == '0') {
                if (point) ++fractionDigits;  // a leading zero after the point still shifts
                continue;
            }
            // Counts every digit from the first nonzero one on, including trailing zeros that
            // would be stripped later.
            if (digits.size() >= kMaxDigits + 10) return std::nullopt;
            digits += c;
            if (point) ++fractionDigits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Refuses texts such as "", "-", "." and "e5".
    if (!anyDigit) return std::nullopt;
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        if (i == text.size()) return std::nullopt;
        for (; i < text.size() && isDigit(text[i]); ++i) {
            exponent = exponent * 10 + (text[i] - '0');
            // Tested after each digit, so a long exponent is refused before it can overflow.
            if (exponent > kMaxExponent) return std::nullopt;
        }
        if (negativeExponent) exponent = -exponent;
    }
    // Whatever stopped the scans above, such as a second point or a stray letter, is still unread
    // here and makes the whole text invalid.
    if (i != text.size()) return std::nullopt;
    long total = exponent - fractionDigits;
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++total;
    }
    // A fresh Decimal drops sign and exponent, so "-0" and "0e5" are both plain zero.
    if (digits.empty()) return Decimal{};
    if (total > kMaxExponent || total < -kMaxExponent) return std::nullopt;
    d.digits = digits;
    d.exponent = static_cast<int>(total);
    return d;
}

std::optional<std::string> Decimal::fixedText() const {
    if (isZero()) return std::string("0.") + std::string(kDecimals, '0');
    // As digits has no trailing zeros, an exponent below -6 means a nonzero digit beyond the sixth
    // decimal. The test also keeps the padding count further down from going below zero.
    if (exponent < -kDecimals) return std::nullopt;
    // The sum is the number of digits before the point, which limits how many zeros are appended.
    if (static_cast<long>(digits.size()) + exponent > static_cast<long>(kMaxDigits)) return std::nullopt;
    std::string all = digits;
    if (exponent > 0) all.append(static_cast<std::size_t>(exponent), '0');
    std::size_t fraction = exponent < 0 ? static_cast<std::size_t>(-exponent) : 0;
    // Makes sure that at least one digit stands before the point. "5" with exponent -2 becomes
    // "005", split into "0" and "05" and then filled up to "0.050000".
    if (all.size() <= fraction) all.insert(0, fraction - all.size() + 1, '0');
    std::string integer = all.substr(0, all.size() - fraction);
    std::string decimals = all.substr(all.size() - fraction);
    decimals.append(static_cast<std::size_t>(kDecimals) - fraction, '0');
    return (negative ? "-" : "") + integer + "." + decimals;
}

Decimal Decimal::scaled(int powerOfTen) const {
    Decimal d = *this;
    // Zero keeps exponent 0, the form in which parseDecimal returns it.
    if (!d.isZero()) d.exponent += powerOfTen;
    return d;
}

double Decimal::toDouble() const {
    if (isZero()) return 0.0;
    // One strtod over the whole number rounds once, where multiplying by a power of ten could
    // round twice.
    std::string text = (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
    return std::strtod(text.c_str(), nullptr);
}

// Works from the end of the text: unit letter, prefix, one blank, then the number. "250uA" leaves
// "250", read as "25" with exponent 1; the prefix shifts that to -5, and prefixPower is -6.
QuantityResult parseQuantity(std::string_view text, Dimension dimension) {
    QuantityResult result;
    const char unitLetter = dimension == Dimension::Voltage ? 'V' : 'A';
    const char otherLetter = dimension == Dimension::Voltage ? 'A' : 'V';
    const char *what = dimension == Dimension::Voltage ? "a voltage" : "a current";
    std::string_view rest = text;
    auto lastIs = [&rest](char upper) {
        return !rest.empty() && (rest.back() == upper || rest.back() == upper - 'A' + 'a');
    };
    auto fail = [&](const std::string &why) {
        result.error = "'" + std::string(text) + "' " + why;
        return result;
    };
    if (!lastIs(unitLetter)) {
        // Tested first, so a bare number is told that its unit is missing and not that it is no
        // quantity at all.
        if (parseDecimal(rest)) {
            return fail(std::string("has no unit; write ") + what + " with its unit, e.g. " +
                        (dimension == Dimension::Voltage ? "1.5V or 250mV" : "20mA or 250uA"));
        }
        if (lastIs(otherLetter)) {
            return fail(std::string("is ") + (dimension == Dimension::Voltage ? "a current" : "a voltage") +
                        ", not " + what);
        }
        return fail(std::string("is not ") + what + " (e.g. " +
                    (dimension == Dimension::Voltage ? "1.5V, -3.3V, 12mV, 1e-3V" : "20mA, 250uA, 0.1A") + ")");
    }
    rest.remove_suffix(1);
    int power = 0;
    auto endsWith = [&rest](std::string_view tail) {
        return rest.size() >= tail.size() && rest.substr(rest.size() - tail.size()) == tail;
    };
    // Each of these characters takes two bytes in UTF-8, so they are matched as strings before the
    // switch looks at a single byte.
    if (endsWith("\xC2\xB5") || endsWith("\xCE\xBC")) {  // micro sign, Greek mu
        power = -6;
        rest.remove_suffix(2);
    } else if (!rest.empty()) {
        switch (rest.back()) {
        case 'n': case 'N': power = -9; break;
        case 'u': case 'U': power = -6; break;
        case 'm': case 'M': power = -3; break;
        case 'k': case 'K': power = 3; break;
        default: break;
        }
        // No prefix in the switch has power 0, so a nonzero power means that one was found and
        // must be removed.
        if (power != 0) rest.remove_suffix(1);
    }
    // Only one blank is taken off, and only in front of the prefix or unit: "1.5 mV" is read,
    // while "1.5m V" fails as a number.
    if (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    std::optional<Decimal> number = parseDecimal(rest);
    if (!number) return fail(std::string("is not ") + what + ": '" + std::string(rest) + "' is not a number");
    result.value = number->scaled(power);
    result.prefixPower = power;
    return result;
}

std::optional<DriverValue> valueInUnit(const Decimal &si, int power) {
    std::optional<std::string> text = si.scaled(-power).fixedText();
    if (!text) return std::nullopt;
    double number = std::strtod(text->c_str(), nullptr);
    // Six decimals are not enough if the double cannot hold all the digits: 9007199254740993 reads
    // back as 9007199254740992, the texts differ and the unit is refused.
    if (!std::isfinite(number) || printed(number) != *text) return std::nullopt;
    DriverValue value;
    value.number = number;
    value.text = *text;
    // Index -1 stands for no entry of the unit tables; driverValue replaces the whole unit with
    // the one it tried.
    value.unit = DriverUnit{-1, "", "", power};
    return value;
}

// For "1e-7V" the unit as written, V, would need seven decimals, so the search goes on to mV and
// gives "0.000100". For "0.02A" the current table has no entry of power 0, and the coarsest one,
// mA, gives "20.000000".
std::optional<DriverValue> driverValue(const Decimal &si, int prefixPower, Dimension dimension) {
    const DriverUnit *units = dimension == Dimension::Voltage ? kVoltageUnits : kCurrentUnits;
    const std::size_t count = dimension == Dimension::Voltage ? std::size(kVoltageUnits) : std::size(kCurrentUnits);
    auto attempt = [&](const DriverUnit &unit) -> std::optional<DriverValue> {
        std::optional<DriverValue> value = valueInUnit(si, unit.power);
        if (value) value->unit = unit;
        return value;
    };
    for (std::size_t k = 0; k < count; ++k) {
        if (units[k].power == prefixPower) {
            if (auto value = attempt(units[k])) return value;
        }
    }
    for (std::size_t k = count; k-- > 0;) {  // coarsest first
        if (auto value = attempt(units[k])) return value;
    }
    return std::nullopt;
}

std::string formatQuantity(double siValue, const char *unit) {
    // Must come first, as the text of an infinity or a nan has no 'e' for the search below to
    // find.
    if (!std::isfinite(siValue)) return std::string(std::isnan(siValue) ? "nan " : (siValue > 0 ? "inf " : "-inf ")) + unit;
    if (siValue == 0.0) return std::string("0 ") + unit;
    static const struct { int power; const char *prefix; } kPrefixes[] = {
        {-12, "p"}, {-9, "n"}, {-6, "u"}, {-3, "m"}, {0, ""}, {3, "k"}, {6, "M"}};
    // The decimal exponent after rounding to seven significant digits.
    char scientific[64];
    // Taking the exponent after rounding matters near a prefix limit: 999.99999 rounds to
    // 1.000000e+03, so it is shown as "1 k" plus the unit and not as "1000".
    std::snprintf(scientific, sizeof scientific, "%.6e", std::fabs(siValue));
    int exponent = std::atoi(std::strchr(scientific, 'e') + 1);
    // Rounds down to a multiple of three. Integer division cuts toward zero, so negative exponents
    // are handled apart: -4 gives (4 + 2) / 3 * 3 = 6, hence -6, and 0.00025 shows as 250 with
    // prefix u.
    int power = exponent >= 0 ? exponent / 3 * 3 : -((-exponent + 2) / 3 * 3);
    // Beyond the prefix table the nearest end is used, and the number then falls outside 1 to
    // 1000.
    if (power < -12) power = -12;
    if (power > 6) power = 6;
    const char *prefix = "";
    for (const auto &p : kPrefixes)
        if (p.power == power) prefix = p.prefix;
    char text[64];
    std::snprintf(text, sizeof text, "%.7g", siValue / std::pow(10.0, power));
    return std::string(text) + " " + prefix + unit;
}

std::string shortestDouble(double value) {
    char text[64];
    int precision = 1;
    // Stops at the first precision that reads back as the same value. If none up to 16 does, 17 is
    // used, which is enough for any finite double.
    for (; precision < 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    // "%g" writes 50 as 5e+01; ordinary magnitudes read better without.
    if (const char *e = std::strchr(text, 'e')) {
        int exponent = std::atoi(e + 1);
        if (exponent >= -6 && exponent < 17) {
            // Keeps the same significant digits without an exponent: 1.25e-05 has precision 3 and
            // exponent -5, so 7 decimals and "0.0000125". For 50 the count is -1, and none are
            // written.
            int decimals = precision - 1 - exponent;
            std::snprintf(text, sizeof text, "%.*f", decimals > 0 ? decimals : 0, value);
        }
    }
    return text;
}

std::optional<double> parseSeconds(std::string_view text) {
    double scale = 1.0;
    // "ms" is tested before "s", since it ends in "s" too. "500ms" gives 0.5, and a bare suffix
    // fails because no number is left.
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        scale = 1e-3;
        text.remove_suffix(2);
    } else if (text.size() > 1 && text.back() == 's') {
        text.remove_suffix(1);
    }
    std::optional<Decimal> number = parseDecimal(text);
    if (!number || number->negative) return std::nullopt;
    return number->toDouble() * scale;
}

std::optional<int> parseInteger(std::string_view text, int low, int high) {
    // Nine digits at most stay within a 32-bit int, so the sum below cannot overflow. Leading
    // zeros count toward the nine.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace kt5241::tool
