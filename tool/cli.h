// The command line: connection, output and simulator options, and one or
// more commands separated by a lone "+".  The options are one table
// (options.cpp) from which both their parsing and their help come.
#pragma once

#include <kt5241/client/connection.h>

#include <optional>
#include <string>
#include <vector>

namespace kt5241::tool {

using client::Connection;
using client::Link;

struct SimSettings {
    bool enabled = false;
    std::string gpibLibrary;            // --sim-gpib-library; empty: looked for
    std::vector<std::string> controls;  // --sim-control requests, in order
    std::string logPath;                // --sim-log: "-" for standard error
};

struct CommandCall {
    std::string name;
    std::vector<std::string> args;
    bool help = false;  // CMD --help
};

struct Invocation {
    Connection connection;
    bool reset = false;         // --reset: reset the instrument when opening it
    bool timeoutGiven = false;  // --timeout
    bool linkGiven = false;     // --gpib or --serial
    SimSettings sim;
    bool json = false;
    bool verify = true;  // ask the instrument after each setting (--no-verify: do not)
    std::string listen;  // --listen HOST:PORT of the panel or of serve; empty: its default
    // serve and panel --serve: the gateway (gateway/)
    std::vector<std::string> instrumentsWritten;  // --instrument, as written
    std::vector<Connection> instruments;          // what they name; empty: the connection's instrument
    std::vector<std::string> allow;               // --allow CIDR blocks, as written
    int maxClients = 8;                           // --max-clients, per instrument
    double lineDeadline = 5.0;                    // --line-deadline, seconds
    bool serve = false;                           // panel --serve
    std::string serveListen;                      // --serve-listen HOST:PORT; empty: the gateway's default
    bool help = false;
    bool version = false;
    std::vector<CommandCall> calls;
};

struct UsageError {
    std::string command;  // the command it concerns, or empty
    std::string message;
};

// Reads the arguments after the program name.  Options may stand anywhere;
// everything else belongs to the command it follows.
std::optional<UsageError> parseInvocation(const std::vector<std::string> &args, Invocation &out);

extern const char kProgramUsage[];  // the one-line usage of the program
// The options, group by group, one per line, from the table.
std::string optionsHelp();

// A time-out: a number of seconds with an optional "s" or "ms" suffix.
std::optional<double> parseSeconds(const std::string &text);
// A whole number without sign or blanks, within [low, high].
std::optional<int> parseInteger(const std::string &text, int low, int high);

}  // namespace kt5241::tool
