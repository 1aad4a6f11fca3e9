// The commands that change the instrument: volt-config, curr-config, volt,
// curr, lock and send.  Each checks its arguments before anything is
// opened, makes its setting through the client and reports the verdict
// (setting_report.h).
#include <kt5241/client/units.h>

#include "arguments.h"
#include "commands.h"
#include "setting_report.h"

namespace kt5241::tool {

namespace {

using client::Dimension;
using client::DriverValue;
using client::formatQuantity;

// A setting that never went out: the status read before it failed.
bool notSent(const client::SettingOutcome &outcome, Failure &failure) {
    // Returns false so that an action can end with this call; the failure is passed on unchanged,
    // without the verdict wording of reportSetting.
    failure = outcome.failure;
    return false;
}

}  // namespace

// Works in two stages, like the other prepare functions here: the arguments are checked now, and
// the stored action runs later with an open instrument. A returned string is the usage error, and
// then no action has been stored; nullopt means the action is ready.
std::optional<std::string> prepareVoltConfig(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    if (call.args.empty()) {
        out.action = readVoltConfig();
        return std::nullopt;
    }
    if (call.args.size() != 3) return std::string("volt-config takes RANGE LIMIT SENSE, or nothing to show them");
    const std::optional<int> range = voltageRangeIndex(call.args[0]);
    if (!range) return "'" + call.args[0] + "' is not a voltage range (" + voltageRangeList() + ")";
    std::string error;
    // The limit is judged against the range, so the range must be parsed first.
    const std::optional<double> limit = currentLimitmA(call.args[1], *range, error);
    if (!limit) return error;
    const std::optional<int> sense = senseIndex(call.args[2]);
    if (!sense) return "'" + call.args[2] + "' is not a sense point (int or ext)";
    const client::VoltageConfig config{*range, *limit, *sense};
    const bool verify = invocation.verify;
    // The captures are copies because the action runs after this function has returned and its
    // locals are gone.
    out.action = [config, verify](Instrument &instrument, Report &r, Failure &f, Json &partial) {
        const client::SettingOutcome outcome = instrument.configureVoltage(config, verify);
        // Leaves before the report gets any member, so a configuration that never went out is not
        // shown as set.
        if (!outcome.sent) return notSent(outcome, f);
        r.json["set"] = true;
        r.json["range"] = voltageRangeName(config.range);
        r.json["range_index"] = config.range;
        r.json["current_limit_mA"] = jsonNumber(config.currentLimitmA);
        r.json["sense"] = senseWord(config.sense);
        r.json["sense_index"] = config.sense;
        // The configuration holds milliamperes while formatQuantity is given amperes here: a limit
        // of 20 mA is passed as 0.02.
        const std::string what = "range " + voltageRangeName(config.range) + ", current limit " +
                                 formatQuantity(config.currentLimitmA / 1000.0, "A") + ", sense " +
                                 senseName(config.sense);
        // The three strings fill SettingWords in order: the line when applied, the line when not
        // verified, and the subject of the sentences about a reached limit or an unanswered check.
        return reportSetting(outcome,
                             {"voltage output configured: " + what,
                              "voltage output configuration sent (not verified): " + what, "the configuration"},
                             r, f, partial);
    };
    return std::nullopt;
}

// The counterpart of prepareVoltConfig for the current output, with two arguments because there is
// no sense point to choose.
std::optional<std::string> prepareCurrConfig(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    if (call.args.empty()) {
        out.action = readCurrConfig();
        return std::nullopt;
    }
    if (call.args.size() != 2) return std::string("curr-config takes RANGE LIMIT, or nothing to show them");
    const std::optional<int> range = currentRangeIndex(call.args[0]);
    if (!range) return "'" + call.args[0] + "' is not a current range (" + currentRangeList() + ")";
    std::string error;
    // As with the voltage ranges, the range found above decides which limits are accepted.
    const std::optional<double> limit = voltageLimitV(call.args[1], *range, error);
    if (!limit) return error;
    const client::CurrentConfig config{*range, *limit};
    const bool verify = invocation.verify;
    out.action = [config, verify](Instrument &instrument, Report &r, Failure &f, Json &partial) {
        const client::SettingOutcome outcome = instrument.configureCurrent(config, verify);
        // The report is still empty here, so only the failure describes a configuration that was
        // not sent.
        if (!outcome.sent) return notSent(outcome, f);
        r.json["set"] = true;
        r.json["range"] = currentRangeName(config.range);
        r.json["range_index"] = config.range;
        r.json["voltage_limit_V"] = jsonNumber(config.voltageLimitV);
        const std::string what = "range " + currentRangeName(config.range) + ", voltage limit " +
                                 formatQuantity(config.voltageLimitV, "V");
        return reportSetting(outcome,
                             {"current output configured: " + what,
                              "current output configuration sent (not verified): " + what, "the configuration"},
                             r, f, partial);
    };
    return std::nullopt;
}

namespace {

// Shared by volt and curr: the dimension selects the reading action, the accepted units, the JSON
// member and the wording, so a change here affects both commands.
std::optional<std::string> prepareValue(const CommandCall &call, const Invocation &invocation, Dimension dimension,
                                        Prepared &out) {
    const bool voltage = dimension == Dimension::Voltage;
    if (call.args.empty()) {
        out.action = voltage ? readVoltage() : readCurrent();
        return std::nullopt;
    }
    if (call.args.size() != 1) return call.name + " takes one value, or nothing to read the output";
    // Two different errors are possible: the text is no quantity of this dimension, or it is one
    // but no driver unit can carry all its digits. The second is refused rather than rounded, so
    // the level sent is the level written.
    const client::QuantityResult quantity = client::parseQuantity(call.args[0], dimension);
    if (!quantity.value) return quantity.error;
    const std::optional<DriverValue> value = client::chooseUnit(dimension, *quantity.value, quantity.prefixPower);
    if (!value)
        return "'" + call.args[0] + "' has more digits than the driver sends (six decimals of " +
               (voltage ? "V, mV or uV" : "mA or uA") + ")";
    const bool verify = invocation.verify;
    // Only the chosen DriverValue is kept; the sending, the JSON and the text all derive from it
    // and cannot disagree about the level.
    out.action = [v = *value, voltage, verify](Instrument &instrument, Report &r, Failure &f, Json &partial) {
        r.json["set"] = true;
        r.json["value"] = jsonNumber(v.number);
        r.json["unit"] = v.unit.name;
        // The value is held in volts or amperes. For current the decimal point is shifted before
        // the conversion to double, so 0.0015 A becomes 1.5 without a binary multiplication by
        // 1000.
        if (voltage) r.json["voltage_V"] = jsonNumber(v.si.toDouble());
        else r.json["current_mA"] = jsonNumber(v.si.scaled(3).toDouble());  // mA, exactly as written
        const client::SettingOutcome outcome = instrument.setValue(v, verify);
        // Unlike the configurations, the members are filled before sending. They are merged here
        // because reportSetting, which does this for the other failures, is not reached; the JSON
        // of the failure then still names the requested value and unit.
        if (!outcome.sent) {
            mergeInto(partial, r.json);
            return notSent(outcome, f);
        }
        const std::string what = voltage ? "voltage" : "current";
        const std::string level = formatQuantity(v.si.toDouble(), voltage ? "V" : "A");
        return reportSetting(outcome,
                             {"output " + what + " set to " + level,
                              "output " + what + " " + level + " sent (not verified)", "the level"},
                             r, f, partial);
    };
    return std::nullopt;
}

}  // namespace

std::optional<std::string> prepareVolt(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    return prepareValue(call, invocation, Dimension::Voltage, out);
}

std::optional<std::string> prepareCurr(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    return prepareValue(call, invocation, Dimension::Current, out);
}

std::optional<std::string> prepareLock(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    // A missing or surplus argument becomes an empty word, which fails the next test, so each
    // wrong form gets the same message. The word is lowered first, so ON is accepted as well.
    const std::string word = call.args.size() == 1 ? lowerWord(call.args[0]) : "";
    if (word != "on" && word != "off") return std::string("lock takes on or off");
    const bool on = word == "on";
    const bool verify = invocation.verify;
    out.action = [on, verify](Instrument &instrument, Report &r, Failure &f, Json &partial) {
        const client::SettingOutcome outcome = instrument.lockKeys(on, verify);
        if (!outcome.sent) return notSent(outcome, f);
        // This is the state that was asked for, not one read back; the verification member added
        // by reportSetting tells whether it was confirmed.
        r.json["locked"] = on;
        return reportSetting(outcome,
                             {on ? "front panel keys locked" : "front panel keys unlocked",
                              on ? "front panel lock sent (not verified)" : "front panel unlock sent (not verified)",
                              "the key lock"},
                             r, f, partial);
    };
    return std::nullopt;
}

std::optional<std::string> prepareSend(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    std::string message;
    // joinMessage builds the text from the arguments or returns the usage error, which is handed
    // on as it is.
    if (auto error = joinMessage(call, message)) return error;
    const bool verify = invocation.verify;
    out.action = [message, verify](Instrument &instrument, Report &r, Failure &f, Json &partial) {
        // Put into `partial` before sending, so that a failure names the message even when it
        // never went out. On success the copy in the report is the one that counts.
        partial["message"] = jsonText(message);
        const client::SettingOutcome outcome = instrument.send(message, verify);
        if (!outcome.sent) return notSent(outcome, f);
        r.json["message"] = jsonText(message);
        // The message is quoted in both success lines, while a failure sentence speaks only of
        // "the message".
        return reportSetting(outcome, {"sent: " + message, "sent: " + message + " (not verified)", "the message"}, r, f,
                             partial);
    };
    return std::nullopt;
}

}  // namespace kt5241::tool
