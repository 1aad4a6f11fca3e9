/*
 * Turns words and quantities that a user types into the numbers the kt5241 driver takes, and
 * driver numbers back into words. Range words are looked up in two tables that also supply the
 * names and the lists of choices. Each limit is checked against a bound that depends on the range
 * of the other quantity, so that range must be known first. Failures come back as an empty
 * optional, with a text for the user where limits are concerned; checkMessage works the other way
 * round and returns a text only when it refuses.
 */
#include "kt5241/client/vocabulary.h"

#include <kt5241.h>

#include <cctype>

#include "kt5241/client/units.h"

namespace kt5241::client {

namespace {

// A word's position is its range number, so reordering entries changes what is selected, and
// kVoltageRange100V must stay the position of "100V".
const char *const kVoltageRanges[] = {"auto", "10mV", "100mV", "1V", "10V", "100V"};
const char *const kCurrentRanges[] = {"auto", "1mA", "10mA", "100mA"};
constexpr int kVoltageRange100V = 5;
constexpr int kCurrentRange100mA = 3;

// The driver's lower bound of both limits: the single-precision 0.1.
const double kLowestLimit = static_cast<double>(0.1f);

// Both sides are lowered, so "100MV" finds "100mV" and gives 2. Only whole words match, and N
// follows the table's size.
template <std::size_t N>
std::optional<int> indexOf(const char *const (&names)[N], const std::string &word) {
    const std::string lowered = lowerWord(word);
    for (std::size_t i = 0; i < N; ++i)
        if (lowered == lowerWord(names[i])) return static_cast<int>(i);
    return std::nullopt;
}

template <std::size_t N>
std::string nameOf(const char *const (&names)[N], int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < N) return names[index];
    return "unknown (" + std::to_string(index) + ")";
}

template <std::size_t N>
std::string listOf(const char *const (&names)[N]) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) text += (i ? ", " : "") + std::string(names[i]);
    return text;
}

struct LimitRule {
    Dimension dimension;
    int power;  // the driver's unit of the limit: mA or V
    double high;
    const char *what;
    // Appended directly after the unit in the error text, so a non-empty one starts with a space.
    const char *where;  // the range that lowers the bound, or ""
};

// Returns the limit in the driver's unit, or nothing with the reason in error; on success error is
// left alone.
std::optional<double> limit(const std::string &text, const LimitRule &rule, std::string &error) {
    const QuantityResult quantity = parseQuantity(text, rule.dimension);
    if (!quantity.value) {
        error = quantity.error;
        return std::nullopt;
    }
    const char *unit = rule.dimension == Dimension::Current ? "mA" : "V";
    const std::optional<DriverValue> value = valueInPower(*quantity.value, rule.power);
    if (!value) {
        error = "'" + text + "' has more digits than the driver sends (six decimals of " + unit + ")";
        return std::nullopt;
    }
    if (value->number < 0.1 || value->number > rule.high) {
        error = std::string(rule.what) + " '" + text + "' is outside 0.1" + unit + " to " + shortestDouble(rule.high) +
                unit + rule.where;
        return std::nullopt;
    }
    // The single-precision 0.1 is about 0.1000000015 as a double, so a typed 0.1 passes the check
    // above yet lies below the driver's bound; it is raised to that bound.
    return value->number < kLowestLimit ? kLowestLimit : value->number;
}

}  // namespace

std::string lowerWord(const std::string &word) {
    std::string text = word;
    // The cast to unsigned char matters because std::tolower is undefined for negative values
    // other than EOF.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<int> voltageRangeIndex(const std::string &word) { return indexOf(kVoltageRanges, word); }
std::string voltageRangeName(int index) { return nameOf(kVoltageRanges, index); }
std::string voltageRangeList() { return listOf(kVoltageRanges); }
std::optional<int> currentRangeIndex(const std::string &word) { return indexOf(kCurrentRanges, word); }
std::string currentRangeName(int index) { return nameOf(kCurrentRanges, index); }
std::string currentRangeList() { return listOf(kCurrentRanges); }

std::optional<int> senseIndex(const std::string &word) {
    const std::string w = lowerWord(word);
    if (w == "int" || w == "internal") return 0;
    if (w == "ext" || w == "external") return 1;
    return std::nullopt;
}

std::string senseWord(int index) { return index == 0 ? "int" : index == 1 ? "ext" : "neither"; }

std::string senseName(int index) { return index == 0 ? "internal" : index == 1 ? "external" : "neither INT nor EXT"; }

// A limit of 50 mA passes on voltage range 4 but is refused on range 5, where the bound drops to
// 20 mA.
std::optional<double> currentLimitmA(const std::string &text, int voltageRange, std::string &error) {
    const bool high = voltageRange == kVoltageRange100V;
    return limit(text,
                 {Dimension::Current, -3, high ? 20.0 : 200.0, "the current limit", high ? " on the 100V range" : ""},
                 error);
}

std::optional<double> voltageLimitV(const std::string &text, int currentRange, std::string &error) {
    const bool high = currentRange == kCurrentRange100mA;
    return limit(text,
                 {Dimension::Voltage, 0, high ? 20.0 : 180.0, "the voltage limit", high ? " on the 100mA range" : ""},
                 error);
}

// An empty result means the message passed; otherwise the first failed test gives the reason.
std::optional<std::string> checkMessage(const std::string &message) {
    if (message.empty()) return std::string("the message is empty");
    if (message.size() > kt5241_MAX_CMD)
        return "the message has " + std::to_string(message.size()) + " characters; at most " +
               std::to_string(kt5241_MAX_CMD) + " fit";
    if (message.find('\n') != std::string::npos)
        return std::string("the message holds a line feed; the driver appends the one that ends it");
    if (message.find('\0') != std::string::npos) return std::string("the message holds a NUL character");
    return std::nullopt;
}

}  // namespace kt5241::client
