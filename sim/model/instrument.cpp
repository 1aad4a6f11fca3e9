/*
 * Simulates a voltage and current source that is controlled by SCPI text. Incoming bytes are
 * gathered into messages, each message is split into units, and each unit's header is matched
 * against a table of patterns before it changes the settings or adds to the answer. The answer
 * waits in an output buffer until it is read, cleared or dropped by the next message. Errors go to
 * a bounded queue and set event status bits. One mutex guards all this state and is not recursive,
 * so the helpers that take no lock rely on their caller holding it.
 */
#include "model/instrument.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kt5241::sim {
namespace {

enum class Cmd {
    Rst, Idn, Esr, Cls, Opc, Tst, QuesCond, SystErr, SystKloc,
    VoltRangAuto, VoltRang, VoltAlcSour, CurrRangAuto, CurrRang,
    CurrProt, VoltProt, VoltLevel, CurrLevel
};

// One accepted header. The flags say whether it may be sent as a command, as a query or both; a
// header used in the wrong form is treated as undefined, so "*IDN" without '?' gives -113.
struct Pattern {
    const char *text;  // nodes split by ':'; [node] optional; node# takes a suffix 1 or 2
    Cmd cmd;
    bool command;
    bool query;
};

// SOURce is optional as in the SCPI source subsystem; [:LEVel] likewise.
constexpr Pattern kPatterns[] = {
    {"*RST", Cmd::Rst, true, false},
    {"*IDN", Cmd::Idn, false, true},
    {"*ESR", Cmd::Esr, false, true},
    {"*CLS", Cmd::Cls, true, false},
    {"*OPC", Cmd::Opc, true, true},
    {"*TST", Cmd::Tst, false, true},
    {"STATus:QUEStionable:CONDition", Cmd::QuesCond, false, true},
    {"SYSTem:ERRor:[NEXT]", Cmd::SystErr, false, true},
    {"SYSTem:KLOCk", Cmd::SystKloc, true, true},
    {"[SOURce]:VOLTage:RANGe:AUTO", Cmd::VoltRangAuto, true, true},
    {"[SOURce]:VOLTage:RANGe", Cmd::VoltRang, true, true},
    {"[SOURce]:VOLTage:ALC:SOURce", Cmd::VoltAlcSour, true, true},
    {"[SOURce]:CURRent:RANGe:AUTO", Cmd::CurrRangAuto, true, true},
    {"[SOURce]:CURRent:RANGe", Cmd::CurrRang, true, true},
    {"[SOURce]:CURRent:PROTection#", Cmd::CurrProt, true, true},
    {"[SOURce]:VOLTage:PROTection#", Cmd::VoltProt, true, true},
    {"[SOURce]:VOLTage:[LEVel]", Cmd::VoltLevel, true, true},
    {"[SOURce]:CURRent:[LEVel]", Cmd::CurrLevel, true, true},
};

// One pattern node, with both spellings in upper case so that it can be compared directly with the
// upper-cased input.
struct PatternNode {
    std::string shortForm;
    std::string longForm;
    bool optional = false;
    bool suffix = false;
};

// Empty parts are kept, and even an empty text gives one empty part. A stray or doubled ':'
// therefore yields a node that matches no pattern, instead of being silently skipped.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Turns a pattern text into nodes. The brackets have to come off before the '#' is looked for,
// because the '#' is expected as the last character of the bare name.
std::vector<PatternNode> patternNodes(const char *text) {
    std::vector<PatternNode> nodes;
    for (std::string part : split(text, ':')) {
        PatternNode node;
        if (!part.empty() && part.front() == '[') {
            node.optional = true;
            part = part.substr(1, part.size() - 2);
        }
        if (!part.empty() && part.back() == '#') {
            node.suffix = true;
            part.pop_back();
        }
        // The short form is whatever is not lower case: "VOLTage" gives "VOLT" and "VOLTAGE",
        // while "*RST" gives the same text for both. Spellings in between, such as "VOLTA", do not
        // match.
        for (char c : part)
            if (!std::islower(static_cast<unsigned char>(c))) node.shortForm += c;
        node.longForm = upper(part);
        nodes.push_back(node);
    }
    return nodes;
}

struct InputNode {
    std::string name;  // upper case, suffix digits removed
    int suffix = -1;   // -1: none given
    std::string raw;   // upper case as given
};

enum class Match { No, Yes, BadSuffix };

// Matches pattern nodes from p against input nodes from i by recursion, and succeeds only when
// both run out together. For "VOLT" against "[SOURce]:VOLTage:[LEVel]", SOURce is skipped, VOLT is
// consumed and LEVel is skipped at the end of the input. On success `suffix` holds the number
// given at a '#' node, or -1 if there was none.
Match matchNodes(const std::vector<PatternNode> &pattern, std::size_t p, const std::vector<InputNode> &input,
                 std::size_t i, int &suffix) {
    if (p == pattern.size()) return i == input.size() ? Match::Yes : Match::No;
    const PatternNode &node = pattern[p];
    Match result = Match::No;
    if (i < input.size()) {
        const InputNode &in = input[i];
        bool named = false;
        int given = -1;
        // Only '#' nodes compare the name without its digits. Elsewhere the raw text has to match,
        // so "VOLT1" is an undefined header and not VOLT with a suffix.
        if (node.suffix) {
            named = in.name == node.shortForm || in.name == node.longForm;
            given = in.suffix;
        } else {
            named = in.raw == node.shortForm || in.raw == node.longForm;
        }
        if (named) {
            int saved = suffix;
            if (node.suffix) suffix = given;
            result = matchNodes(pattern, p + 1, input, i + 1, suffix);
            // The suffix is judged only after the rest of the header has matched. "CURR:PROT3" is
            // thus reported as a bad suffix, while a header that is wrong elsewhere stays
            // undefined.
            if (result == Match::Yes && node.suffix && given != -1 && given != 1 && given != 2)
                result = Match::BadSuffix;
            // Undo the suffix of a branch that failed, so that the skip tried next does not
            // inherit it.
            if (result == Match::No) suffix = saved;
        }
    }
    // An optional node is skipped only after consuming it has failed.
    if (result == Match::No && node.optional) result = matchNodes(pattern, p + 1, input, i, suffix);
    return result;
}

// Decimal numeric program data (NR1/NR2/NR3) with an optional suffix in the
// unit `unit` ('V' or 'A') and the multipliers N, U, M, K.
enum class NumberResult { Ok, DataType, Suffix };

// Scans the number by hand to find where it ends, then leaves the conversion to strtod and the
// rest of the text to the suffix check. With unit 'V', "10 mV" splits into "10" and "MV" and gives
// 0.01. `value` is untouched when there are no mantissa digits.
NumberResult parseNumber(std::string_view text, char unit, double &value) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on either side of the point are enough: ".5" and "5." pass, while "." or "+" alone is
    // a data type error.
    if (mantissa == 0) return NumberResult::DataType;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t mark = i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) i = mark;  // "E" alone is no exponent; maybe a suffix
    }
    std::string number(text.substr(0, i));
    value = std::strtod(number.c_str(), nullptr);
    std::string suffix = upper(trim(text.substr(i)));
    // A plain number too large for a double, such as "1e999", becomes infinite in strtod and is
    // refused here.
    if (suffix.empty()) return std::isfinite(value) ? NumberResult::Ok : NumberResult::DataType;
    // A multiplier needs its unit letter: for a voltage "10MV" is accepted, while "10M" and "10MA"
    // are suffix errors.
    if (suffix.back() != unit) return NumberResult::Suffix;
    suffix.pop_back();
    double scale = 1.0;
    if (suffix == "") scale = 1.0;
    else if (suffix == "M") scale = 1e-3;
    else if (suffix == "U") scale = 1e-6;
    else if (suffix == "N") scale = 1e-9;
    else if (suffix == "K") scale = 1e3;
    else return NumberResult::Suffix;
    value *= scale;
    return NumberResult::Ok;
}

