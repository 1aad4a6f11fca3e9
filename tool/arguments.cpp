/*
 * Turns the words typed after a command into range and sense indexes, limits in mA or V, a message
 * string and the list of addresses a scan visits. Failure is reported in two ways: the lookups and
 * limit functions return an empty optional, the limits also filling an error text, while the
 * message and scan functions return the error text itself and an empty optional on success.
 * planScan also reads the connection settings that parseInvocation fills. Nothing is kept between
 * calls, and the range tables are constant.
 */
#include "arguments.h"

#include <kt5241.h>

#include <cctype>
#include <cmath>

#include "commands.h"
#include "units.h"

namespace kt5241::tool {

namespace {

const char *const kVoltageRanges[] = {"auto", "10mV", "100mV", "1V", "10V", "100V"};
const char *const kCurrentRanges[] = {"auto", "1mA", "10mA", "100mA"};
// These two are positions in the tables above. Inserting or reordering entries moves them, and the
// tighter 20 V and 20 mA bounds would then apply to the wrong range.
constexpr int kVoltageRange100V = 5;
constexpr int kCurrentRange100mA = 3;

// The driver's lower bound of both limits: the single-precision 0.1.
const double kLowestLimit = static_cast<double>(0.1f);

// The position of a match is the index itself. Both sides are lowered, so "100v" finds "100V" and
// gives 5.
template <std::size_t N>
std::optional<int> indexOf(const char *const (&names)[N], const std::string &word) {
    const std::string lowered = lowerWord(word);
    for (std::size_t i = 0; i < N; ++i)
        if (lowered == lowerWord(names[i])) return static_cast<int>(i);
    return std::nullopt;
}

template <std::size_t N>
std::string nameOf(const char *const (&names)[N], int index) {
    // The negative test must come first: cast to size_t, -1 would become a huge number instead of
    // a recognisable bad index.
    if (index >= 0 && static_cast<std::size_t>(index) < N) return names[index];
    return "unknown (" + std::to_string(index) + ")";
}

template <std::size_t N>
std::string listOf(const char *const (&names)[N]) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) text += (i ? ", " : "") + std::string(names[i]);
    return text;
}

// Parses the text, converts it to the driver's unit through the decimal power (-3 for mA, 0 for V)
// and checks it against 0.1 to high. Each of the three failures leaves its own text in error; on
// success error is untouched.
std::optional<double> limit(const std::string &text, Dimension dimension, int power, double high,
                            const std::string &what, const std::string &where, std::string &error) {
    QuantityResult quantity = parseQuantity(text, dimension);
    if (!quantity.value) {
        error = quantity.error;
        return std::nullopt;
    }
    const char *unit = dimension == Dimension::Current ? "mA" : "V";
    std::optional<DriverValue> value = valueInUnit(*quantity.value, power);
    if (!value) {
        error = "'" + text + "' has more digits than the driver sends (six decimals of " + unit + ")";
        return std::nullopt;
    }
    // Compared with the double 0.1, not kLowestLimit: the float 0.1 widens to about 0.1000000015,
    // so a typed 0.1 would otherwise be refused. The return below lifts it to that value.
    if (value->number < 0.1 || value->number > high) {
        error = what + " '" + text + "' is outside 0.1" + unit + " to " + shortestDouble(high) + unit + where;
        return std::nullopt;
    }
    return value->number < kLowestLimit ? kLowestLimit : value->number;
}

// "N" or "FROM-TO" within [low, high].
bool addressRange(const std::string &text, int low, int high, int &from, int &to) {
    std::size_t dash = text.find('-');
    // Without a dash, substr(0, npos) is the whole text and b copies a, so "7" gives 7 to 7. from
    // and to are written only on success, which lets callers preset their defaults.
    std::optional<int> a = parseInteger(text.substr(0, dash), low, high);
    std::optional<int> b = dash == std::string::npos ? a : parseInteger(text.substr(dash + 1), low, high);
    if (!a || !b || *a > *b) return false;
    from = *a;
    to = *b;
    return true;
}

}  // namespace

