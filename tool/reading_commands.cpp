// The commands that read the instrument: idn, the read-back forms of the
// configuration and value commands, error, errors, status, query; and
// local.
#include <kt5241/client/outcome_json.h>
#include <kt5241/client/units.h>

#include "arguments.h"
#include "commands.h"

namespace kt5241::tool {

namespace {

using client::formatQuantity;

// Lets an action test and hand on a result in one expression. `f` is written only on failure, so a
// successful call leaves it as it was.
bool failed(const Failure &result, Failure &f) {
    if (!result.failed()) return false;
    f = result;
    return true;
}

// An instrument that never answers code 0 cannot hold the tool; the
// commands that drain the queue on request go further than a setting's
// check does.
constexpr int kMostEntries = 1000;

// The entries one a line, the first after `first`, the others under it.
std::string queueLines(const std::vector<client::QueueEntry> &errors, const std::string &first) {
    // Later entries are indented by the width of `first` so that they line up. With "error queue:
    // ", 15 characters, the second entry starts after 15 spaces; with an empty `first` there is no
    // indent. No entries give an empty string, so callers word that case themselves.
    std::string text;
    for (std::size_t i = 0; i < errors.size(); ++i)
        text += (i == 0 ? first : std::string(first.size(), ' ')) + errors[i].entry + "\n";
    return text;
}

}  // namespace

// Gives the error text, or nothing when the call is fine, so a prepare function can return it
// directly.
std::optional<std::string> noArguments(const CommandCall &call) {
    if (call.args.empty()) return std::nullopt;
    return call.name + " takes no arguments";
}

// Like the other prepare functions here, it checks the call first and leaves the work to an action
// that runs later with an open instrument. An action returns true with the report filled, or false
// with the failure set and whatever was learned in the partial JSON.
std::optional<std::string> prepareIdn(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    if (auto error = noArguments(call)) return error;
    // Copied into the action as a plain bool, so the action does not depend on the invocation
    // still being there when it runs.
    const bool simulated = invocation.sim.enabled;
    out.action = [simulated](Instrument &instrument, Report &r, Failure &, Json &) {
        r.text = instrument.identification() + "\n";
        r.json["identification"] = jsonText(instrument.identification());
        r.json["connection"] = connectionJson(instrument.connection(), simulated);
        return true;
    };
    return std::nullopt;
}

// The read-back covers several settings, so it can fail halfway. Whatever range was read by then
// still reaches the user through the partial JSON.
Action readVoltConfig() {
    return [](Instrument &instrument, Report &r, Failure &f, Json &partial) {
        client::VoltageConfig c;
        const bool ok = !failed(instrument.readVoltageConfig(c), f);
        // One reference serves both outcomes: the fields below go to the report on success and to
        // the partial result on failure.
        Json &json = ok ? r.json : partial;
        json["set"] = false;
        // After a failure the range may still hold kUnread, which has no name to look up, so it is
        // left out rather than reported as a value.
        if (c.range != kUnread) {
            json["range"] = voltageRangeName(c.range);
            json["range_index"] = c.range;
        }
        // From here on every field counts as read. On failure the limit and the sense are not
        // reported, since nothing here tells whether they were reached.
        if (!ok) return false;
        json["current_limit_mA"] = jsonNumber(c.currentLimitmA);
        json["sense"] = senseWord(c.sense);
        json["sense_index"] = c.sense;
        // The driver's limit is in milliamperes: the JSON keeps that unit, while the text converts
        // to amperes first, so 150 mA goes to formatQuantity as 0.15 A.
        r.text = "voltage range:  " + voltageRangeName(c.range) + "\n" +
                 "current limit:  " + formatQuantity(c.currentLimitmA / 1000.0, "A") + "\n" +
                 "sense:          " + senseName(c.sense) + "\n";
        return true;
    };
}

// Works as readVoltConfig does, with a voltage limit that needs no conversion and no sense
// setting.
Action readCurrConfig() {
    return [](Instrument &instrument, Report &r, Failure &f, Json &partial) {
        client::CurrentConfig c;
        const bool ok = !failed(instrument.readCurrentConfig(c), f);
        Json &json = ok ? r.json : partial;
        json["set"] = false;
        if (c.range != kUnread) {
            json["range"] = currentRangeName(c.range);
            json["range_index"] = c.range;
        }
        if (!ok) return false;
        json["voltage_limit_V"] = jsonNumber(c.voltageLimitV);
        r.text = "current range:  " + currentRangeName(c.range) + "\n" +
                 "voltage limit:  " + formatQuantity(c.voltageLimitV, "V") + "\n";
        return true;
    };
}

// A single value has no halfway state, so a failure leaves the partial JSON alone.
Action readVoltage() {
    return [](Instrument &instrument, Report &r, Failure &f, Json &) {
        double volts = 0.0;
        if (failed(instrument.readVoltage(volts), f)) return false;
        r.text = formatQuantity(volts, "V") + "\n";
        r.json["set"] = false;
        r.json["voltage_V"] = jsonNumber(volts);
        return true;
    };
}

// The value arrives in milliamperes and stays so in the JSON; the text divides by 1000, so 2.5 mA
// is formatted from 0.0025 A.
Action readCurrent() {
    return [](Instrument &instrument, Report &r, Failure &f, Json &) {
        double milliamperes = 0.0;
        if (failed(instrument.readCurrentmA(milliamperes), f)) return false;
        r.text = formatQuantity(milliamperes / 1000.0, "A") + "\n";
        r.json["set"] = false;
        r.json["current_mA"] = jsonNumber(milliamperes);
        return true;
    };
}

std::optional<std::string> prepareError(const CommandCall &call, const Invocation &, Prepared &out) {
    if (auto error = noArguments(call)) return error;
    out.action = [](Instrument &instrument, Report &r, Failure &f, Json &) {
        client::QueueEntry entry;
        if (failed(instrument.readErrorEntry(entry), f)) return false;
        r.text = entry.entry + "\n";
        // queueJson works on a list, so the one entry is wrapped and its object taken out again.
        // The report is then that object itself, not an array of one as under "errors".
        r.json = client::queueJson({entry}).at(0);
        // A cut entry is still a success; the note warns that its text is incomplete.
        if (entry.cut) r.notes.push_back("the entry was cut: the instrument sent more than the driver delivers");
        return true;
    };
    return std::nullopt;
}

std::optional<std::string> prepareErrors(const CommandCall &call, const Invocation &, Prepared &out) {
    if (auto error = noArguments(call)) return error;
    out.action = [](Instrument &instrument, Report &r, Failure &f, Json &partial) {
        // Reading takes entries out of the instrument's queue, so a repeated command does not show
        // them again. That is why the failure path below keeps those already read.
        const client::QueueReading queue = instrument.readErrorQueue(kMostEntries);
        if (queue.failure.failed()) {
            f = queue.failure;
            partial["errors"] = client::queueJson(queue.errors);
            return false;
        }
        r.text = queue.errors.empty() ? "no errors\n" : queueLines(queue.errors, "");
        // Reached without a failure, so the reading ended before the queue reported its end. With
        // more entries than kMostEntries allows, the note says it stopped after 1000.
        if (!queue.complete)
            r.notes.push_back("stopped after " + std::to_string(queue.errors.size()) +
                              " entries: the queue did not come to its end");
        r.json["errors"] = client::queueJson(queue.errors);
        return true;
    };
    return std::nullopt;
}

std::optional<std::string> prepareStatus(const CommandCall &call, const Invocation &, Prepared &out) {
    if (auto error = noArguments(call)) return error;
    out.action = [](Instrument &instrument, Report &r, Failure &f, Json &partial) {
        const client::StatusReading status = instrument.readStatus(kMostEntries);
        // On failure the whole reading goes into the partial JSON, in the same form a successful
        // report uses.
        if (failed(status.failure(), f)) {
            partial = client::statusJson(status);
            return false;
        }
        const int events = status.registers.eventStatus, condition = status.registers.condition;
        r.json = client::statusJson(status);
        r.text = "event status:  " + client::bitsText(events, client::eventStatusWords(events)) + "\n" +
                 "questionable:  " + client::bitsText(condition, client::conditionWords(condition)) + "\n";
        // The queue shares its line layout with the two registers above: the label is passed as
        // `first`, so further entries line up under the first one.
        r.text +=
            status.queue.errors.empty() ? "error queue:   empty\n" : queueLines(status.queue.errors, "error queue:   ");
        return true;
    };
    return std::nullopt;
}

std::optional<std::string> prepareLocal(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    if (auto error = noArguments(call)) return error;
    // The link is known from the options, so a serial connection is turned down here, before the
    // action could reach an instrument.
    if (invocation.connection.link != Link::Gpib) return std::string("local is a GPIB command; use --gpib");
    out.action = [](Instrument &instrument, Report &r, Failure &f, Json &) {
        if (failed(instrument.goToLocal(), f)) return false;
        r.text = "returned to local operation\n";
        r.json["local"] = true;
        return true;
    };
    return std::nullopt;
}

// The message is put together once, while preparing, and copied into the action, because the local
// string is gone by the time the action runs.
std::optional<std::string> prepareQuery(const CommandCall &call, const Invocation &, Prepared &out) {
    std::string message;
    if (auto error = joinMessage(call, message)) return error;
    out.action = [message](Instrument &instrument, Report &r, Failure &f, Json &partial) {
        // Set before the exchange, so that a failed query still reports which message was sent.
        partial["message"] = jsonText(message);
        const client::QueryOutcome answer = instrument.query(message);
        if (failed(answer.failure, f)) return false;
        r.json["message"] = jsonText(message);
        r.json["answer"] = jsonText(answer.answer);
        r.text = answer.answer + "\n";
        // An answer exactly as long as the driver can deliver may be whole or shortened, and the
        // length alone cannot tell. It therefore counts as a success, marked in both the JSON and
        // the notes.
        if (answer.completeness == client::Completeness::MaybeCut) {
            r.json["maybe_cut"] = true;
            r.notes.push_back("the answer has " + std::to_string(answer.answer.size()) +
                              " characters, as many as the driver delivers: it may be cut");
        }
        // Only an answer known to be cut goes on from here. It ends as a failure although the
        // exchange itself worked, so a script does not take a shortened answer for a whole one.
        if (answer.completeness != client::Completeness::Cut) return true;
        r.json["cut"] = true;
        // A failure hands on the partial JSON, so the message, the shortened answer and the "cut"
        // mark are merged into it; otherwise the text that did arrive would be missing there.
        mergeInto(partial, r.json);
        f = Failure::withMessage("the answer was cut: the instrument sent more than the " +
                                 std::to_string(answer.deliveredAtMost) +
                                 " bytes the driver delivers; what came is printed above");
        return false;
    };
    return std::nullopt;
}

}  // namespace kt5241::tool