// Range check with a slack of 1e-9 of the larger bound, so that rounding in a scaled value does
// not push it over the edge. For 0 to 100 the slack is 1e-7.
bool within(double value, double low, double high) {
    const double slack = 1e-9 * std::max(std::fabs(low), std::fabs(high));
    return value >= low - slack && value <= high + slack;
}

// Returns the first table entry that holds the magnitude, which is the smallest one only if the
// table is in ascending order. A magnitude above them all gets the last entry, so callers check
// the limits beforehand where that matters.
double smallestRange(const double *ranges, std::size_t count, double magnitude) {
    for (std::size_t k = 0; k < count; ++k)
        if (within(magnitude, 0.0, ranges[k])) return ranges[k];
    return ranges[count - 1];
}

constexpr std::size_t kVoltageRangeCount = sizeof kVoltageRanges / sizeof kVoltageRanges[0];
constexpr std::size_t kCurrentRangeCount = sizeof kCurrentRanges / sizeof kCurrentRanges[0];
// Full scale of level and range settings. conditionLocked also uses these two values to decide
// when the second protection limit applies.
constexpr double kMaxVoltage = 100.0;
constexpr double kMaxCurrent = 0.1;

}  // namespace

// Fixed format with an explicit sign and six decimals: 0.02 becomes "+2.000000E-02".
std::string formatNr3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.6E", value);
    return text;
}