double scanProbeTimeout(int baud) {
    // The port time-out bounds each read, the longest being the text of an
    // answer block: 99 characters and ETX at 10 bit times each, plus
    // the instrument's own delay.  Rounded up to whole milliseconds.
    constexpr double kAnswerCharacters = 100.0, kInstrumentDelay = 0.05;
    // At 19200 baud this is 0.05 + 1000 / 19200 = 0.10208 s, rounded up to 0.103 s. baud must be
    // above zero.
    return std::ceil((kInstrumentDelay + kAnswerCharacters * 10.0 / baud) * 1000.0) / 1000.0;
}

std::string lowerWord(const std::string &word) {
    std::string text = word;
    // tolower is undefined for negative values other than EOF, which a plain char can hold for
    // bytes above 127, hence the cast to unsigned char.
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

std::string senseName(int index) {
    return index == 0 ? "internal" : index == 1 ? "external" : "neither INT nor EXT";
}

std::optional<double> currentLimitmA(const std::string &text, int voltageRange, std::string &error) {
    // Only the fixed 100V range lowers the bound to 20 mA; "auto" has index 0 and gets the full
    // 200 mA.
    const bool high = voltageRange == kVoltageRange100V;
    return limit(text, Dimension::Current, -3, high ? 20.0 : 200.0, "the current limit",
                 high ? " on the 100V range" : "", error);
}

std::optional<double> voltageLimitV(const std::string &text, int currentRange, std::string &error) {
    const bool high = currentRange == kCurrentRange100mA;
    return limit(text, Dimension::Voltage, 0, high ? 20.0 : 180.0, "the voltage limit",
                 high ? " on the 100mA range" : "", error);
}

std::optional<std::string> checkMessage(const std::string &message) {
    if (message.empty()) return std::string("the message is empty");
    if (message.size() > kt5241_MAX_CMD)
        return "the message has " + std::to_string(message.size()) + " characters; at most " +
               std::to_string(kt5241_MAX_CMD) + " fit";
    if (message.find('\n') != std::string::npos)
        return std::string("the message holds a line feed; the driver appends the one that ends it");
    return std::nullopt;
}

std::optional<std::string> joinMessage(const CommandCall &call, std::string &message) {
    if (call.args.empty()) return call.name + " needs a message, e.g. " + (call.name == "query" ? "*IDN?" : "*RST");
    message.clear();
    // One blank goes between words, so "VOLT" and "5" become "VOLT 5". The joined text stays in
    // message even when checkMessage then refuses it.
    for (const std::string &word : call.args) message += (message.empty() ? "" : " ") + word;
    return checkMessage(message);
}

std::optional<std::string> planScan(const CommandCall &call, const Invocation &invocation, ScanPlan &plan) {
    plan = ScanPlan{};
    const Connection &c = invocation.connection;
    int from = 0, to = 0;
    if (c.link == Link::Gpib) {
        if (call.args.size() > 1) return std::string("a GPIB scan takes at most one range of addresses, e.g. 0-30");
        // The full range is set first, and addressRange narrows it only if an argument was given.
        from = 0, to = 30;
        if (!call.args.empty() && !addressRange(call.args[0], 0, 30, from, to))
            return "'" + call.args[0] + "' is not a GPIB address or range within 0-30";
        for (int a = from; a <= to; ++a) plan.addresses.push_back(a);
        return std::nullopt;
    }
    if (call.args.size() > 2) return std::string("a serial scan takes GROUPS and USERS, e.g. 0-15 0-15");
    int groups[2] = {0, 15}, users[2] = {0, 15};
    // A single argument narrows the groups and leaves the users at 0 to 15, so "3" plans 16 pairs,
    // (3, 0) to (3, 15); no arguments plan all 256.
    if (call.args.size() >= 1 && !addressRange(call.args[0], 0, 15, groups[0], groups[1]))
        return "'" + call.args[0] + "' is not a group address or range within 0-15";
    if (call.args.size() == 2 && !addressRange(call.args[1], 0, 15, users[0], users[1]))
        return "'" + call.args[1] + "' is not a user address or range within 0-15";
    for (int g = groups[0]; g <= groups[1]; ++g)
        for (int u = users[0]; u <= users[1]; ++u) plan.pairs.emplace_back(g, u);
    // A time-out given on the command line wins over the computed one, even if it is shorter.
    plan.timeout = c.timeoutGiven ? c.timeout : scanProbeTimeout(c.baud);
    return std::nullopt;
}

}  // namespace kt5241::tool
