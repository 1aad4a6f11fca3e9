// kt5241: the command-line tool of the kt5241 driver.
#include <exception>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "output.h"
#include "session.h"
#include "sim_mode.h"

#ifndef KT5241_TOOL_VERSION
// Used when the build defines no version.
#define KT5241_TOOL_VERSION "unknown"
#endif

using namespace kt5241::tool;

namespace {

// Keeps every message the instrument received for --sim-log, also those a
// command took for itself (the demo shows them step by step).
class RecordingSimulator : public Simulator {
public:
    // Takes over the simulator it wraps and passes each request on to it.
    explicit RecordingSimulator(std::unique_ptr<Simulator> inner) : inner_(std::move(inner)) {}
    std::string description() const override { return inner_->description(); }
    bool control(const std::string &request, std::string &reply) override { return inner_->control(request, reply); }
    std::vector<std::string> takeMessages() override {
        std::vector<std::string> messages = inner_->takeMessages();
        // Only messages that somebody takes are recorded, so whoever wants the full list must take
        // the remaining ones first, as run() does before it writes the log.
        all_.insert(all_.end(), messages.begin(), messages.end());
        return messages;
    }
    const std::vector<std::string> &all() const { return all_; }

private:
    std::unique_ptr<Simulator> inner_;
    std::vector<std::string> all_;
};

// The path "-" stands for standard error, which is flushed but not closed because later messages
// still need it. A named file is replaced if it exists.
bool writeLog(const std::string &path, const std::vector<std::string> &messages) {
    std::FILE *file = path == "-" ? stderr : std::fopen(path.c_str(), "w");
    if (!file) return false;
    for (const std::string &message : messages) std::fprintf(file, "%s\n", message.c_str());
    // Output is buffered, so a full disk may show only when the file is flushed or closed; hence
    // the result of that call decides.
    return path == "-" ? std::fflush(file) == 0 : std::fclose(file) == 0;
}

// Runs the joined commands in order on one open instrument, `prepared[i]` belonging to `calls[i]`.
// The first failure ends the chain: if the second of three fails, the first has already been
// reported as a success and the third is not run.
int runInstrumentCommands(const Invocation &invocation, const std::vector<Prepared> &prepared, const Printer &printer) {
    std::unique_ptr<Instrument> instrument = openOrDiagnose(invocation, printer, invocation.calls.front().name);
    if (!instrument) return kExitFailure;
    for (std::size_t i = 0; i < invocation.calls.size(); ++i) {
        Report report;
        Failure failure;
        Json partial = Json::object();
        if (!prepared[i].action(*instrument, report, failure, partial)) {
            printer.failure(invocation.calls[i].name, failure, partial, report);
            instrument->close();
            return kExitFailure;
        }
        printer.success(invocation.calls[i].name, report);
    }
    // Success is only certain once the instrument is closed, so a failed closing turns the exit
    // status into a failure, reported under the last command's name.
    return closeInstrument(*instrument, printer, invocation.calls.back().name) ? kExitOk : kExitFailure;
}

int runTerminalCommand(const Invocation &invocation, const Printer &printer) {
    std::unique_ptr<Instrument> instrument = openOrDiagnose(invocation, printer, "terminal");
    if (!instrument) return kExitFailure;
    const int status = runTerminal(*instrument, invocation, printer);
    // The terminal's own status counts only when closing succeeds.
    return closeInstrument(*instrument, printer, "terminal") ? status : kExitFailure;
}

// The commands of the line, each checked before anything is opened or
// sent; the exit status when the run ends here (help, a usage error).
std::optional<int> checkCommands(const Invocation &invocation, const Printer &printer,
                                 std::vector<const Command *> &found, std::vector<Prepared> &prepared) {
    // Names and help are settled from left to right, so the first unknown name or --help decides.
    // An unknown name after a command with --help is not reached.
    for (const CommandCall &call : invocation.calls) {
        const Command *command = findCommand(call.name);
        if (!command) {
            printer.usage("", "there is no command '" + call.name + "'", kProgramUsage);
            return kExitUsage;
        }
        if (call.help) {
            std::fputs(commandHelp(*command).c_str(), stdout);
            return kExitOk;
        }
        found.push_back(command);
    }
    // This pass comes before the arguments are checked, so a wrong combination is reported ahead
    // of a wrong value.
    for (const Command *command : found) {
        if (found.size() > 1 && command->kind != CommandKind::Instrument) {
            printer.usage(command->name, std::string(command->name) + " cannot be joined with other commands",
                          usageLine(*command));
            return kExitUsage;
        }
    }
    // Sized once so that calls, `found` and `prepared` share their indices.
    prepared.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        // An empty optional means the arguments are fine and `prepared[i]` is filled; a text is
        // the error to show.
        if (auto error = found[i]->prepare(invocation.calls[i], invocation, prepared[i])) {
            printer.usage(found[i]->name, *error, usageLine(*found[i]));
            return kExitUsage;
        }
    }
    return std::nullopt;
}

