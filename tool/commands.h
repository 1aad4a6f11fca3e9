// The tool's commands: their help, the checks of their arguments (made
// before anything is opened) and what they do with an open instrument.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "output.h"
#include "session.h"

namespace kt5241::tool {

class Simulator;

// What a checked command does with the open instrument.  On failure it
// fills `failure` and, in `partial`, what it learnt before.
using Action = std::function<bool(Session &, Report &, Failure &, Json &partial)>;

enum class CommandKind {
    Instrument,  // one exchange with the open instrument; may be chained with '+'
    Terminal,    // the open instrument, lines from standard input
    Scan,        // opens the instruments it finds itself
    Demo,        // the simulator only
    Panel,       // the open instrument, served to browsers until Ctrl-C
    Help,
};

// The probes of a scan: GPIB addresses or group/user pairs.
struct ScanPlan {
    std::vector<int> addresses;
    std::vector<std::pair<int, int>> pairs;
    double timeout = 0.0;  // serial port time-out of each probe
};

struct Prepared {
    Action action;  // Instrument
    ScanPlan scan;  // Scan
};

struct Command {
    const char *name;
    const char *arguments;  // "[VALUE]"
    const char *summary;
    const char *details;
    CommandKind kind;
    // Checks the arguments; the error message when they are wrong.
    std::optional<std::string> (*prepare)(const CommandCall &call, const Invocation &invocation, Prepared &out);
    // A document of docs/ that tells more, named on the help's last line
    // as "<topic>: <path>", the installed file where there is one.
    const char *documentTopic = nullptr;
    const char *document = nullptr;
};

const std::vector<Command> &commands();
const Command *findCommand(const std::string &name);

// "kt5241 [OPTIONS] volt [VALUE]"
std::string usageLine(const Command &command);
std::string commandHelp(const Command &command);
std::string programHelp();

// Each returns the exit status.
int runTerminal(Session &session, const Invocation &invocation, const Printer &printer);
int runScan(const Invocation &invocation, const ScanPlan &plan, const Printer &printer, Simulator *simulator);
int runDemo(const Invocation &invocation, Simulator &simulator, const Printer &printer);

// Exit statuses.
enum Exit { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitSimulator = 3, kExitInterrupted = 130 };

}  // namespace kt5241::tool
