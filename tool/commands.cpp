/*
 * Turns a parsed command line into work on a kt5241 source and holds the table that names,
 * documents and dispatches the commands. Work is split in two: a prepare function checks its
 * arguments without a session and returns an error text, or nullopt once it accepts them; the
 * instrument commands also leave a lambda in the Prepared. That lambda runs later with a Session,
 * filling the Report on success and the Failure, often with partial JSON, otherwise. Lambdas
 * capture copies, because the call that built them has returned by then. Settings pass through
 * verifyAfterSetting, which decides whether delivery counts as success. The help texts are built
 * from the same table.
 */
#include "commands.h"

#include <kt5241.h>

#include <cctype>
#include <cstdlib>

#include "arguments.h"
#include "document_path.h"
#include "gpib_wait.h"
#include "instrument_status.h"
#include "panel/panel.h"
#include "sim_system.h"
#include "units.h"

namespace kt5241::tool {

namespace {

// Returns a usage error or nullopt, so a caller can write "if (auto error = noArguments(call))
// return error" and carry on when nothing comes back.
std::optional<std::string> noArguments(const CommandCall &call) {
    if (call.args.empty()) return std::nullopt;
    return call.name + " takes no arguments";
}

// ---- settings: whether the instrument executed them --------------------------

// Who found that a setting was executed; its text says so when nobody did.
enum class Checked { ByInstrument, ByDriver, NotAsked };

// The query, execution and command error bits are joined in one mask, so a single one of them is
// enough to speak of a refusal. With none of the three set, the text says only that an error was
// reported. The detail after the colon comes from refusalText in both cases.
std::string refusalMessage(const Verification &v) {
    const bool refused = (v.eventStatus & (kEventQueryError | kEventExecutionError | kEventCommandError)) != 0;
    return std::string(refused ? "the instrument refused it: " : "the instrument reports an error: ") +
           refusalText(v);
}

// After a setting the driver delivered: asks the instrument whether it
// executed it, unless --no-verify said not to or the driver asked already.
// A refusal, or a check that failed, fills `f` and `partial` (with the
// members of the report) and returns false.
bool verifyAfterSetting(Session &s, bool verify, bool driverChecked, Report &r, Failure &f, Json &partial,
                        Checked &how) {
    // This test comes before the one on `verify`, so --no-verify does not hide a check the driver
    // has already made: such a setting is still reported as executed, and nothing more is sent to
    // the instrument.
    if (driverChecked) {
        how = Checked::ByDriver;
        r.json["verification"] = Json{{"by", "driver"}, {"checked", true}, {"executed", true}};
        return true;
    }
    // The JSON gets no "executed" member here, since nobody asked. It still counts as success;
    // callers look at `how` to add "not verified" to their text.
    if (!verify) {
        how = Checked::NotAsked;
        r.json["verification"] = Json{{"checked", false}, {"skipped", true}};
        return true;
    }
    how = Checked::ByInstrument;
    const Verification v = verifySetting(s);
    // Stored in the report before the verdict is looked at, so success shows it, and a failure
    // carries it along when the report is merged into `partial` below.
    Json json = Json{{"by", "tool"}};
    mergeInto(json, verificationJson(v));
    r.json["verification"] = json;
    // The two flags answer different questions: `checked` says that the instrument answered,
    // `executed` what the answer was. Success needs both, and the two ways to fail are told apart
    // below.
    if (v.checked && v.executed) return true;
    // Callers fill r.json with the requested values before they call this function, so this merge
    // is what puts those values into the failure output.
    mergeInto(partial, r.json);
    if (!v.checked) {
        // A non-zero status means the driver call itself failed, and that failure is kept whole.
        // With status 0 only the text in `problem` explains what happened, so it is wrapped in a
        // Failure of its own.
        f = v.failure.status != 0 ? v.failure : Failure::withMessage(v.problem);
        f.diagnosis.push_back("the setting was delivered, but the instrument did not answer *ESR?: whether it "
                              "executed it is unknown");
        return false;
    }
    // The check got its answer, so a failure in `v` at this point belongs to reading the error
    // queue. The refusal stays the main failure, and the queue trouble is only added to its
    // diagnosis.
    const Failure queueFailure = v.failure;
    f = Failure::withMessage(refusalMessage(v));
    if (queueFailure.status != 0)
        f.diagnosis.push_back("reading its error queue failed: " + Printer::describe(queueFailure));
    return false;
}

// The driver's own check of a value over GPIB (310, 311, 312) says that the
// instrument refused it; its error queue says why.
void explainDriverRefusal(Session &s, Failure &f, Json &partial) {
    // Selects on f.status, so the caller must have filled `f` first. Any other status returns at
    // once, with no further traffic to the instrument and no verification block in `partial`.
    if (f.status != kt5241_ERR_VOLTAGE && f.status != kt5241_ERR_CURRENT && f.status != kt5241_ERR_EXECUTION) return;
    // Reading takes the entries out of the instrument's queue, so they have to be kept here: in
    // the JSON and, one by one, in the diagnosis.
    const ErrorQueue queue = readErrorQueue(s);
    partial["verification"] =
        Json{{"by", "driver"}, {"checked", true}, {"executed", false}, {"errors", errorsJson(queue.errors)}};
    // The queue may hold entries and a failure at once, when reading broke off part way. The
    // entries that did arrive are listed first, then the reason the list may be short.
    for (const InstrumentError &e : queue.errors) f.diagnosis.push_back("the instrument says: " + e.entry);
    if (queue.failure.status != 0)
        f.diagnosis.push_back("reading its error queue failed: " + Printer::describe(queue.failure));
}

// ---- idn --------------------------------------------------------------------

std::optional<std::string> prepareIdn(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    if (auto error = noArguments(call)) return error;
    const bool simulated = invocation.sim.enabled;
    // Sends nothing itself: the identification is already in the session from when it was opened.
    // The action has no failing path, so it leaves the Failure and the partial JSON unused.
    out.action = [simulated](Session &s, Report &r, Failure &, Json &) {
        r.text = s.identification + "\n";
        r.json["identification"] = jsonText(s.identification);
        r.json["connection"] = connectionJson(s.connection, simulated);
        return true;
    };
    return std::nullopt;
}

// ---- volt-config, curr-config -----------------------------------------------

std::optional<std::string> prepareVoltConfig(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    // The number of arguments picks the mode: none reads the configuration back, exactly three set
    // it, and any other count is a usage error.
    if (call.args.empty()) {
        out.action = [](Session &s, Report &r, Failure &f, Json &partial) {
            // The sentinel shows whether the driver stored a range before a later query failed.
            // Zero could not do this job if it is also a range index.
            int range = kUnread, sense = kUnread;
            double limitmA = 0.0;
            // The result is kept instead of returned at once, because a range that was read is
            // still worth reporting when the rest failed.
            bool ok = succeeded("kt5241_get_volt_config", waited(s.connection, "to answer the configuration queries", 8,
                                       [&] { return kt5241_get_volt_config(s.id, &range, &limitmA, &sense); }), f);
            // One reference picks the destination, so the lines below serve both outcomes: the
            // report on success, the partial JSON on failure.
            Json &json = ok ? r.json : partial;
            json["set"] = false;
            if (range != kUnread) {
                json["range"] = voltageRangeName(range);
                json["range_index"] = range;
            }
            // The limit and the sense are used only past this point. After a failure they may
            // still hold their starting values, and there is no separate test for them as there is
            // for the range.
            if (!ok) return false;
            json["current_limit_mA"] = jsonNumber(limitmA);
            json["sense"] = senseWord(sense);
            json["sense_index"] = sense;
            // The driver counts the limit in mA while formatQuantity is given amperes, hence the
            // division: 50 mA is passed as 0.05 A. The JSON member keeps mA, as its name says.
            r.text = "voltage range:  " + voltageRangeName(range) + "\n" +
                     "current limit:  " + formatQuantity(limitmA / 1000.0, "A") + "\n" +
                     "sense:          " + senseName(sense) + "\n";
            return true;
        };
        return std::nullopt;
    }
    if (call.args.size() != 3) return std::string("volt-config takes RANGE LIMIT SENSE, or nothing to show them");
    // The range has to be parsed before the limit, because the largest limit depends on it: 200mA
    // is accepted in general, but on the 100V range the limit ends at 20mA.
    std::optional<int> range = voltageRangeIndex(call.args[0]);
    if (!range) return "'" + call.args[0] + "' is not a voltage range (" + voltageRangeList() + ")";
    std::string error;
    std::optional<double> limit = currentLimitmA(call.args[1], *range, error);
    if (!limit) return error;
    std::optional<int> sense = senseIndex(call.args[2]);
    if (!sense) return "'" + call.args[2] + "' is not a sense point (int or ext)";
    // Plain copies for the lambda to capture; the optionals and `call` belong to this call and
    // must not be referred to when the action runs.
    const int r = *range, se = *sense;
    const double mA = *limit;
    const bool verify = invocation.verify;
    out.action = [r, se, mA, verify](Session &s, Report &rep, Failure &f, Json &partial) {
        // When the driver reports a failure the action ends here, before anything is put in the
        // report, so no configuration is shown as set.
        if (!succeeded("kt5241_set_volt_config", waited(s.connection, "to take the configuration", 3,
                                          [&] { return kt5241_set_volt_config(s.id, r, mA, se); }), f)) return false;
        // Filled before the verification on purpose: if the instrument refuses, verifyAfterSetting
        // copies these members to `partial`, and the failure still says which configuration was
        // asked for.
        rep.json["set"] = true;
        rep.json["range"] = voltageRangeName(r);
        rep.json["range_index"] = r;
        rep.json["current_limit_mA"] = jsonNumber(mA);
        rep.json["sense"] = senseWord(se);
        rep.json["sense_index"] = se;
        Checked how{};
        // `false` because no check by the driver is counted for a configuration: the tool asks the
        // instrument itself on either link, unless --no-verify was given.
        if (!verifyAfterSetting(s, verify, false, rep, f, partial, how)) return false;
        rep.text = std::string(how == Checked::NotAsked ? "voltage output configuration sent (not verified)"
                                                        : "voltage output configured") +
                   ": range " + voltageRangeName(r) + ", current limit " + formatQuantity(mA / 1000.0, "A") +
                   ", sense " + senseName(se) + "\n";
        return true;
    };
    return std::nullopt;
}

// Follows prepareVoltConfig step by step, without a sense point and with the limit in volts, which
// needs no conversion for display. A change to the read or verify steps of one usually belongs in
// the other too.
std::optional<std::string> prepareCurrConfig(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    if (call.args.empty()) {
        out.action = [](Session &s, Report &r, Failure &f, Json &partial) {
            int range = kUnread;
            double limitV = 0.0;
            bool ok = succeeded("kt5241_get_curr_config", waited(s.connection, "to answer the configuration queries", 6,
                                       [&] { return kt5241_get_curr_config(s.id, &range, &limitV); }), f);
            // As with the voltage configuration, a range read before the failure goes to
            // `partial`, while the limit is reported only when the whole read succeeded.
            Json &json = ok ? r.json : partial;
            json["set"] = false;
            if (range != kUnread) {
                json["range"] = currentRangeName(range);
                json["range_index"] = range;
            }
            if (!ok) return false;
            json["voltage_limit_V"] = jsonNumber(limitV);
            r.text = "current range:  " + currentRangeName(range) + "\n" +
                     "voltage limit:  " + formatQuantity(limitV, "V") + "\n";
            return true;
        };
        return std::nullopt;
    }
    if (call.args.size() != 2) return std::string("curr-config takes RANGE LIMIT, or nothing to show them");
    std::optional<int> range = currentRangeIndex(call.args[0]);
    if (!range) return "'" + call.args[0] + "' is not a current range (" + currentRangeList() + ")";
    std::string error;
    // The limit is checked against the range just parsed: up to 180V in general, but only to 20V
    // on the 100mA range. Its error text is filled in by the call and returned as it is.
    std::optional<double> limit = voltageLimitV(call.args[1], *range, error);
    if (!limit) return error;
    const int r = *range;
    const double V = *limit;
    const bool verify = invocation.verify;
    out.action = [r, V, verify](Session &s, Report &rep, Failure &f, Json &partial) {
        if (!succeeded("kt5241_set_curr_config", waited(s.connection, "to take the configuration", 2,
                                          [&] { return kt5241_set_curr_config(s.id, r, V); }), f)) return false;
        // These values must be in the report before verifyAfterSetting runs, which hands them on
        // to the failure output when the setting was refused.
        rep.json["set"] = true;
        rep.json["range"] = currentRangeName(r);
        rep.json["range_index"] = r;
        rep.json["voltage_limit_V"] = jsonNumber(V);
        Checked how{};
        if (!verifyAfterSetting(s, verify, false, rep, f, partial, how)) return false;
        rep.text = std::string(how == Checked::NotAsked ? "current output configuration sent (not verified)"
                                                        : "current output configured") +
                   ": range " + currentRangeName(r) + ", voltage limit " + formatQuantity(V, "V") + "\n";
        return true;
    };
    return std::nullopt;
}

// ---- volt, curr -------------------------------------------------------------

std::optional<std::string> prepareValue(const CommandCall &call, const Invocation &invocation, Dimension dimension,
                                        Prepared &out) {
    // Serves both volt and curr. The units differ between the two: the driver reads voltages in V
    // but currents in mA, so each branch below converts and names its JSON member accordingly.
    const bool voltage = dimension == Dimension::Voltage;
    if (call.args.empty()) {
        out.action = [voltage](Session &s, Report &r, Failure &f, Json &) {
            double value = 0.0;
            if (voltage) {
                if (!succeeded("kt5241_get_volt_value", waited(s.connection, "to answer SOUR:VOLT?", 2, [&] { return kt5241_get_volt_value(s.id, &value); }), f)) return false;
                r.text = formatQuantity(value, "V") + "\n";
                r.json["set"] = false;
                r.json["voltage_V"] = jsonNumber(value);
            } else {
                if (!succeeded("kt5241_get_curr_value", waited(s.connection, "to answer SOUR:CURR?", 2, [&] { return kt5241_get_curr_value(s.id, &value); }), f)) return false;
                // The driver answers in mA and formatQuantity takes amperes: 20 becomes 0.02 A in
                // the text, while the JSON member current_mA keeps 20.
                r.text = formatQuantity(value / 1000.0, "A") + "\n";
                r.json["set"] = false;
                r.json["current_mA"] = jsonNumber(value);
            }
            return true;
        };
        return std::nullopt;
    }
    if (call.args.size() != 1) return call.name + " takes one value, or nothing to read the output";
    // Parsing gives a decimal number, not a double, so the digits as written survive until a unit
    // has been chosen for the driver.
    QuantityResult quantity = parseQuantity(call.args[0], dimension);
    if (!quantity.value) return quantity.error;
    // Chooses the number and the unit index that the driver call takes. For example 0.1A has no
    // ampere unit to go in and is sent as 100 mA. An empty result means that no unit carries the
    // digits exactly, and it is refused here rather than rounded.
    std::optional<DriverValue> value = driverValue(*quantity.value, quantity.prefixPower, dimension);
    if (!value)
        return "'" + call.args[0] + "' has more digits than the driver sends (six decimals of " +
               (voltage ? "V, mV or uV" : "mA or uA") + ")";
    // The value in V or A, for the text and for voltage_V. It is separate from the number sent,
    // which may be in a smaller unit: 250uA gives 0.00025 here.
    const double si = quantity.value->toDouble();
    // The decimal is shifted by three places before it becomes a double, so no floating point
    // product adds an error of its own: 0.1A gives 100, and 250uA gives 0.25.
    const double milli = quantity.value->scaled(3).toDouble();  // mA, exactly as written
    const DriverValue v = *value;
    const bool verify = invocation.verify;
    out.action = [voltage, v, si, milli, verify](Session &s, Report &r, Failure &f, Json &partial) {
        const char *function = voltage ? "kt5241_set_volt_value" : "kt5241_set_curr_value";
        // Written before the driver call, unlike in the configuration commands, so that a refusal
        // found by the driver can also report the value, unit and amount that were asked for.
        r.json["set"] = true;
        r.json["value"] = jsonNumber(v.number);
        r.json["unit"] = v.unit.name;
        if (voltage) r.json["voltage_V"] = jsonNumber(si);
        else r.json["current_mA"] = jsonNumber(milli);
        // The driver's check asks *ESR? and perhaps STAT:QUES:COND? after the value.
        int status = waited(s.connection, "to take the value and answer the status queries", 5, [&] {
            return voltage ? kt5241_set_volt_value(s.id, v.number, v.unit.index)
                           : kt5241_set_curr_value(s.id, v.number, v.unit.index);
        });
        // The order matters: `succeeded` fills `f`, the requested value is merged into `partial`,
        // and then explainDriverRefusal reads f.status and adds the verification block and the
        // instrument's own words.
        if (!succeeded(function, status, f)) {
            mergeInto(partial, r.json);
            explainDriverRefusal(s, f, partial);
            return false;
        }
        // Over GPIB the driver asked the instrument itself (310, 311, 312).
        Checked how{};
        // Reaching this line over GPIB means the driver's check found nothing wrong, so the
        // setting is recorded as checked by the driver and not asked about twice. Over RS-232 the
        // tool puts the question now.
        if (!verifyAfterSetting(s, verify, s.connection.link == Link::Gpib, r, f, partial, how)) return false;
        const std::string what = voltage ? "voltage" : "current";
        const std::string shown = formatQuantity(si, voltage ? "V" : "A");
        r.text = how == Checked::NotAsked ? "output " + what + " " + shown + " sent (not verified)\n"
                                          : "output " + what + " set to " + shown + "\n";
        return true;
    };
    return std::nullopt;
}

// Fixes the dimension at compile time, because a table entry holds a prepare function with three
// parameters and prepareValue needs a fourth. The volt and curr entries each name one instance.
template <Dimension D>
std::optional<std::string> prepareValueOf(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    return prepareValue(call, invocation, D, out);
}

// ---- error, errors, status ---------------------------------------------------

std::optional<std::string> prepareError(const CommandCall &call, const Invocation &, Prepared &out) {
    if (auto error = noArguments(call)) return error;
    out.action = [](Session &s, Report &r, Failure &f, Json &) {
        // One character more than kt5241_MAX_CMD leaves room for the closing zero, and the buffer
        // starts out as an empty string.
        char text[kt5241_MAX_CMD + 1] = {};
        if (!succeeded("kt5241_system_error", waited(s.connection, "to answer SYST:ERR?", 2, [&] { return kt5241_system_error(s.id, text); }), f)) return false;
        const InstrumentError e = parseErrorEntry(trimAnswer(text));
        r.text = e.entry + "\n";
        // errorsJson builds a list, so a list of one is made and its first element taken. The
        // members of the entry then stand at the top level of the report, where the errors command
        // has an "errors" list.
        mergeInto(r.json, errorsJson({e}).front());
        return true;
    };
    return std::nullopt;
}

constexpr int kMostEntries = 1000;  // an instrument that never says 0 cannot hold the tool

std::optional<std::string> prepareErrors(const CommandCall &call, const Invocation &, Prepared &out) {
    if (auto error = noArguments(call)) return error;
    out.action = [](Session &s, Report &r, Failure &f, Json &partial) {
        ErrorQueue queue = readErrorQueue(s, kMostEntries);
        // Entries read before the failure have already left the instrument's queue and cannot be
        // read again, so they are handed over in `partial` instead of being dropped.
        if (queue.failure.status != 0) {
            f = queue.failure;
            partial["errors"] = errorsJson(queue.errors);
            return false;
        }
        for (const InstrumentError &e : queue.errors) r.text += e.entry + "\n";
        if (queue.errors.empty()) r.text = "no errors\n";
        r.json["errors"] = errorsJson(queue.errors);
        return true;
    };
    return std::nullopt;
}

std::optional<std::string> prepareStatus(const CommandCall &call, const Invocation &, Prepared &out) {
    if (auto error = noArguments(call)) return error;
    out.action = [](Session &s, Report &r, Failure &f, Json &partial) {
        const InstrumentStatus status = readStatus(s, kMostEntries);
        // Two kinds of trouble end up here: a driver call that failed, with a non-zero status, and
        // an answer described only by a text in `problem`. When both are present the driver
        // failure is the one reported.
        if (status.failure.status != 0 || !status.problem.empty()) {
            f = status.failure.status != 0 ? status.failure : Failure::withMessage(status.problem);
            // Replaces the partial JSON as a whole, so what was read before the failure has the
            // same layout as a full status report.
            partial = statusJson(status);
            return false;
        }
        r.json = statusJson(status);
        r.text = "event status:  " + bitsText(status.eventStatus, describeEventStatus(status.eventStatus)) + "\n" +
                 "questionable:  " + bitsText(status.questionable, describeQuestionable(status.questionable)) +
                 "\n";
        if (status.queue.errors.empty()) r.text += "error queue:   empty\n";
        // Only the first entry gets the label; later ones start with 15 blanks, the label's width,
        // so that the entries line up. With an empty queue the loop does nothing and the line
        // above has already said "empty".
        for (std::size_t i = 0; i < status.queue.errors.size(); ++i)
            r.text += (i == 0 ? "error queue:   " : "               ") + status.queue.errors[i].entry + "\n";
        return true;
    };
    return std::nullopt;
}

// ---- lock, local ------------------------------------------------------------

std::optional<std::string> prepareLock(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    // Any count other than one gives an empty word, so the single test below covers a missing
    // argument, a surplus one and a wrong one with the same message.
    std::string word = call.args.size() == 1 ? lowerWord(call.args[0]) : "";
    if (word != "on" && word != "off") return std::string("lock takes on or off");
    const bool on = word == "on";
    const bool verify = invocation.verify;
    out.action = [on, verify](Session &s, Report &r, Failure &f, Json &partial) {
        if (!succeeded("kt5241_system_keyboard", waited(s.connection, "to take SYST:KLOC", 1,
                                          [&] { return kt5241_system_keyboard(s.id, on ? 1 : 0); }), f)) return false;
        // Holds what was asked for, not a state read back. Whether it took effect is in the
        // verification member that the next call adds.
        r.json["locked"] = on;
        Checked how{};
        if (!verifyAfterSetting(s, verify, false, r, f, partial, how)) return false;
        if (how == Checked::NotAsked) r.text = on ? "front panel lock sent (not verified)\n" : "front panel unlock sent (not verified)\n";
        else r.text = on ? "front panel keys locked\n" : "front panel keys unlocked\n";
        return true;
    };
    return std::nullopt;
}

std::optional<std::string> prepareLocal(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    if (auto error = noArguments(call)) return error;
    // Tested on the command line's connection, before any session exists, so the wrong link is a
    // usage error and nothing is sent.
    if (invocation.connection.link != Link::Gpib) return std::string("local is a GPIB command; use --gpib");
    // Takes no part in the verification. A status query after it would address the instrument
    // again, which under IEEE 488 can put it back in remote operation and undo the command.
    out.action = [](Session &s, Report &r, Failure &f, Json &) {
        if (!succeeded("kt5241_local_gpib", waited(s.connection, "to go to local", 1, [&] { return kt5241_local_gpib(s.id); }), f)) return false;
        r.text = "returned to local operation\n";
        r.json["local"] = true;
        return true;
    };
    return std::nullopt;
}

// ---- send, query ------------------------------------------------------------

std::optional<std::string> prepareSend(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    std::string message;
    // Fills `message` on success and returns the usage error otherwise, so a message that is too
    // long is refused before an instrument is involved.
    if (auto error = joinMessage(call, message)) return error;
    const bool verify = invocation.verify;
    // The lambda owns a copy of the message, which keeps the pointer from c_str() valid for the
    // whole driver call.
    out.action = [message, verify](Session &s, Report &r, Failure &f, Json &partial) {
        // Set first, so that a failure of the send itself already names the message. The later
        // merge in verifyAfterSetting brings in the verification result.
        partial["message"] = jsonText(message);
        if (!succeeded("kt5241_send_scpi", waited(s.connection, "to take " + message, 1,
                                                       [&] { return kt5241_send_scpi(s.id, message.c_str()); }), f)) return false;
        r.json["message"] = jsonText(message);
        Checked how{};
        // The driver returning success only means that the message was delivered. A message the
        // instrument does not understand shows up here, through its event status.
        if (!verifyAfterSetting(s, verify, false, r, f, partial, how)) return false;
        r.text = "sent: " + message + (how == Checked::NotAsked ? " (not verified)\n" : "\n");
        return true;
    };
    return std::nullopt;
}

std::optional<std::string> prepareQuery(const CommandCall &call, const Invocation &, Prepared &out) {
    std::string message;
    if (auto error = joinMessage(call, message)) return error;
    // There is no verification step and hence no use for --no-verify: success means that the
    // driver call brought back an answer.
    out.action = [message](Session &s, Report &r, Failure &f, Json &partial) {
        char answer[kt5241_MAX_CMD + 1] = {};
        partial["message"] = jsonText(message);
        if (!succeeded("kt5241_receive_scpi", waited(s.connection, "to answer " + message, 2,
                                                  [&] { return kt5241_receive_scpi(s.id, message.c_str(), answer); }), f)) return false;
        // The text and the JSON both use the trimmed answer, so they cannot differ in trailing
        // characters.
        std::string text = trimAnswer(answer);
        r.text = text + "\n";
        r.json["message"] = jsonText(message);
        r.json["answer"] = jsonText(text);
        return true;
    };
    return std::nullopt;
}

// ---- terminal, scan, demo, help ---------------------------------------------

std::optional<std::string> prepareTerminal(const CommandCall &call, const Invocation &, Prepared &) {
    // Only checks the arguments and stores no action; the entry's CommandKind tells this command
    // from those that run one on a session.
    return noArguments(call);
}

std::optional<std::string> prepareScan(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    // Leaves a plan in out.scan in place of an action, since a scan goes through many addresses
    // and not through one open session.
    return planScan(call, invocation, out.scan);
}

std::optional<std::string> prepareDemo(const CommandCall &call, const Invocation &invocation, Prepared &) {
    if (auto error = noArguments(call)) return error;
    if (!invocation.sim.enabled)
        return std::string("demo changes the output of the instrument it talks to, so it runs on the simulator "
                           "only: add --sim");
    return std::nullopt;
}

std::optional<std::string> prepareHelp(const CommandCall &call, const Invocation &, Prepared &) {
    // The command name is looked up here, so a misspelt one is a usage error. No name at all is
    // fine.
    if (call.args.size() > 1) return std::string("help takes at most one command name");
    if (call.args.size() == 1 && !findCommand(call.args[0])) return "there is no command '" + call.args[0] + "'";
    return std::nullopt;
}

}  // namespace

// The table is built on the first call and never changes afterwards, so the references and the
// pointers from findCommand stay valid until the program ends. Its order is the order of the list
// in programHelp. An entry holds name, arguments, summary, details, kind and prepare function; a
// topic and a document may follow, as for panel. Arguments and details must be "" when there are
// none, not null, because the help functions read their first character.
const std::vector<Command> &commands() {
    static const std::vector<Command> kCommands = {
        {"idn", "", "the instrument's identification (*IDN?)",
         "Opens the instrument, which reads its identification, and prints it.\n"
         "  kt5241 --gpib 5 idn\n",
         CommandKind::Instrument, prepareIdn},
        {"volt-config", "[RANGE LIMIT SENSE]", "show or set the voltage output configuration",
         "Without arguments: reads the voltage range, the current limit and the sense\n"
         "point back.  With them: sets voltage output and asks the instrument whether\n"
         "it executed the setting (see --no-verify).\n"
         "  RANGE  auto, 10mV, 100mV, 1V, 10V or 100V\n"
         "  LIMIT  the current limit, 0.1mA to 200mA (to 20mA on the 100V range),\n"
         "         e.g. 50mA, 0.05A\n"
         "  SENSE  int (internal) or ext (external)\n"
         "  kt5241 --gpib 5 volt-config 10V 50mA int\n"
         "  kt5241 --gpib 5 volt-config\n",
         CommandKind::Instrument, prepareVoltConfig},
        {"curr-config", "[RANGE LIMIT]", "show or set the current output configuration",
         "Without arguments: reads the current range and the voltage limit back.  With\n"
         "them: sets current output (and asks whether it was executed).\n"
         "  RANGE  auto, 1mA, 10mA or 100mA\n"
         "  LIMIT  the voltage limit, 0.1V to 180V (to 20V on the 100mA range), e.g. 12V\n"
         "  kt5241 --gpib 5 curr-config 10mA 12V\n",
         CommandKind::Instrument, prepareCurrConfig},
        {"volt", "[VALUE]", "set or read the output voltage",
         "With a value: sets the output voltage, e.g. 1.5V, -3.3V, 12mV, 250uV, 1e-3V.\n"
         "The unit is required; m and M both mean milli, u or the micro sign micro.  The\n"
         "value goes to the driver in the unit written when the driver has it (uV, mV,\n"
         "V), else in the coarsest of them that carries it exactly.  Over GPIB the driver\n"
         "then checks the instrument's status (310, 311, 312) and the tool reads the\n"
         "error queue for the reason; over RS-232 the tool asks the instrument (*ESR?,\n"
         "and its error queue when that shows an error) and reports a refusal with the\n"
         "instrument's own text.  --no-verify skips the question.\n"
         "Without: reads the output voltage.\n"
         "  kt5241 --gpib 5 volt 1.5V\n"
         "  kt5241 --gpib 5 volt\n",
         CommandKind::Instrument, prepareValueOf<Dimension::Voltage>},
        {"curr", "[VALUE]", "set or read the output current",
         "With a value: sets the output current, e.g. 250uA, 20mA, 0.1A (sent in uA or\n"
         "mA).  Without: reads the output current.\n"
         "  kt5241 --gpib 5 curr 250uA\n",
         CommandKind::Instrument, prepareValueOf<Dimension::Current>},
        {"error", "", "read one entry of the instrument's error queue",
         "Prints the entry as the instrument answers it, e.g. -222,\"Data out of range\";\n"
         "0,\"No error\" when the queue is empty.\n",
         CommandKind::Instrument, prepareError},
        {"errors", "", "read the error queue until it is empty",
         "Reads entries until the instrument answers code 0 and prints each one, or\n"
         "\"no errors\".\n",
         CommandKind::Instrument, prepareErrors},
        {"status", "", "the instrument's status registers in words, and its error queue",
         "Reads the event status register (*ESR?, which clears it), the questionable\n"
         "condition (STAT:QUES:COND?: limit reached on voltage or current) and the\n"
         "error queue (which empties it), and prints them in words.\n"
         "  kt5241 --gpib 5 status\n",
         CommandKind::Instrument, prepareStatus},
        {"lock", "on|off", "lock or unlock the front panel keys", "  kt5241 --gpib 5 lock on\n",
         CommandKind::Instrument, prepareLock},
        {"local", "", "return a GPIB instrument to local operation",
         "  kt5241 --gpib 5 local\n", CommandKind::Instrument, prepareLocal},
        {"send", "MESSAGE...", "send a SCPI message",
         "The words are joined with blanks; at most 100 characters.  Then asks the\n"
         "instrument whether it executed the message (*ESR?) and reports a refusal\n"
         "with its error text; --no-verify skips that (use query for queries).\n"
         "  kt5241 --gpib 5 send SOUR:VOLT:RANG 10V\n",
         CommandKind::Instrument, prepareSend},
        {"query", "MESSAGE...", "send a SCPI query and print the answer",
         "  kt5241 --gpib 5 query SOUR:VOLT?\n", CommandKind::Instrument, prepareQuery},
        {"terminal", "", "an interactive SCPI terminal",
         "Reads messages from standard input, one a line (a terminal or a pipe).  A line\n"
         "ending in '?' is a query and its answer is printed; any other line is sent.\n"
         "A line starting with '.' is one of the tool's own commands, as on the command\n"
         "line: .volt 1.5V, .status, .errors, .help, .quit.  quit, exit or the end of\n"
         "input leaves.  At a terminal lines can be edited, and Up and Down recall\n"
         "earlier ones, kept in $XDG_STATE_HOME/kt5241/terminal_history (else\n"
         "~/.local/state/kt5241/terminal_history).  With --json: one object per line.\n"
         "Exit status 1 when any line failed.\n"
         "  printf '*IDN?\\nSOUR:VOLT 1.5\\n.volt\\n' | kt5241 --sim terminal\n",
         CommandKind::Terminal, prepareTerminal},
        {"scan", "[ADDRESSES | GROUPS [USERS]]", "look for instruments and list what answers",
         "GPIB: probes primary addresses (default 0-30) and prints the identification of\n"
         "each instrument that answers.  Serial: probes pairs of group and user\n"
         "addresses (default 0-15 each) with a short time-out (see --timeout).\n"
         "Addresses are a number or a range FROM-TO.\n"
         "  kt5241 --gpib 0 scan\n"
         "  kt5241 --serial COM1 scan 0-3 0-15\n",
         CommandKind::Scan, prepareScan},
        {"demo", "", "a short walk through the simulator",
         "Opens a simulated source, configures voltage output, sets a voltage, reads it\n"
         "back, asks for a value beyond the range and reads the instrument's error\n"
         "queue, printing each step.  Needs --sim.\n"
         "  kt5241 --sim demo\n"
         "  kt5241 --sim --serial COM1 demo\n",
         CommandKind::Demo, prepareDemo},
        {"panel", "[--listen HOST:PORT]", "a soft front panel in the browser",
         "Opens the instrument and serves a page that shows and sets it: identification,\n"
         "configuration, output, status lamps, error queue, key lock, local, a SCPI\n"
         "console and a chart of the last minutes; every tab sees the same state.\n"
         "Prints the address; Ctrl-C closes the instrument and ends.\n"
         "  --listen HOST:PORT  default 127.0.0.1:8241 (port 0: a free one).  Beyond\n"
         "                      loopback every request needs the token printed at start.\n"
         "  kt5241 --sim panel\n"
         "  kt5241 --gpib 5 panel --listen 0.0.0.0:8241\n",
         CommandKind::Panel, preparePanel, "Its JSON API and its defences", "panel.md"},
        {"help", "[COMMAND]", "help on the tool or on one command", "", CommandKind::Help, prepareHelp},
    };
    return kCommands;
}

// Compares the whole name exactly, so case matters and abbreviations are not found. Returns null
// for an unknown name, which callers must test before use.
const Command *findCommand(const std::string &name) {
    for (const Command &command : commands())
        if (name == command.name) return &command;
    return nullptr;
}

std::string usageLine(const Command &command) {
    std::string line = std::string("kt5241 [OPTIONS] ") + command.name;
    // Looks at the first character to see whether there are arguments, which avoids a trailing
    // blank: lock gives "kt5241 [OPTIONS] lock on|off", idn just "kt5241 [OPTIONS] idn".
    if (*command.arguments) line += std::string(" ") + command.arguments;
    return line;
}

std::string commandHelp(const Command &command) {
    std::string summary = command.summary;
    // Capitalises a copy, since the table's summary is also printed in lower case by programHelp.
    // The cast to unsigned char is required: toupper is undefined for negative values, which a
    // plain char may have.
    if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    std::string text = "usage: " + usageLine(command) + "\n" + summary + ".\n" +
                       (*command.details ? std::string("\n") + command.details : std::string());
    // Null for entries that leave out the last two members, and they get no such line. An entry
    // that names a document must give the topic too, because it is used here without a test.
    if (command.document) {
        // Kept in a named string so that the pointer passed below stays valid during the call. For
        // panel it is "docs/panel.md".
        const std::string source = std::string("docs/") + command.document;
        text += std::string(command.documentTopic) + ": " +
                docs::documentPath(sim_system::programFile(), KT5241_TOOLS_DOCS_FROM_BIN, command.document,
                                   source.c_str()) +
                "\n";
    }
    return text;
}

std::string programHelp() {
    std::string text = std::string("usage: ") + kProgramUsage +
                       "\nControls a kt5241 DC voltage and current source over GPIB or RS-232.\n\nCommands:\n";
    for (const Command &command : commands()) {
        // The blank is added only when arguments follow, so a command without them is padded from
        // the end of its name.
        std::string head = std::string(command.name) + (*command.arguments ? " " : "") + command.arguments;
        // Pads to a column of 36 so that the summaries line up: "lock on|off" has 11 characters
        // and gets 25 blanks. A head of 36 or more gets two blanks instead, which keeps it apart
        // from its summary at the cost of the alignment.
        if (head.size() < 36) head.append(36 - head.size(), ' ');
        else head += "  ";
        text += "  " + head + command.summary + "\n";
    }
    text += "\nCommands joined with a lone '+' run in order on one connection, e.g.\n"
            "  kt5241 --sim volt-config 10V 50mA int + volt 1.5V + volt\n\n";
    // The options text is defined outside the command table, so a new option has to be described
    // there, while a new command appears in the list above by itself.
    text += kOptionsHelp;
    text += "\nExit status: 0 success, 1 a driver or instrument error, 2 a usage error\n"
            "(nothing was sent), 3 the simulator could not be started.\n";
    return text;
}

}  // namespace kt5241::tool