// The queue holds at least one entry because pushError overwrites the last one when the queue is
// full, which needs an entry to exist.
Instrument::Instrument(std::string identity, double loadOhms, std::size_t errorQueueSize)
    : identity_(std::move(identity)), errorQueueSize_(std::max<std::size_t>(errorQueueSize, 1)) {
    s_.load = loadOhms;
    resetSettings();
}

// Forgets the settings, status, errors, buffers and log. The load survives because it belongs to
// what is connected to the outputs, and the identity is not part of the state that is replaced.
void Instrument::powerOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    double load = s_.load;
    s_ = InstrumentState{};
    s_.load = load;
    resetSettings();
    input_.clear();
    output_.clear();
    log_.clear();
}

// Takes no lock: executeUnit and powerOn call it with the mutex already held.
void Instrument::resetSettings() {
    // *RST leaves the status registers, the error queue, the load and the
    // remote state alone (IEEE 488.2).
    InstrumentState defaults;
    s_.mode = defaults.mode;
    s_.voltage = defaults.voltage;
    s_.current = defaults.current;
    s_.voltageAutoRange = defaults.voltageAutoRange;
    s_.voltageRange = defaults.voltageRange;
    s_.currentAutoRange = defaults.currentAutoRange;
    s_.currentRange = defaults.currentRange;
    s_.currentLimit1 = defaults.currentLimit1;
    s_.currentLimit2 = defaults.currentLimit2;
    s_.voltageLimit1 = defaults.voltageLimit1;
    s_.voltageLimit2 = defaults.voltageLimit2;
    s_.externalSense = defaults.externalSense;
    s_.keysLocked = defaults.keysLocked;
}

// Adds bytes to the pending input and runs a message at each line feed, or at the end of the bytes
// when `end` is set. "*IDN?\n*ESR?" with `end` runs two messages; without it "*ESR?" stays in
// input_ for the next call. The lock covers only the buffer handling and is released before
// execute, which takes the same mutex and would otherwise deadlock.
void Instrument::receive(std::string_view bytes, bool end) {
    std::string message;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::size_t lf = bytes.find('\n');
            if (lf == std::string_view::npos) {
                input_.append(bytes);
                // With `end` set but nothing pending there is no message, so nothing is logged and
                // an unread answer survives.
                if (!end || input_.empty()) return;
                message.swap(input_);
                // Clearing both makes the next pass return instead of ending a second message.
                bytes = {};
                end = false;
            } else {
                input_.append(bytes.substr(0, lf));
                message.swap(input_);
                input_.clear();
                bytes.remove_prefix(lf + 1);
                // A line feed at the very end already ends the message with EOI.
                if (bytes.empty()) end = false;
            }
        }
        execute(message);
        message.clear();
    }
}

