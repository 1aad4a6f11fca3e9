/*
 * Runs one program message unit against the source and the status reporting. executeUnit splits
 * the text, looks the header up in kCommands through the compiled patterns, checks the parameter's
 * count and calls a handler with a Command, which bundles the shared parts for that one call. The
 * voltage and current handlers are thin wrappers over common functions steered by a Quantity,
 * whose member pointers select the settings to work on. Setters validate before they change a
 * setting, and queries append to the answer shared by the whole message.
 */
#include "model/commands.h"

#include <cmath>
#include <iterator>
#include <vector>

#include "model/scpi.h"

namespace kt5241::sim {

using scpi::formatNr3;

// The separator goes in front of the second and later answers only, so two queries in one message
// give first;second with no trailing mark.
void Command::reply(std::string_view text) {
    if (!answer.empty()) answer += ';';
    answer += text;
}

// Maps the parser's result to an error: for a value in volts, 5A queues -131 and abc queues -104.
// On false, value may already hold the unscaled number, so callers return without using it.
bool Command::number(char unit, double &value) {
    switch (scpi::parseNumber(parameter, unit, value)) {
    case scpi::NumberResult::Ok: return true;
    case scpi::NumberResult::Suffix: status.push(err::kInvalidSuffix); return false;
    case scpi::NumberResult::DataType: break;
    }
    status.push(err::kDataType);
    return false;
}

// On a refused word, value keeps what it had, because parseBoolean writes only on success;
// setKeyLock relies on this when it passes the setting itself.
bool Command::boolean(bool &value) {
    if (scpi::parseBoolean(parameter, value)) return true;
    status.push(err::kIllegalParameterValue);
    return false;
}

namespace {

// ---- The rules the voltage and the current commands share --------------

void autoRangeQuery(Command &c, const Quantity &q) { c.reply(c.source.settings.*q.autoRange ? "1" : "0"); }

void setAutoRange(Command &c, const Quantity &q) {
    bool on = false;
    if (!c.boolean(on)) return;
    // Turning auto off keeps the range that auto had chosen.
    if (!on) c.source.settings.*q.range = c.source.rangeInUse(q);
    // The flag changes after the range is copied, as rangeInUse has to be asked while auto is
    // still in force.
    c.source.settings.*q.autoRange = on;
    c.source.reportLimits(c.status);
}

void rangeQuery(Command &c, const Quantity &q) { c.reply(formatNr3(c.source.rangeInUse(q))); }

// A value chooses the smallest range that holds it; a present level that
// the new range cannot hold goes to zero.
void setRange(Command &c, const Quantity &q) {
    double value = 0;
    if (!c.number(q.unit, value)) return;
    // The sign plays no part in the choice: -5 and 5 select the same range.
    const double magnitude = std::fabs(value);
    if (!within(magnitude, 0.0, q.maximum)) return c.status.push(err::kDataOutOfRange);
    SourceSettings &s = c.source.settings;
    s.*q.range = smallestRange(q, magnitude);
    s.*q.autoRange = false;
    // Must follow the assignment of the range, since the level is tested against the new one. The
    // level is zeroed, not clipped to full scale.
    if (!within(std::fabs(s.*q.level), 0.0, s.*q.range)) s.*q.level = 0.0;
    c.source.reportLimits(c.status);
}

// Gives a reference into the settings, so the query and the setter share one choice of limit. The
// suffix is 1 or 2 here: a header without digits counts as 1, and find refuses other numbers.
double &limitOf(Command &c, const Quantity &q) {
    return c.source.settings.*(c.suffix == 2 ? q.limit2 : q.limit1);
}

void limitQuery(Command &c, const Quantity &q) { c.reply(formatNr3(limitOf(c, q))); }

void setLimit(Command &c, const Quantity &q) {
    double value = 0;
    if (!c.number(q.unit, value)) return;
    // The signed value is tested, not its magnitude, and the upper bound depends on which limit
    // the suffix names.
    if (!within(value, q.limitLow, c.suffix == 2 ? q.limit2High : q.limit1High))
        return c.status.push(err::kDataOutOfRange);
    limitOf(c, q) = value;
    c.source.reportLimits(c.status);
}

void levelQuery(Command &c, const Quantity &q) { c.reply(formatNr3(c.source.settings.*q.level)); }

// The last level set decides the output mode; in auto the level may go up
// to the largest range.
void setLevel(Command &c, const Quantity &q) {
    double value = 0;
    if (!c.number(q.unit, value)) return;
    SourceSettings &s = c.source.settings;
    const double span = s.*q.autoRange ? q.maximum : s.*q.range;
    // A refused level leaves both the old level and the old mode in force, since the two are
    // assigned together below.
    if (!within(std::fabs(value), 0.0, span)) return c.status.push(err::kDataOutOfRange);
    s.*q.level = value;
    s.mode = q.mode;
    c.source.reportLimits(c.status);
}

// ---- The handlers ------------------------------------------------------

// IEEE 488.2 common commands.  *RST leaves the status registers, the error
// queue, the load and the remote state alone.
void reset(Command &c) { c.source.reset(); }
void identityQuery(Command &c) { c.reply(c.identity); }
// Reading is destructive: a second *ESR? answers 0 unless something has set a bit in between.
void eventStatusQuery(Command &c) { c.reply(std::to_string(c.status.takeEventStatus())); }
void clearStatus(Command &c) { c.status.clear(); }
void operationComplete(Command &c) { c.status.setEvent(esr::kOperationComplete); }
void operationCompleteQuery(Command &c) { c.reply("1"); }
void selfTestQuery(Command &c) { c.reply("0"); }

void questionableConditionQuery(Command &c) { c.reply(std::to_string(c.source.condition())); }
void nextErrorQuery(Command &c) { c.reply(c.status.takeNextError()); }

void setKeyLock(Command &c) { c.boolean(c.source.settings.keysLocked); }
void keyLockQuery(Command &c) { c.reply(c.source.settings.keysLocked ? "1" : "0"); }

void setSense(Command &c) {
    const std::string word = scpi::upper(c.parameter);
    if (word == "INT" || word == "INTERNAL") c.source.settings.externalSense = false;
    else if (word == "EXT" || word == "EXTERNAL") c.source.settings.externalSense = true;
    else c.status.push(err::kIllegalParameterValue);
}
void senseQuery(Command &c) { c.reply(c.source.settings.externalSense ? "EXT" : "INT"); }

// The table holds plain function pointers that take only a Command, so each wrapper from here on
// fixes the Quantity for a shared function.
void setVoltageAutoRange(Command &c) { setAutoRange(c, kVoltage); }
void voltageAutoRangeQuery(Command &c) { autoRangeQuery(c, kVoltage); }
void setCurrentAutoRange(Command &c) { setAutoRange(c, kCurrent); }
void currentAutoRangeQuery(Command &c) { autoRangeQuery(c, kCurrent); }
void setVoltageRange(Command &c) { setRange(c, kVoltage); }
void voltageRangeQuery(Command &c) { rangeQuery(c, kVoltage); }
void setCurrentRange(Command &c) { setRange(c, kCurrent); }
void currentRangeQuery(Command &c) { rangeQuery(c, kCurrent); }
void setCurrentLimit(Command &c) { setLimit(c, kCurrent); }
void currentLimitQuery(Command &c) { limitQuery(c, kCurrent); }
void setVoltageLimit(Command &c) { setLimit(c, kVoltage); }
void voltageLimitQuery(Command &c) { limitQuery(c, kVoltage); }
void setVoltageLevel(Command &c) { setLevel(c, kVoltage); }
void voltageLevelQuery(Command &c) { levelQuery(c, kVoltage); }
void setCurrentLevel(Command &c) { setLevel(c, kCurrent); }
void currentLevelQuery(Command &c) { levelQuery(c, kCurrent); }

// ---- The table ---------------------------------------------------------

using Handler = void (*)(Command &);
enum class Parameter { None, One };

struct CommandEntry {
    const char *header;  // a scpi::Pattern
    Handler command;     // nullptr: no command form
    Handler query;       // nullptr: no query form
    // Query-only entries may keep the default, because parameterError uses this field for the
    // command form only.
    Parameter parameter = Parameter::One;  // of the command form; queries take none
};

// Tried in order; the first header that matches with the form asked for
// wins.  SOURce is optional as in the SCPI source subsystem; LEVel likewise.
constexpr CommandEntry kCommands[] = {
    {"*RST", reset, nullptr, Parameter::None},
    {"*IDN", nullptr, identityQuery},
    {"*ESR", nullptr, eventStatusQuery},
    {"*CLS", clearStatus, nullptr, Parameter::None},
    {"*OPC", operationComplete, operationCompleteQuery, Parameter::None},
    {"*TST", nullptr, selfTestQuery},
    {"STATus:QUEStionable:CONDition", nullptr, questionableConditionQuery},
    {"SYSTem:ERRor:[NEXT]", nullptr, nextErrorQuery},
    {"SYSTem:KLOCk", setKeyLock, keyLockQuery},
    {"[SOURce]:VOLTage:RANGe:AUTO", setVoltageAutoRange, voltageAutoRangeQuery},
    {"[SOURce]:VOLTage:RANGe", setVoltageRange, voltageRangeQuery},
    {"[SOURce]:VOLTage:ALC:SOURce", setSense, senseQuery},
    {"[SOURce]:CURRent:RANGe:AUTO", setCurrentAutoRange, currentAutoRangeQuery},
    {"[SOURce]:CURRent:RANGe", setCurrentRange, currentRangeQuery},
    {"[SOURce]:CURRent:PROTection#", setCurrentLimit, currentLimitQuery},
    {"[SOURce]:VOLTage:PROTection#", setVoltageLimit, voltageLimitQuery},
    {"[SOURce]:VOLTage:[LEVel]", setVoltageLevel, voltageLevelQuery},
    {"[SOURce]:CURRent:[LEVel]", setCurrentLevel, currentLevelQuery},
};

// The patterns of kCommands, compiled once.
const std::vector<scpi::Pattern> &patterns() {
    static const std::vector<scpi::Pattern> compiled = [] {
        std::vector<scpi::Pattern> all;
        // Kept in table order, as find uses one index for both the pattern and its entry.
        for (const CommandEntry &entry : kCommands) all.emplace_back(entry.header);
        return all;
    }();
    return compiled;
}

// The entry of the header in the form asked for, or the error to queue.
const CommandEntry *find(const scpi::Unit &unit, int &suffix, ErrorCode &refusal) {
    const scpi::Header header(unit.header);
    for (std::size_t k = 0; k < std::size(kCommands); ++k) {
        const scpi::Pattern::Match match = patterns()[k].match(header, suffix);
        // The header fits apart from its number, so the search ends here: CURR:PROT3 gives -114
        // and not -113.
        if (match == scpi::Pattern::Match::BadSuffix) {
            refusal = err::kSuffixOutOfRange;
            return nullptr;
        }
        // A header whose entry lacks the wanted form does not count as found: *IDN without its
        // question mark runs through the rest of the table and ends as -113.
        if (match == scpi::Pattern::Match::Yes && (unit.query ? kCommands[k].query : kCommands[k].command))
            return &kCommands[k];
    }
    refusal = err::kUndefinedHeader;
    return nullptr;
}

// The parameter's count against the form: none for a query or a command
// without one, exactly one otherwise.
const ErrorCode *parameterError(const scpi::Unit &unit, const CommandEntry &entry) {
    const bool needed = !unit.query && entry.parameter == Parameter::One;
    if (unit.query && !unit.parameter.empty()) return &err::kParameterNotAllowed;
    if (needed && unit.parameter.empty()) return &err::kMissingParameter;
    if (!needed && !unit.query && !unit.parameter.empty()) return &err::kParameterNotAllowed;
    // Only a command that needs a parameter gets this far with text in it, so a comma means more
    // than one: VOLT 1,2 is refused with -108.
    if (unit.parameter.find(',') != std::string_view::npos) return &err::kParameterNotAllowed;
    return nullptr;
}

}  // namespace

void executeUnit(std::string_view text, Source &source, StatusReporting &status, const std::string &identity,
                 std::string &answer) {
    const scpi::Unit unit = scpi::splitUnit(text);
    int suffix = 1;
    ErrorCode refusal{};
    const CommandEntry *entry = find(unit, suffix, refusal);
    if (!entry) return status.push(refusal);
    if (const ErrorCode *problem = parameterError(unit, *entry)) return status.push(*problem);
    // The initialisers follow the member order of Command. unit.parameter is a view into text, so
    // the object is good for this call only. find has already made sure that the handler pointer
    // called next is not null.
    Command command{source, status, identity, unit.parameter, suffix, answer};
    (unit.query ? entry->query : entry->command)(command);
}

}  // namespace kt5241::sim
