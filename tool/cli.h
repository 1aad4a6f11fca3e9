// The command line: connection options, output and simulator options, and
// one or more commands separated by a lone "+".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kt5241::tool {

enum class Link { Gpib, Serial };

struct Connection {
    Link link = Link::Gpib;
    int gpibAddress = 5;
    int comPort = 1;
    int baud = 9600;
    double timeout = 1.0;  // seconds, serial only
    bool timeoutGiven = false;
    bool blockCheck = true;
    int group = 1;
    int user = 2;
    bool reset = false;
};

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
    bool linkGiven = false;  // --gpib or --serial
    SimSettings sim;
    bool json = false;
    bool verify = true;  // ask the instrument after each setting (--no-verify: do not)
    std::string listen;  // --listen HOST:PORT of the panel; empty: its default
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
extern const char kOptionsHelp[];   // the options, one per line

// The baud rates the port service supports.
extern const int kBaudRates[6];

}  // namespace kt5241::tool