// Runs one complete message under a single lock, so other threads see the state before or after
// it, never between two units. The answers of its queries are joined into one line: "*TST?;*OPC?"
// leaves "0;1\r\n" in the output.
void Instrument::execute(std::string_view message) {
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    std::lock_guard<std::mutex> lock(mutex_);
    log_.emplace_back(message);
    // A new message discards any answer not yet read, even if it contains no query itself.
    output_.clear();
    std::string answer;
    // Split at ';' outside quoted strings; each unit is taken from the root.
    std::size_t start = 0;
    bool quoted = false;
    // The index runs one past the last character so that the final unit is closed without needing
    // a ';'.
    for (std::size_t i = 0; i <= message.size(); ++i) {
        if (i < message.size() && message[i] == '"') quoted = !quoted;
        if (i == message.size() || (message[i] == ';' && !quoted)) {
            std::string_view unit = trim(message.substr(start, i - start));
            if (!unit.empty()) executeUnit(unit, answer);
            start = i + 1;
        }
    }
    if (!answer.empty()) output_ = answer + "\r\n";
}

// Records an error in the event status and in the queue; the caller holds the mutex. The code's
// hundred selects the status bits, so -113 sets the command error bit and -222 sets the execution
// and device dependent bits.
void Instrument::pushError(int code, const char *text) {
    if (code <= -100 && code > -200) s_.eventStatus |= esr::kCommandError;
    // The source reports every execution error as device dependent as well.
    if (code <= -200 && code > -300) s_.eventStatus |= esr::kExecutionError | esr::kDeviceDependentError;
    if (code == -300) s_.eventStatus |= esr::kDeviceDependentError;
    if (code <= -400 && code > -500) s_.eventStatus |= esr::kQueryError;
    // When the queue is full the newest entry gives way and the oldest ones stay. With room for
    // three, a fourth error replaces the third by -350 and is itself lost, but its status bits
    // were already set above.
    if (s_.errors.size() >= errorQueueSize_) {
        s_.errors.back() = ErrorEntry{-350, "Queue overflow"};
        return;
    }
    s_.errors.push_back(ErrorEntry{code, text});
}

// The range actually in use. With auto range on, it is derived from the present level and the
// stored voltageRange may be out of date, so other code should ask here and not read the field.
double Instrument::effectiveVoltageRange() const {
    if (!s_.voltageAutoRange) return s_.voltageRange;
    return smallestRange(kVoltageRanges, kVoltageRangeCount, std::fabs(s_.voltage));
}

double Instrument::effectiveCurrentRange() const {
    if (!s_.currentAutoRange) return s_.currentRange;
    return smallestRange(kCurrentRanges, kCurrentRangeCount, std::fabs(s_.current));
}

// Works out from level and load whether the protection limit is exceeded; the caller holds the
// mutex. A 10 V level into 1000 ohms draws 0.01 A, which sets the current bit with a 5 mA limit
// but not with one of exactly 10 mA. Only the mode in use is examined, so at most one bit is
// returned.
int Instrument::conditionLocked() const {
    if (s_.mode == OutputMode::Voltage) {
        double limit = effectiveVoltageRange() >= kMaxVoltage ? s_.currentLimit2 : s_.currentLimit1;
        double v = std::fabs(s_.voltage);
        // Zero volts drive no current even into a short; testing that first avoids 0/0, which
        // would be NaN and compare as false. The load test then avoids a division by zero.
        double i = v == 0.0 ? 0.0 : (s_.load == 0.0 ? kOpenCircuit : v / s_.load);
        return i > limit * (1.0 + 1e-9) ? ques::kCurrent : 0;
    }
    double limit = effectiveCurrentRange() >= kMaxCurrent ? s_.voltageLimit2 : s_.voltageLimit1;
    double i = std::fabs(s_.current);
    // The same care for an open output: zero times an infinite load would be NaN.
    double v = i == 0.0 ? 0.0 : (std::isinf(s_.load) ? kOpenCircuit : i * s_.load);
    return v > limit * (1.0 + 1e-9) ? ques::kVoltage : 0;
}

// Called after a change of level, range or limit. It pushes an error each time the limit is
// exceeded, even if it already was before the change; setLoad filters that case itself.
void Instrument::checkCompliance() {
    int condition = conditionLocked();
    if (condition & ques::kCurrent) pushError(-300, "Device-specific error;current limit reached");
    if (condition & ques::kVoltage) pushError(-300, "Device-specific error;voltage limit reached");
}