// --version, --help, and a line without a command.
std::optional<int> answerAlone(const Invocation &invocation, const Printer &printer) {
    // Tested first, so --version wins when --help is given too.
    if (invocation.version) {
        std::printf("kt5241 %s\n", KT5241_TOOL_VERSION);
        return kExitOk;
    }
    if (invocation.help) {
        // "kt5241 --help volt" asks about volt.
        const Command *command = invocation.calls.empty() ? nullptr : findCommand(invocation.calls.front().name);
        // An unknown name after --help gets the program's help, not an error.
        std::fputs(command ? commandHelp(*command).c_str() : programHelp().c_str(), stdout);
        return kExitOk;
    }
    if (invocation.calls.empty()) {
        printer.usage("", "no command given", kProgramUsage);
        return kExitUsage;
    }
    return std::nullopt;
}

// Choosing by the first command is enough, because checkCommands lets only Instrument commands be
// joined. `simulator` is null when the run uses a real connection.
int runCommand(const Command &first, const Invocation &invocation, const std::vector<Prepared> &prepared,
               const Printer &printer, RecordingSimulator *simulator) {
    switch (first.kind) {
    case CommandKind::Instrument: return runInstrumentCommands(invocation, prepared, printer);
    case CommandKind::Terminal: return runTerminalCommand(invocation, printer);
    case CommandKind::Scan: return runScan(invocation, prepared.front().scan, printer, simulator);
    case CommandKind::Demo: return runDemo(invocation, *simulator, printer);
    case CommandKind::Panel: return runPanel(invocation, simulator, printer);
    case CommandKind::Serve: return runServe(invocation, simulator, printer);
    // Answered in run() before any connection is needed.
    case CommandKind::Help: break;
    }
    return kExitOk;
}

int run(const std::vector<std::string> &args) {
    bool json = false;
    // Looked for ahead of the parsing, so that a parsing error is already printed in the form the
    // user asked for.
    for (const std::string &arg : args) json = json || arg == "--json";
    const Printer printer(json);

    Invocation invocation;
    if (auto error = parseInvocation(args, invocation)) {
        const Command *command = findCommand(error->command);
        printer.usage(error->command, error->message, command ? usageLine(*command) : kProgramUsage);
        return kExitUsage;
    }
    if (const std::optional<int> status = answerAlone(invocation, printer)) return *status;
    std::vector<const Command *> found;
    std::vector<Prepared> prepared;
    if (const std::optional<int> status = checkCommands(invocation, printer, found, prepared)) return *status;
    // There is at least one command here: answerAlone has ended the run for a line without any.
    const Command &first = *found.front();
    if (first.kind == CommandKind::Help) {
        const CommandCall &call = invocation.calls.front();
        std::fputs(call.args.empty() ? programHelp().c_str() : commandHelp(*findCommand(call.args[0])).c_str(), stdout);
        return kExitOk;
    }
    // Checked only after help has been answered, since help needs no connection.
    if (!invocation.linkGiven && !invocation.sim.enabled) {
        printer.usage(first.name, "no connection: give --gpib ADDRESS or --serial COMn, or --sim for the simulator",
                      usageLine(first));
        return kExitUsage;
    }

    std::unique_ptr<RecordingSimulator> simulator;
    if (invocation.sim.enabled) {
        std::string error;
        std::unique_ptr<Simulator> started = startSimulator(invocation, error);
        if (!started) {
            printer.problem(first.name, error);
            return kExitSimulator;
        }
        // Wrapped even when no log was asked for, so the commands get the same type either way.
        // The object is owned here and the commands borrow a plain pointer to it.
        simulator = std::make_unique<RecordingSimulator>(std::move(started));
    }
    int status = runCommand(first, invocation, prepared, printer, simulator.get());
    if (simulator && !invocation.sim.logPath.empty()) {
        // Called for its side effect: it moves the messages not yet taken into the record, while
        // the returned copy is dropped.
        simulator->takeMessages();
        if (!writeLog(invocation.sim.logPath, simulator->all())) {
            printer.problem(first.name, "cannot write the simulator's log to " + invocation.sim.logPath);
            // A failed log changes only a successful exit status, to 3. When the command itself
            // failed, its own status is kept.
            if (status == kExitOk) status = kExitSimulator;
        }
    }
    return status;
}

}  // namespace

// What escapes (memory running out) ends the program with a line that says
// so, not with an abort.
int main(int argc, char **argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kt5241: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kt5241: an unknown failure ended the program\n");
    }
    // Reached only after an exception, with either message printed.
    return kExitFailure;
}
