/*
 * Turns the outcome of one setting into what the command reports. The verification member and the
 * note on earlier errors are added for every verdict. After that the verdict either gives a text
 * line and true, or builds a failure, copies the report's members into the partial JSON and gives
 * false. The helpers word a failure differently depending on whether the driver or the tool's own
 * check judged the setting.
 */
#include "setting_report.h"

#include <kt5241.h>
#include <kt5241/client/outcome_json.h>

namespace kt5241::tool {

namespace {

using client::SettingOutcome;
using client::Verdict;

bool judgedByDriver(const SettingOutcome &o) { return std::string(o.judgedBy) == "driver"; }

// The driver's failure says only its code: the instrument's words follow it.
void addInstrumentWords(const SettingOutcome &o, Failure &f) {
    // Without the driver's verdict the failure message already contains the instrument's words,
    // and adding them here would repeat them.
    if (judgedByDriver(o))
        for (const client::QueueEntry &e : o.queue.errors) f.diagnosis.push_back("the instrument says: " + e.entry);
    if (o.queue.failure.failed())
        f.diagnosis.push_back("reading its error queue failed: " + client::describe(o.queue.failure));
}

// The limit reached: the setting stands, and the output is held.
Failure limitFailure(const SettingOutcome &o, const SettingWords &words) {
    const std::string held = words.what + " stands, and the " + o.limit() + " limit holds the output";
    if (!judgedByDriver(o)) return Failure::withMessage(held + ": " + o.instrumentWords());
    Failure f(o.function, o.driverStatus);
    f.diagnosis.push_back(held + " (" + client::joinWords(client::conditionWords(o.condition)) + ")");
    return f;
}

Failure refusalFailure(const SettingOutcome &o) {
    if (judgedByDriver(o)) {
        Failure f(o.function, o.driverStatus);
        // An execution error status speaks for itself; with another status the added line explains
        // why this counts as a refusal.
        if (o.driverStatus != kt5241_ERR_EXECUTION)
            f.diagnosis.push_back("the instrument refused it: a command, execution or query error among its errors "
                                  "outweighs the limit");
        return f;
    }
    // The test for a positive value matters: a negative status such as -1 has all its bits set and
    // would match any refusal mask.
    const bool byBits = o.eventStatus > 0 && (o.eventStatus & client::eventBitsOf(client::Role::Refusal)) != 0;
    return Failure::withMessage(
        std::string(byBits ? "the instrument refused it: " : "the instrument reports an error: ") +
        o.instrumentWords());
}

void noteEarlier(const SettingOutcome &o, Report &r) {
    if (!o.earlier.any()) return;
    // The queue's entries are preferred; the event status bits are spelled out only when the queue
    // gave no text.
    std::string text = client::entriesText(o.earlier.queue.errors);
    if (text.empty())
        text =
            "event status " + client::bitsText(o.earlier.eventStatus, client::eventStatusWords(o.earlier.eventStatus));
    r.notes.push_back("before this setting the instrument held earlier errors, not this setting's: " + text);
}

}  // namespace

// An unverified setting also succeeds, with the line that says so.
bool reportSetting(const SettingOutcome &o, const SettingWords &words, Report &r, Failure &f, Json &partial) {
    r.json["verification"] = client::settingJson(o);
    noteEarlier(o, r);
    switch (o.verdict) {
    case Verdict::APPLIED:
        r.text = words.done + "\n";
        return true;
    case Verdict::NOT_VERIFIED:
        r.text = words.sent + "\n";
        return true;
    case Verdict::APPLIED_AT_LIMIT:
        f = limitFailure(o, words);
        // Must follow the assignment to `f`, since it appends to that failure's diagnosis.
        addInstrumentWords(o, f);
        break;
    case Verdict::REFUSED:
        f = refusalFailure(o);
        addInstrumentWords(o, f);
        break;
    case Verdict::UNKNOWN:
        f = o.failure;
        f.diagnosis.push_back(words.what + " went out, but the check did not answer: whether the instrument "
                              "executed it is unknown");
        break;
    case Verdict::FAILED:
        f = o.failure;
        break;
    }
    mergeInto(partial, r.json);
    return false;
}

}  // namespace kt5241::tool