// Parses, checks and carries out one trimmed unit with the mutex held. ":sour:volt:prot2 10"
// becomes the nodes SOUR, VOLT and PROT2 and sets the second voltage limit to 10 V. Errors are
// queued and end this unit only; the other units of the message still run.
void Instrument::executeUnit(std::string_view unit, std::string &answer) {
    std::size_t headerEnd = 0;
    while (headerEnd < unit.size() && !std::isspace(static_cast<unsigned char>(unit[headerEnd]))) ++headerEnd;
    std::string header = upper(unit.substr(0, headerEnd));
    std::string_view parameter = trim(unit.substr(headerEnd));
    bool query = !header.empty() && header.back() == '?';
    if (query) header.pop_back();
    if (!header.empty() && header.front() == ':') header.erase(0, 1);

    std::vector<InputNode> nodes;
    for (const std::string &part : split(header, ':')) {
        InputNode node;
        node.raw = part;
        // Split trailing digits from the name but keep the raw text too, since only '#' nodes may
        // ignore the digits.
        std::size_t cut = part.size();
        while (cut > 0 && std::isdigit(static_cast<unsigned char>(part[cut - 1]))) --cut;
        node.name = part.substr(0, cut);
        if (cut < part.size()) node.suffix = std::atoi(part.c_str() + cut);
        nodes.push_back(node);
    }

    const Pattern *found = nullptr;
    int suffix = -1;
    for (const Pattern &pattern : kPatterns) {
        int candidate = -1;
        Match match = matchNodes(patternNodes(pattern.text), 0, nodes, 0, candidate);
        if (match == Match::BadSuffix) {
            pushError(-114, "Header suffix out of range");
            return;
        }
        // A header that matches in the wrong form does not stop the search; if no later pattern
        // fits, it ends as undefined.
        if (match == Match::Yes && (query ? pattern.query : pattern.command)) {
            found = &pattern;
            // A header without a suffix means the first one, so "CURR:PROT" and "CURR:PROT1" are
            // the same.
            suffix = candidate == -1 ? 1 : candidate;
            break;
        }
    }
    if (!found) {
        pushError(-113, "Undefined header");
        return;
    }
    if (query && !parameter.empty()) {
        pushError(-108, "Parameter not allowed");
        return;
    }
    bool needsParameter = !query && found->cmd != Cmd::Rst && found->cmd != Cmd::Cls && found->cmd != Cmd::Opc;
    if (needsParameter && parameter.empty()) {
        pushError(-109, "Missing parameter");
        return;
    }
    if (!needsParameter && !query && !parameter.empty()) {
        pushError(-108, "Parameter not allowed");
        return;
    }
    // No header takes more than one parameter, so a comma is refused before the value is parsed.
    if (parameter.find(',') != std::string_view::npos) {
        pushError(-108, "Parameter not allowed");
        return;
    }

    auto reply = [&answer](const std::string &text) {
        if (!answer.empty()) answer += ';';
        answer += text;
    };
    // Writes `out` only for a valid word. The key lock case relies on this when it passes the
    // state field directly.
    auto boolean = [&](bool &out) {
        std::string word = upper(parameter);
        if (word == "ON" || word == "1") out = true;
        else if (word == "OFF" || word == "0") out = false;
        else {
            pushError(-224, "Illegal parameter value");
            return false;
        }
        return true;
    };
    // `out` may be changed even when this returns false, as with a bad suffix, so callers parse
    // into a local and store it only after the range check.
    auto number = [&](char unitLetter, double &out) {
        switch (parseNumber(parameter, unitLetter, out)) {
        case NumberResult::Ok: return true;
        case NumberResult::Suffix: pushError(-131, "Invalid suffix"); return false;
        case NumberResult::DataType: break;
        }
        pushError(-104, "Data type error");
        return false;
    };
    auto outOfRange = [&] { pushError(-222, "Data out of range"); };

    switch (found->cmd) {
    case Cmd::Rst:
        resetSettings();
        return;
    case Cmd::Idn:
        reply(identity_);
        return;
    case Cmd::Esr:
        reply(std::to_string(s_.eventStatus));
        // Reading the event status clears it, so a second *ESR? shows only what happened in
        // between.
        s_.eventStatus = 0;
        return;
    case Cmd::Cls:
        // Clears the status and the error queue but no settings, the opposite of *RST.
        s_.eventStatus = 0;
        s_.errors.clear();
        return;
    case Cmd::Opc:
        // Each unit finishes before the next one starts, so the operation is already complete when
        // this runs.
        if (query) reply("1");
        else s_.eventStatus |= esr::kOperationComplete;
        return;
    case Cmd::Tst:
        reply("0");
        return;
    case Cmd::QuesCond:
        // This is computed from the present settings and is not cleared by reading, unlike the
        // event status.
        reply(std::to_string(conditionLocked()));
        return;
    case Cmd::SystErr:
        if (s_.errors.empty()) {
            reply("0,\"No error\"");
        } else {
            // The oldest error is reported first and removed, for example -222,"Data out of
            // range". Reading until code 0 empties the queue.
            reply(std::to_string(s_.errors.front().code) + ",\"" + s_.errors.front().text + "\"");
            s_.errors.erase(s_.errors.begin());
        }
        return;
    case Cmd::SystKloc:
        if (query) reply(s_.keysLocked ? "1" : "0");
        else boolean(s_.keysLocked);
        return;
    case Cmd::VoltRangAuto:
    case Cmd::CurrRangAuto: {
        bool voltage = found->cmd == Cmd::VoltRangAuto;
        bool &autoRange = voltage ? s_.voltageAutoRange : s_.currentAutoRange;
        if (query) {
            reply(autoRange ? "1" : "0");
            return;
        }
        bool on = false;
        if (!boolean(on)) return;
        // Turning auto off keeps the range that auto had chosen.
        if (!on) {
            if (voltage) s_.voltageRange = effectiveVoltageRange();
            else s_.currentRange = effectiveCurrentRange();
        }
        // Has to come after the range is saved: effectiveVoltageRange and effectiveCurrentRange
        // compute the automatic choice only while the flag is still on.
        autoRange = on;
        checkCompliance();
        return;
    }
    case Cmd::VoltRang:
    case Cmd::CurrRang: {
        bool voltage = found->cmd == Cmd::VoltRang;
        if (query) {
            reply(formatNr3(voltage ? effectiveVoltageRange() : effectiveCurrentRange()));
            return;
        }
        double value = 0;
        if (!number(voltage ? 'V' : 'A', value)) return;
        // The sign is ignored when choosing a range, so -5 and 5 select the same one.
        double magnitude = std::fabs(value);
        if (!within(magnitude, 0.0, voltage ? kMaxVoltage : kMaxCurrent)) {
            outOfRange();
            return;
        }
        // A present level that the new range cannot hold goes to zero.
        if (voltage) {
            // The requested value is rounded up to a table entry, and choosing a range by hand
            // switches auto range off.
            s_.voltageRange = smallestRange(kVoltageRanges, kVoltageRangeCount, magnitude);
            s_.voltageAutoRange = false;
            if (!within(std::fabs(s_.voltage), 0.0, s_.voltageRange)) s_.voltage = 0.0;
        } else {
            s_.currentRange = smallestRange(kCurrentRanges, kCurrentRangeCount, magnitude);
            s_.currentAutoRange = false;
            if (!within(std::fabs(s_.current), 0.0, s_.currentRange)) s_.current = 0.0;
        }
        // Checked even if the level did not change, since the range decides which protection limit
        // applies.
        checkCompliance();
        return;
    }
    case Cmd::VoltAlcSour: {
        if (query) {
            reply(s_.externalSense ? "EXT" : "INT");
            return;
        }
        // This setting is only stored and reported; the compliance calculation does not use it.
        std::string word = upper(parameter);
        if (word == "INT" || word == "INTERNAL") s_.externalSense = false;
        else if (word == "EXT" || word == "EXTERNAL") s_.externalSense = true;
        else pushError(-224, "Illegal parameter value");
        return;
    }
    case Cmd::CurrProt:
    case Cmd::VoltProt: {
        bool current = found->cmd == Cmd::CurrProt;
        // The reference lets the query and the command share one path for all four limits. Nothing
        // is written through it until the new value has passed its checks.
        double &limit = current ? (suffix == 2 ? s_.currentLimit2 : s_.currentLimit1)
                                : (suffix == 2 ? s_.voltageLimit2 : s_.voltageLimit1);
        if (query) {
            reply(formatNr3(limit));
            return;
        }
        double value = 0;
        if (!number(current ? 'A' : 'V', value)) return;
        // The second limits have lower maxima, as they apply at full scale. "CURR:PROT2 50MA" is
        // 0.05 A, above 0.02 A, and gives -222, while "CURR:PROT1 50MA" is accepted.
        double high = current ? (suffix == 2 ? 0.02 : 0.2) : (suffix == 2 ? 20.0 : 180.0);
        double low = current ? 1e-4 : 0.1;
        // The signed value is checked, so a negative limit is refused, unlike a negative range or
        // level.
        if (!within(value, low, high)) {
            outOfRange();
            return;
        }
        limit = value;
        checkCompliance();
        return;
    }
    case Cmd::VoltLevel:
    case Cmd::CurrLevel: {
        bool voltage = found->cmd == Cmd::VoltLevel;
        if (query) {
            // Reports the stored level of either kind, whether or not it is the one being sourced.
            reply(formatNr3(voltage ? s_.voltage : s_.current));
            return;
        }
        double value = 0;
        if (!number(voltage ? 'V' : 'A', value)) return;
        // With auto range the level may go up to full scale; with a fixed range a larger level is
        // refused and the range is not widened.
        double span = voltage ? (s_.voltageAutoRange ? kMaxVoltage : s_.voltageRange)
                              : (s_.currentAutoRange ? kMaxCurrent : s_.currentRange);
        if (!within(std::fabs(value), 0.0, span)) {
            outOfRange();
            return;
        }
        // Setting a level also selects what is sourced. The other level keeps its value and no
        // longer counts in the compliance check.
        if (voltage) {
            s_.voltage = value;
            s_.mode = OutputMode::Voltage;
        } else {
            s_.current = value;
            s_.mode = OutputMode::Current;
        }
        checkCompliance();
        return;
    }
    }
}

