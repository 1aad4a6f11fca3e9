// Wall time of the driver's calls against the instrument simulator, beside
// the least time that the line and the driver's pauses allow.
//
// The driver is its real shared library.  Over GPIB it loads the simulated
// NI-488.2 library (KT5241_GPIB_LIBRARY); over RS-232 it opens a
// pseudo-terminal as COM1 (KT5241_COM1) with the serial simulator on the
// other end, taking and sending every byte at 10 bit times of the baud rate,
// the block check on.
//
// The floor of a call:
//   GPIB     0.05 s before each read; the bus itself costs no time here.
//   RS-232   10 bit times for every byte on the line in either direction,
//            plus 0.01 s after every select reply:
//              select  frame (text, line feed and 10 framing bytes with the
//                      block check) + the reply byte (ACK)
//              poll    poll frame (8) + answer block (STX, text, ETX, block
//                      check) + the driver's ACK + the closing EOT.
//
// Beside the wall time, the CPU time of the calling thread per call: the
// driver's own work (over GPIB with the simulated library's, which runs in
// that thread); the simulator has a thread of its own, which by default
// polls without sleeping so that its own wake-ups do not lengthen the turns
// of the line (--simulator=sleeping: it sleeps between bytes).
//
// On each serial link two clients do the same exchanges on the same
// simulated line, measured the same way, taking turns with the driver (four
// turns each by default, the driver closing its instrument before each turn
// of the clients), so that a busy moment of the machine falls on all three:
//   plain C  the exchanges written out here with the fewest system calls
//            (a flush, one write per frame, a poll and a read for what is
//            waiting, the pause to an absolute deadline without timer
//            slack): what the line, the pseudo-terminal and this machine
//            allow;
//   pyserial pyserial_client.py under Debian's python3-serial, as a plain
//            pyserial user writes them.
//
// Every call must return 0, and the instrument must have executed exactly
// the messages that the floor counts (no repetition); otherwise the program
// exits with 1.  Times are reported, never judged: the exit code does not
// depend on them.
//
// The harness, the statistics, the report and the two clients are in
// bench/support/; gpib_case.cpp and serial_case.cpp hold the links' cases.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cases.h"
#include "support/wall_report.h"

namespace {

using namespace kt5241::bench::wall;

bool parse(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char *name, std::string &out) {
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) != 0) return false;
            out = arg.substr(prefix.size());
            return true;
        };
        std::string text;
        if (value("--repetitions", text)) {
            options.repetitions = std::atoi(text.c_str());
        } else if (value("--warmup", text)) {
            options.warmup = std::atoi(text.c_str());
        } else if (value("--links", text)) {
            options.links = text;
        } else if (value("--markdown", text)) {
            options.markdown = text;
        } else if (value("--python", text)) {
            options.python = text;
        } else if (value("--plain-client", text) && (text == "on" || text == "off")) {
            options.plainClient = text == "on";
        } else if (value("--phases", text)) {
            options.phases = std::atoi(text.c_str());
        } else if (value("--simulator", text) && (text == "busy" || text == "sleeping")) {
            options.busySimulator = text == "busy";
        } else {
            std::fprintf(stderr,
                         "usage: %s [--repetitions=N] [--warmup=N] "
                         "[--links=gpib,serial9600,serial19200] [--markdown=FILE]\n"
                         "       [--python=INTERPRETER|--python=] [--plain-client=on|off]\n"
                         "       [--phases=N] [--simulator=busy|sleeping]\n",
                         argv[0]);
            return false;
        }
    }
    return options.repetitions > 0 && options.warmup >= 0 && options.phases > 0;
}

bool wanted(const Options &options, const std::string &link) {
    const std::string list = "," + options.links + ",";
    return list.find("," + link + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    options.pyserialScript = KT5241_PYSERIAL_CLIENT;
    if (!parse(argc, argv, options)) return 2;
    const std::string stateBefore = machineState();
    std::vector<Result> results;
    if (wanted(options, "gpib")) benchGpib(options, results);
    for (int baud : {9600, 19200}) {
        if (!failed() && wanted(options, "serial" + std::to_string(baud))) benchSerial(baud, options, results);
    }
    if (failed()) return 1;
    report(results, options, stateBefore);
    return failed() ? 1 : 0;
}
