// The tool's commands: their help, the checks of their arguments (made
// before anything is opened) and what they do with an open instrument.
// The table and the help: command_table.cpp; the commands by concern:
// setting_commands.cpp (what changes the instrument, with the verdict of
// each setting: setting_report.*), reading_commands.cpp (what reads it),
// terminal.cpp, scan.cpp, demo.cpp, and the panel (panel_command.cpp).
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
// fills `failure` and, in `partial`, what it learnt before (and in
// report.text what a person should still see on standard output).
using Action = std::function<bool(Instrument &, Report &, Failure &, Json &partial)>;

enum class CommandKind {
    Instrument,  // one exchange with the open instrument; may be chained with '+'
    Terminal,    // the open instrument, lines from standard input
    Scan,        // opens the instruments it finds itself
    Demo,        // the simulator only
    Panel,       // the open instrument, served to browsers until Ctrl-C
    Serve,       // the instruments, each on a socket of its own until Ctrl-C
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

// Checks the arguments; the error message when they are wrong.
using Prepare = std::optional<std::string> (*)(const CommandCall &call, const Invocation &invocation, Prepared &out);

struct Command {
    const char *name;
    const char *arguments;  // "[VALUE]"
    const char *summary;
    const char *details;
    CommandKind kind;
    Prepare prepare;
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
int runTerminal(Instrument &instrument, const Invocation &invocation, const Printer &printer);
int runScan(const Invocation &invocation, const ScanPlan &plan, const Printer &printer, Simulator *simulator);
int runDemo(const Invocation &invocation, Simulator &simulator, const Printer &printer);

// Exit statuses.
enum Exit { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitSimulator = 3, kExitInterrupted = 130 };

// ---- the commands' checks, by concern ------------------------------------------

std::optional<std::string> noArguments(const CommandCall &call);

// setting_commands.cpp
std::optional<std::string> prepareVoltConfig(const CommandCall &call, const Invocation &invocation, Prepared &out);
std::optional<std::string> prepareCurrConfig(const CommandCall &call, const Invocation &invocation, Prepared &out);
std::optional<std::string> prepareVolt(const CommandCall &call, const Invocation &invocation, Prepared &out);
std::optional<std::string> prepareCurr(const CommandCall &call, const Invocation &invocation, Prepared &out);
std::optional<std::string> prepareLock(const CommandCall &call, const Invocation &invocation, Prepared &out);
std::optional<std::string> prepareSend(const CommandCall &call, const Invocation &invocation, Prepared &out);

// reading_commands.cpp
std::optional<std::string> prepareIdn(const CommandCall &call, const Invocation &invocation, Prepared &out);
std::optional<std::string> prepareError(const CommandCall &call, const Invocation &invocation, Prepared &out);
std::optional<std::string> prepareErrors(const CommandCall &call, const Invocation &invocation, Prepared &out);
std::optional<std::string> prepareStatus(const CommandCall &call, const Invocation &invocation, Prepared &out);
std::optional<std::string> prepareLocal(const CommandCall &call, const Invocation &invocation, Prepared &out);
std::optional<std::string> prepareQuery(const CommandCall &call, const Invocation &invocation, Prepared &out);
// The read-back forms of volt-config, curr-config, volt and curr.
Action readVoltConfig();
Action readCurrConfig();
Action readVoltage();
Action readCurrent();

// panel_command.cpp
std::optional<std::string> preparePanel(const CommandCall &call, const Invocation &invocation, Prepared &out);
int runPanel(const Invocation &invocation, Simulator *simulator, const Printer &printer);

// serve_command.cpp
std::optional<std::string> prepareServe(const CommandCall &call, const Invocation &invocation, Prepared &out);
int runServe(const Invocation &invocation, Simulator *simulator, const Printer &printer);

}  // namespace kt5241::tool