bool Instrument::hasOutput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !output_.empty();
}

// Shows the answer without consuming it, unlike takeOutput and readOutput.
std::string Instrument::peekOutput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

std::string Instrument::takeOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    out.swap(output_);
    return out;
}

// Hands out the answer in pieces and keeps the remainder. With "0;1\r\n" waiting, a read of 2
// bytes gets "0;" and the next gets "1\r\n". An empty result means nothing was waiting or maxBytes
// was 0.
std::string Instrument::readOutput(std::size_t maxBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = output_.substr(0, maxBytes);
    output_.erase(0, out.size());
    return out;
}

void Instrument::clearOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.clear();
}

// Drops a half-received message as well as the unread answer, while settings, status and errors
// stay as they are.
void Instrument::deviceClear() {
    std::lock_guard<std::mutex> lock(mutex_);
    input_.clear();
    output_.clear();
    ++s_.deviceClears;
}

void Instrument::setRemote(bool remote) {
    std::lock_guard<std::mutex> lock(mutex_);
    s_.remote = remote;
}

void Instrument::setLoad(double ohms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Has to be taken before the load changes. With 10 V set and a 50 mA limit in force, going
    // from 1000 to 100 ohms raises the current from 10 to 100 mA and queues one error; going on to
    // 50 ohms queues none.
    int before = conditionLocked();
    s_.load = ohms;
    // Only a limit newly reached by the load change is an event.
    if (conditionLocked() & ~before) checkCompliance();
}

double Instrument::load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return s_.load;
}

void Instrument::setIdentity(std::string identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = std::move(identity);
}

// Returns a consistent copy taken under one lock. The stored ranges are replaced by those in use
// and the condition is computed now, so the copy can differ from the raw fields while auto range
// is on.
InstrumentState Instrument::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    InstrumentState copy = s_;
    copy.voltageRange = effectiveVoltageRange();
    copy.currentRange = effectiveCurrentRange();
    copy.questionableCondition = conditionLocked();
    return copy;
}

int Instrument::questionableCondition() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return conditionLocked();
}

// Returns a copy, so the caller can go through it while further messages are being logged.
std::vector<std::string> Instrument::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void Instrument::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

}  // namespace kt5241::sim
