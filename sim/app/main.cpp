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

int usageError(const std::string &message) {
    std::fprintf(stderr, "kt5241-sim: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    SerialOptions options;
    options.instruments.clear();
    std::vector<std::string> instrumentOptions, faultOptions;
    bool defaultCheck = true, control = false;
    double defaultLoad = 1000.0;
    std::string identity;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            const std::string document = kt5241::docs::documentPath(
                kt5241::docs::procSelfProgram(), KT5241_TOOLS_DOCS_FROM_BIN, "simulator.md", "docs/simulator.md");
            std::printf("%s\nControl requests, faults and the GPIB library: %s\n", kUsage, document.c_str());
            return 0;
        } else if (arg == "--instrument" && value(v)) {
            instrumentOptions.push_back(v);
        } else if (arg == "--block-check" && value(v) && (v == "on" || v == "off")) {
            defaultCheck = v == "on";
        } else if (arg == "--load" && value(v)) {
            if (!toLoad(v, defaultLoad)) return usageError("bad load " + v);
        } else if (arg == "--idn" && value(v)) {
            identity = v;
        } else if (arg == "--baud" && value(v)) {
            if (!toInt(v, options.baud) || options.baud < 0) return usageError("bad baud rate " + v);
        } else if (arg == "--device" && value(v)) {
            options.device = v;
        } else if (arg == "--fault" && value(v)) {
            faultOptions.push_back(v);
        } else if (arg == "--trace" && value(v)) {
            options.trace = v;
        } else if (arg == "--control") {
            control = true;
        } else {
            return usageError("bad option " + arg);
        }
    }
    if (instrumentOptions.empty()) instrumentOptions.push_back("1,2");
    for (const std::string &option : instrumentOptions) {
        std::vector<std::string> parts = splitOn(option, ',');
        SerialInstrumentConfig config;
        config.blockCheck = defaultCheck;
        config.load = defaultLoad;
        config.identity = identity;
        bool good = parts.size() >= 2 && toInt(parts[0], config.group) && toInt(parts[1], config.user) &&
                    config.group >= 0 && config.group <= 15 && config.user >= 0 && config.user <= 15;
        for (std::size_t k = 2; good && k < parts.size(); ++k) {
            std::string part = lowered(parts[k]);
            if (part == "bcc=on" || part == "bcc=off") config.blockCheck = part == "bcc=on";
            else if (part.rfind("load=", 0) == 0) good = toLoad(part.substr(5), config.load);
            else good = false;
        }
        if (!good) return usageError("bad instrument " + option);
        options.instruments.push_back(config);
    }

    // Signals are taken synchronously so that the simulator stops cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = signalfd(-1, &signals, 0);

    try {
        SerialSimulator simulator(options);
        for (const std::string &text : faultOptions) {
            SerialFault fault;
            std::string why;
            if (!parseSerialFault(text, fault, why)) return usageError(why);
            simulator.inject(fault);
        }
        simulator.start();
        std::printf("%s\n", simulator.devicePath().c_str());
        std::fflush(stdout);

        std::string pending;
        for (;;) {
            pollfd fds[2] = {{signalFd, POLLIN, 0}, {control ? STDIN_FILENO : -1, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[0].revents) break;
            if (!(fds[1].revents & (POLLIN | POLLHUP))) continue;
            char buffer[1024];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t lf;
            while ((lf = pending.find('\n')) != std::string::npos) {
                std::string line = trimmed(pending.substr(0, lf));
                pending.erase(0, lf + 1);
                if (line.empty()) continue;
                std::string reply;
                bool ok = simulator.control(line, reply);
                if (!reply.empty() && reply.back() != '\n') reply += '\n';
                std::fputs(reply.c_str(), stdout);
                if (ok) std::fputs("ok\n", stdout);
                std::fflush(stdout);
            }
        }
        simulator.stop();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kt5241-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
