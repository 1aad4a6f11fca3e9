// kt5241-sim: the serial simulator as a program. Prints the device path of
// its line on the first line of standard output, then runs until SIGINT or
// SIGTERM (with --control also until standard input ends).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "common/words.h"
#include "document_path.h"
#include "serial/serial_simulator.h"

using namespace kt5241::sim;

namespace {

const char kUsage[] =
    "usage: kt5241-sim [options]\n"
    "Simulates kt5241 sources on an RS-232 line (a new pseudo-terminal by default)\n"
    "and prints the line's device path on the first line of standard output.\n"
    "\n"
    "  --instrument G,U[,bcc=on|off][,load=OHMS]  an instrument at group G and user\n"
    "                         address U (0..15); repeatable; default one at 1,2\n"
    "  --block-check on|off   block check of instruments that do not say (default on)\n"
    "  --load OHMS|open       load of instruments that do not say (default 1000)\n"
    "  --idn TEXT             identification answered to *IDN?\n"
    "  --baud N               take and send every byte at N baud (10 bit times a byte)\n"
    "  --device PATH          use this serial device instead of a new pseudo-terminal\n"
    "  --fault FAULT          inject a fault, FAULT as KIND[:N|always][:at=G,U][:ms=MS]\n"
    "                         [:bytes=HEX][:len=L]; KIND nak eot silent junk corrupt\n"
    "                         partial long late; repeatable\n"
    "  --trace off|stderr|stdout|FILE   trace every byte on the line\n"
    "  --control              read control requests from standard input, one a line;\n"
    "                         each reply ends with a line \"ok\" or is one \"error: ...\"\n"
    "                         line; the program ends when standard input ends\n"
    "  --help                 this text\n";

// All of it goes to standard error, because standard output is where callers read the device path.
// The 2 becomes the exit status, apart from the 1 that run returns for an exception.
int usageError(const std::string &message) {
    std::fprintf(stderr, "kt5241-sim: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Instruments and faults stay as text while the arguments are read. An instrument takes its
// defaults from other options, which may come later: "--instrument 1,2 --load 50" gives that
// instrument a load of 50.
struct ProgramOptions {
    SerialOptions serial;
    std::vector<std::string> instruments, faults;
    bool defaultCheck = true;
    double defaultLoad = 1000.0;
    std::string identity;
    bool control = false;
};

// An option with a value: false when the value does not do; `problem` then
// says why, or stays empty for "bad option".
struct ValueOption {
    const char *name;
    bool (*take)(ProgramOptions &options, const std::string &value, std::string &problem);
};

const ValueOption kValueOptions[] = {
    {"--instrument",
     [](ProgramOptions &o, const std::string &v, std::string &) {
         o.instruments.push_back(v);
         return true;
     }},
    {"--block-check",
     [](ProgramOptions &o, const std::string &v, std::string &) {
         // Any other word sets false here, but the next line then refuses it and the program ends
         // before the value is used.
         o.defaultCheck = v == "on";
         return v == "on" || v == "off";
     }},
    {"--load",
     [](ProgramOptions &o, const std::string &v, std::string &problem) {
         // The problem text arrives empty from parseArguments, so it is still empty only when the
         // value was good.
         if (!toLoad(v, o.defaultLoad)) problem = "bad load " + v;
         return problem.empty();
     }},
    {"--idn",
     [](ProgramOptions &o, const std::string &v, std::string &) {
         o.identity = v;
         return true;
     }},
    {"--baud",
     [](ProgramOptions &o, const std::string &v, std::string &problem) {
         if (!toInt(v, o.serial.baud) || o.serial.baud < 0) problem = "bad baud rate " + v;
         return problem.empty();
     }},
    {"--device",
     [](ProgramOptions &o, const std::string &v, std::string &) {
         o.serial.device = v;
         return true;
     }},
    {"--fault",
     [](ProgramOptions &o, const std::string &v, std::string &) {
         o.faults.push_back(v);
         return true;
     }},
    {"--trace",
     [](ProgramOptions &o, const std::string &v, std::string &) {
         o.serial.trace = v;
         return true;
     }},
};

// -1 when the options are good, otherwise the exit status.
int parseArguments(int argc, char **argv, ProgramOptions &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            const std::string document = kt5241::docs::documentPath(
                kt5241::docs::procSelfProgram(), KT5241_TOOLS_DOCS_FROM_BIN, "simulator.md", "docs/simulator.md");
            std::printf("%s\nControl requests, faults and the GPIB library: %s\n", kUsage, document.c_str());
            return 0;
        }
        if (arg == "--control") {
            options.control = true;
            continue;
        }
        const ValueOption *option = nullptr;
        for (const ValueOption &candidate : kValueOptions)
            if (arg == candidate.name) option = &candidate;
        // An option that is the last argument has no value; it is refused here, before ++i below
        // could step past the arguments.
        if (!option || i + 1 >= argc) return usageError("bad option " + arg);
        std::string problem;
        // The increment consumes the value, so one that begins with dashes is not mistaken for the
        // next option.
        if (!option->take(options, argv[++i], problem)) return usageError(problem.empty() ? "bad option " + arg : problem);
    }
    return -1;
}

// "G,U[,bcc=on|off][,load=OHMS]" over the defaults of the other options.
bool parseInstrument(const std::string &text, const ProgramOptions &options, SerialInstrumentConfig &config) {
    // With defaults of on and 1000, "1,2,load=50" gives group 1, user 2, block check on and load
    // 50.
    const std::vector<std::string> parts = splitOn(text, ',');
    // Defaults go in first so that only the parts given replace them; of two parts of the same
    // kind the last one wins.
    config.blockCheck = options.defaultCheck;
    config.load = options.defaultLoad;
    config.identity = options.identity;
    // The size is tested first, so parts[1] is not touched for a text such as "1".
    bool good = parts.size() >= 2 && toInt(parts[0], config.group) && toInt(parts[1], config.user) &&
                config.group >= 0 && config.group <= 15 && config.user >= 0 && config.user <= 15;
    for (std::size_t k = 2; good && k < parts.size(); ++k) {
        const std::string part = lowered(parts[k]);
        if (part == "bcc=on" || part == "bcc=off") config.blockCheck = part == "bcc=on";
        else if (part.rfind("load=", 0) == 0) good = toLoad(part.substr(5), config.load);
        else good = false;
    }
    return good;
}

// Each control request of a line of standard input, answered on standard
// output; false when standard input has ended.
bool answerControl(SerialSimulator &simulator, std::string &pending) {
    char buffer[1024];
    // One read may bring several requests or a piece of one. For "list\nsta" the loop answers list
    // and leaves "sta" in pending until a later call brings the rest.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t lf;
    while ((lf = pending.find('\n')) != std::string::npos) {
        const std::string line = trimmed(pending.substr(0, lf));
        pending.erase(0, lf + 1);
        // A blank line gets no reply at all, not even "ok".
        if (line.empty()) continue;
        std::string reply;
        const bool ok = simulator.control(line, reply);
        // Without this line feed the "ok" would run on from the last line of the reply.
        if (!reply.empty() && reply.back() != '\n') reply += '\n';
        std::fputs(reply.c_str(), stdout);
        if (ok) std::fputs("ok\n", stdout);
        // Standard output to a pipe is fully buffered; a caller that waits for this reply before
        // its next request would otherwise wait for ever.
        std::fflush(stdout);
    }
    return true;
}

// Until a signal, or with --control until standard input ends.
void serve(SerialSimulator &simulator, int signalFd, bool control) {
    std::string pending;
    for (;;) {
        // poll skips a negative descriptor and sets its revents to 0, so without --control
        // standard input is left alone.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {control ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // The signal is looked at first, so it ends the loop even while requests are waiting.
        if (fds[0].revents) return;
        // A closed pipe can report POLLHUP without POLLIN; the read then returns 0 and ends the
        // loop.
        if (!(fds[1].revents & (POLLIN | POLLHUP))) continue;
        if (!answerControl(simulator, pending)) return;
    }
}

// Faults are injected before the start, and the path is printed after it, so whoever reads the
// path finds the simulator started. A bad fault ends with status 2 before any path is printed.
int run(const ProgramOptions &options, int signalFd) {
    try {
        SerialSimulator simulator(options.serial);
        for (const std::string &text : options.faults) {
            SerialFault fault;
            std::string why;
            if (!parseSerialFault(text, fault, why)) return usageError(why);
            simulator.inject(fault);
        }
        simulator.start();
        std::printf("%s\n", simulator.devicePath().c_str());
        // Flushed because serve now blocks, and a reader on a pipe would not see the path until
        // much later.
        std::fflush(stdout);
        serve(simulator, signalFd, options.control);
        simulator.stop();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kt5241-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    ProgramOptions options;
    options.serial.instruments.clear();
    const int status = parseArguments(argc, argv, options);
    // Zero comes from --help and 2 from a bad option; both end the program, and only -1 goes on.
    if (status >= 0) return status;
    if (options.instruments.empty()) options.instruments.push_back("1,2");
    for (const std::string &text : options.instruments) {
        SerialInstrumentConfig config;
        if (!parseInstrument(text, options, config)) return usageError("bad instrument " + text);
        options.serial.instruments.push_back(config);
    }

    // Signals are taken synchronously so that the simulator stops cleanly.
    sigset_t signals;
    // The signals are blocked before the simulator exists, because a new thread inherits the mask
    // of its creator. Unblocked, either signal would take its default action and end the program
    // instead of arriving at signalFd.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, 0);
    return run(options, signalFd);
}
