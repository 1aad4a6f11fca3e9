// demo: a configuration, a setting, a read-back and an error, step by step,
// on the simulator, with the messages each call sent.
#include <kt5241.h>
#include <kt5241/client/status_text.h>
#include <kt5241/client/units.h>

#include <functional>

#include "arguments.h"
#include "commands.h"
#include "sim_mode.h"

namespace kt5241::tool {

namespace {

using client::formatQuantity;
using client::statusName;
using client::statusText;

// Strips trailing line ends only, so "1.5\r\n" becomes "1.5". An answer made of nothing but line
// ends becomes empty, and stepText and stepJson then leave the result out.
std::string trimAnswer(const char *answer) {
    std::string text(answer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// What one driver call did, kept for both outputs. An empty `result` or `note` means there is
// none. `sent` holds the messages collected from the simulator right after the call.
struct Step {
    std::string title;
    std::string function;
    int status = 0;
    std::vector<std::string> sent;
    std::string result;
    std::string note;
};

// The symbolic name is added only for positive statuses and those below -7. Status 0 and -1 to -7
// show just the number and the text, as does a status for which statusName gives null.
std::string statusSummary(const Step &step) {
    std::string text = std::to_string(step.status);
    const char *name = statusName(step.status);
    if (name && step.status != 0 && (step.status > 0 || step.status < -7)) text += std::string(" ") + name;
    return text + ": " + statusText(step.function, step.status);
}

std::string stepText(std::size_t number, const Step &step) {
    std::string text = std::to_string(number) + ". " + step.title + "\n";
    text += "     " + step.function + " -> " + statusSummary(step) + "\n";
    // A call that sent nothing gets no "sent:" line. Two messages A and B read "sent: A | B".
    if (!step.sent.empty()) {
        text += "     sent:";
        for (std::size_t i = 0; i < step.sent.size(); ++i) text += (i ? " | " : " ") + step.sent[i];
        text += "\n";
    }
    if (!step.result.empty()) text += "     " + step.result + "\n";
    if (!step.note.empty()) text += "     (" + step.note + ")\n";
    return text;
}

// Unlike the text form, `sent` is present even when empty, so a reader of the JSON can rely on the
// key; `result` and `note` appear only when filled.
Json stepJson(std::size_t number, const Step &step) {
    Json json = Json::object();
    json["step"] = number;
    json["title"] = step.title;
    json["function"] = step.function;
    json["status"] = step.status;
    json["status_text"] = statusText(step.function, step.status);
    json["sent"] = Json::array();
    for (const std::string &message : step.sent) json["sent"].push_back(jsonText(message));
    if (!step.result.empty()) json["result"] = jsonText(step.result);
    if (!step.note.empty()) json["note"] = step.note;
    return json;
}

// The end of the demo: its JSON object, or what went otherwise than expected.
int finishDemo(const std::vector<Step> &steps, bool expected, Simulator &simulator, const Printer &printer) {
    // DemoRun records no step after an unexpected one, so when `expected` is false the last step
    // is the one that went wrong.
    const Step *last = steps.empty() ? nullptr : &steps.back();
    Json json = Json::object();
    json["simulator"] = jsonText(simulator.description());
    json["steps"] = Json::array();
    for (std::size_t i = 0; i < steps.size(); ++i) json["steps"].push_back(stepJson(i + 1, steps[i]));
    if (expected) {
        // In text mode nothing is left to print here, because each step was shown as it ran.
        if (printer.json()) printer.success("demo", Report{json, "", {}});
    } else if (last && last->status != 0) {
        // A nonzero status is reported as that function's failure, with the steps so far as the
        // partial result. An unexpected status 0 has no error to report, so the branch below words
        // it as a problem.
        printer.failure("demo", Failure{last->function, last->status}, json);
    } else {
        printer.problem("demo", (last ? last->function : std::string("a step")) +
                                    " succeeded where the simulator should have refused the value");
    }
    return expected ? kExitOk : kExitFailure;
}

// The demo's calls, one step each, until one goes otherwise than expected.
class DemoRun {
public:
    DemoRun(Simulator &simulator, const Printer &printer) : simulator_(simulator), printer_(printer) {}

    // Runs one call; `allowed` says which statuses the demo expects.
    void step(std::string title, const char *function, const std::function<int()> &call,
              const std::function<bool(int)> &allowed, const std::function<std::string(int)> &result) {
        // After an unexpected step the later calls are not made at all. That is why the step
        // functions can be called in a row without checking: after a failed opening, no later step
        // reaches the driver with identifier 0.
        if (!expected_) return;
        Step s;
        s.title = std::move(title);
        s.function = function;
        // The order matters: the messages are collected after the call that caused them, and
        // `result` reads variables which the call has just filled.
        s.status = call();
        s.sent = simulator_.takeMessages();
        s.result = result(s.status);
        // The verdict is taken before the step is stored and shown, but does not prevent either,
        // so the unexpected step still appears in the output.
        expected_ = allowed(s.status);
        steps_.push_back(s);
        show(stepText(steps_.size(), s));
    }
    // Said under the last step, when that was `function` and succeeded.
    void noteSuccessOf(const std::string &function, std::string note) {
        // Both tests are needed: the run may have stopped at an earlier step, and the last step
        // may be a failed call of the same function.
        if (steps_.empty() || steps_.back().function != function || steps_.back().status != 0) return;
        // The step's text is already printed, so the note is stored for the JSON and also shown
        // separately, in the layout stepText uses.
        steps_.back().note = std::move(note);
        show("     (" + steps_.back().note + ")\n");
    }
    void show(const std::string &text) const {
        // Silent with --json, where finishDemo prints a single object at the end.
        if (!printer_.json()) printer_.success("demo", Report{{}, text, {}});
    }

    bool expected() const { return expected_; }
    const std::vector<Step> &steps() const { return steps_; }

private:
    Simulator &simulator_;
    const Printer &printer_;
    std::vector<Step> steps_;
    bool expected_ = true;
};

bool onlyZero(int status) { return status == 0; }
std::string nothing(int) { return std::string(); }

// The identifier of the opened instrument, 0 when the opening failed.
int openStep(DemoRun &run, const Connection &c, bool gpib) {
    // Stays 0 unless the opening succeeds, and runDemo takes 0 to mean that there is nothing to
    // close.
    int opened = 0;
    char identification[kt5241_MAX_CMD + 1] = {};
    run.step("Open the instrument with a reset", gpib ? "kt5241_init_gpib" : "kt5241_init_serial",
             [&] {
                 int id = 0;
                 int status = gpib ? kt5241_init_gpib(c.gpibAddress, 1, identification, &id)
                                   : kt5241_init_serial(c.comPort, c.baud, c.timeout, c.blockCheck ? 1 : 0, c.group,
                                                        c.user, identification, 1, &id);
                 opened = status == 0 ? id : 0;
                 return status;
             },
             onlyZero, [&](int status) { return status == 0 ? trimAnswer(identification) : std::string(); });
    return opened;
}

void configurationSteps(DemoRun &run, int id) {
    run.step("Configure voltage output: 10V range, 50mA current limit, internal sense", "kt5241_set_volt_config",
             [&] { return kt5241_set_volt_config(id, 4, 50.0, 0); }, onlyZero, nothing);

    // Declared outside the step because two lambdas share them: the first lets the driver fill
    // them, the second formats them afterwards.
    int range = kUnread, sense = kUnread;
    double limitmA = 0.0;
    run.step("Read the configuration back", "kt5241_get_volt_config",
             [&] { return kt5241_get_volt_config(id, &range, &limitmA, &sense); }, onlyZero, [&](int status) {
                 if (status != 0) return std::string();
                 // The driver gives the limit in milliamperes while formatQuantity is told
                 // amperes, so 50 mA is passed on as 0.05.
                 return "range " + voltageRangeName(range) + ", current limit " +
                        formatQuantity(limitmA / 1000.0, "A") + ", sense " + senseName(sense);
             });
}

// A value set and read back, one refused, the error queue that tells, and
// the output that kept the value before.
void valueSteps(DemoRun &run, int id, bool gpib) {
    run.step("Set the output to 1.5 V", "kt5241_set_volt_value", [&] { return kt5241_set_volt_value(id, 1.5, 2); },
             onlyZero, nothing);

    // Both read-backs fill this one variable, and `readBack` refers to it, so each step shows the
    // value its own call fetched.
    double volts = 0.0;
    auto readBack = [&](int status) { return status == 0 ? "output " + formatQuantity(volts, "V") : std::string(); };
    run.step("Read the output back", "kt5241_get_volt_value", [&] { return kt5241_get_volt_value(id, &volts); },
             onlyZero, readBack);

    run.step("Ask for 15 V, more than the 10V range holds", "kt5241_set_volt_value",
             [&] { return kt5241_set_volt_value(id, 15.0, 2); },
             [gpib](int status) { return gpib ? status == kt5241_ERR_EXECUTION : status == 0; },
             [gpib](int status) {
                 if (gpib && status == kt5241_ERR_EXECUTION) return std::string("refused, as expected");
                 return std::string();
             });
    // The note also depends on the step itself: noteSuccessOf drops it when the demo stopped
    // before this call or the call failed.
    if (!gpib) {
        run.noteSuccessOf("kt5241_set_volt_value",
                          "accepted: over the serial line the driver checks the instrument's status only "
                          "after a refused frame; the error queue tells");
    }

    char entry[kt5241_MAX_CMD + 1] = {};
    run.step("Read the instrument's error queue", "kt5241_system_error",
             [&] { return kt5241_system_error(id, entry); }, onlyZero,
             [&](int status) { return status == 0 ? trimAnswer(entry) : std::string(); });

    // The step is judged by its status alone; the voltage is printed for the reader to compare
    // with the 1.5 V set earlier.
    run.step("Read the output again: the refused value did not take", "kt5241_get_volt_value",
             [&] { return kt5241_get_volt_value(id, &volts); }, onlyZero, readBack);
}

}  // namespace

int runDemo(const Invocation &invocation, Simulator &simulator, const Printer &printer) {
    const bool gpib = invocation.connection.link == Link::Gpib;
    DemoRun run(simulator, printer);
    run.show("kt5241 demo on " + simulator.description() + "\n\n");

    // A failed opening needs no early return, since the steps below then do nothing.
    const int id = openStep(run, invocation.connection, gpib);
    configurationSteps(run, id);
    valueSteps(run, id, gpib);
    run.step("Close", "kt5241_close", [&] { return kt5241_close(id); }, onlyZero, nothing);

    // A step that went otherwise than the demo expects ends it.
    const std::vector<Step> &steps = run.steps();
    // When an earlier step ended the run, the Close step was skipped and the instrument is still
    // open, so it is closed here without being recorded. A Close that itself failed is not
    // repeated.
    if (!run.expected() && !steps.empty() && steps.back().function != "kt5241_close" && id != 0) kt5241_close(id);
    return finishDemo(steps, run.expected(), simulator, printer);
}

}  // namespace kt5241::tool
