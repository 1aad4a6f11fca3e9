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
// Every call must return 0, and the instrument must have executed exactly
// the messages that the floor counts (no repetition); otherwise the program
// exits with 1.  Times are reported, never judged: the exit code does not
// depend on them.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kt5241.h"
#include "serial/serial_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGpibReadPause = 0.05;
constexpr double kSelectReplyPause = 0.01;
constexpr double kRatioGoal = 1.02;
constexpr int kGpibAddress = 5;
constexpr int kComPort = 1;
constexpr int kGroup = 1;
constexpr int kUser = 2;
// Bounds only the waits of an instrument that does not answer; the
// simulator always answers here.
constexpr double kPortTimeout = 1.0;
constexpr std::size_t kSelectFraming = 10;  // EOT, 4 address digits, "sr", STX, ETX, block check
constexpr std::size_t kPollFrame = 8;       // EOT, 4 address digits, "po", ENQ
constexpr std::size_t kBlockFraming = 3;    // STX, ETX, block check

const char kVoltCommand[] = "SOUR:VOLT 1.5V";
const char kVoltQuery[] = "SOUR:VOLT?";
const char kIdnQuery[] = "*IDN?";

struct Options {
    int repetitions = 25;
    int warmup = 2;
    std::string links = "gpib,serial9600,serial19200";
    std::string markdown;  // a file for the table in Markdown, or empty
};

// One call measured: what it does, and how to work out its floor once the
// first call has shown what went over the line.
struct Case {
    std::string call;
    std::function<int()> run;
    // Messages the instrument executes in one call.
    std::size_t messagesPerCall = 1;
    // The floor: bytes on the line in both directions and mandated pauses.
    std::size_t lineBytes = 0;
    double pauses = 0.0;
    std::vector<double> seconds;
};

struct Result {
    std::string link;
    std::string call;
    double median = 0.0;
    double minimum = 0.0;
    double p90 = 0.0;
    double floor = 0.0;
    std::size_t lineBytes = 0;
    double pauses = 0.0;
    int samples = 0;
};

bool failed = false;

void failure(const std::string &what) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    failed = true;
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double position = q * static_cast<double>(values.size() - 1);
    const std::size_t low = static_cast<std::size_t>(std::floor(position));
    const std::size_t high = std::min(low + 1, values.size() - 1);
    const double fraction = position - static_cast<double>(low);
    return values[low] + (values[high] - values[low]) * fraction;
}

double time_call(const std::function<int()> &run, int &status) {
    const auto start = Clock::now();
    status = run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs every case round-robin (warm-up calls first, not timed), so that a
// slow moment of the machine spreads over all of them.
void measure(const std::string &link, double byteTime, std::vector<Case> &cases,
             const Options &options,
             std::vector<Result> &results, const std::function<void()> &clear_log,
             const std::function<std::size_t()> &log_size) {
    for (int round = 0; round < options.warmup + options.repetitions; ++round) {
        for (Case &c : cases) {
            clear_log();
            int status = 0;
            const double seconds = time_call(c.run, status);
            if (status != 0) {
                failure(link + " " + c.call + ": status " + std::to_string(status));
                return;
            }
            const std::size_t executed = log_size();
            if (executed != c.messagesPerCall) {
                failure(link + " " + c.call + ": the instrument executed " +
                        std::to_string(executed) + " messages, not " +
                        std::to_string(c.messagesPerCall));
                return;
            }
            if (round >= options.warmup) c.seconds.push_back(seconds);
        }
    }
    for (const Case &c : cases) {
        Result r;
        r.link = link;
        r.call = c.call;
        r.median = quantile(c.seconds, 0.5);
        r.minimum = quantile(c.seconds, 0.0);
        r.p90 = quantile(c.seconds, 0.9);
        r.floor = static_cast<double>(c.lineBytes) * byteTime + c.pauses;
        r.lineBytes = c.lineBytes;
        r.pauses = c.pauses;
        r.samples = static_cast<int>(c.seconds.size());
        results.push_back(r);
    }
}

// ---- GPIB -----------------------------------------------------------------

void bench_gpib(const Options &options, std::vector<Result> &results) {
    setenv("KT5241_SIM_GPIB", "addresses=5", 1);
    setenv("KT5241_GPIB_LIBRARY", KT5241SIM_GPIB_FILE, 1);
    // The same file as the driver's, so that both reach the one bus.
    void *library = dlopen(KT5241SIM_GPIB_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return failure(std::string("dlopen: ") + dlerror());
    auto control = reinterpret_cast<int (*)(const char *, char *, int)>(
        dlsym(library, "kt5241sim_gpib_control"));
    if (control == nullptr) return failure("kt5241sim_gpib_control missing");
    auto request = [control](const std::string &text) {
        static char reply[16384];
        if (control(text.c_str(), reply, static_cast<int>(sizeof reply)) < 0) {
            failure(text + ": " + reply);
        }
        return std::string(reply);
    };
    request("reset");

    char idn[kt5241_MAX_CMD] = "";
    int id = 0;
    int status = kt5241_init_gpib(kGpibAddress, 0, idn, &id);
    if (status != 0) return failure("kt5241_init_gpib: status " + std::to_string(status));

    char answer[kt5241_MAX_CMD];
    std::vector<Case> cases;
    // A message alone: no pause is mandated, so it has no floor to compare.
    cases.push_back({"send_scpi \"SOUR:VOLT 1.5V\"",
                     [id] { return kt5241_send_scpi(id, kVoltCommand); }, 1, 0, 0.0, {}});
    // The setting and its status check "*ESR?": one read.
    cases.push_back({"set_volt_value 1.5 V", [id] { return kt5241_set_volt_value(id, 1.5, 2); },
                     2, 0, kGpibReadPause, {}});
    cases.push_back({"receive_scpi \"SOUR:VOLT?\"",
                     [id, &answer] { return kt5241_receive_scpi(id, kVoltQuery, answer); }, 1,
                     0, kGpibReadPause, {}});
    cases.push_back({"receive_scpi \"*IDN?\"",
                     [id, &answer] { return kt5241_receive_scpi(id, kIdnQuery, answer); }, 1,
                     0, kGpibReadPause, {}});

    const std::string pad = std::to_string(kGpibAddress);
    measure(
        "GPIB", 0.0, cases, options, results, [&] { request("clear-log " + pad); },
        [&] {
            const std::string log = request("log " + pad);
            return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
        });
    kt5241_close(id);
}

// ---- RS-232 ---------------------------------------------------------------

// Bytes on the line of a select exchange: the text with the line feed the
// driver appends, the framing, the reply.  One pause follows the reply.
std::size_t select_bytes(std::size_t textBytes) { return textBytes + 1 + kSelectFraming + 1; }

// Of a poll exchange: the poll frame, the answer block, the driver's ACK and
// the closing EOT.
std::size_t poll_bytes(std::size_t answerBytes) {
    return kPollFrame + answerBytes + kBlockFraming + 1 + 1;
}

void bench_serial(int baud, const Options &options, std::vector<Result> &results) {
    kt5241::sim::SerialOptions line;
    line.baud = baud;
    line.instruments = {kt5241::sim::SerialInstrumentConfig{kGroup, kUser, true, "", 1000.0}};
    kt5241::sim::SerialSimulator simulator(line);
    try {
        simulator.start();
    } catch (const std::exception &e) {
        return failure(std::string("serial simulator: ") + e.what());
    }
    setenv("KT5241_COM1", simulator.devicePath().c_str(), 1);
    kt5241::sim::Instrument &model = simulator.instrument(kGroup, kUser);

    char idn[kt5241_MAX_CMD] = "";
    int id = 0;
    const int status =
        kt5241_init_serial(kComPort, baud, kPortTimeout, 1, kGroup, kUser, idn, 0, &id);
    if (status != 0) return failure("kt5241_init_serial: status " + std::to_string(status));

    const double byteTime = 10.0 / baud;
    // Every answer the instrument sends ends with CR LF, which the driver
    // keeps back from its caller.
    const std::string voltAnswer = kt5241::sim::formatNr3(1.5) + "\r\n";
    const std::string idnAnswer = model.identity() + "\r\n";
    // The setting's message as the driver formats it, taken from a first call.
    model.clearLog();
    if (kt5241_set_volt_value(id, 1.5, 2) != 0 || model.log().size() != 1) {
        return failure("kt5241_set_volt_value over RS-232");
    }
    const std::string valueMessage = model.log().front();

    char answer[kt5241_MAX_CMD];
    auto query = [id, &answer](const char *message, const std::string &expected) {
        const int result = kt5241_receive_scpi(id, message, answer);
        if (result == 0 && expected.compare(0, expected.size() - 2, answer) != 0) {
            failure(std::string(message) + ": answer \"" + answer + "\"");
        }
        return result;
    };
    std::vector<Case> cases;
    cases.push_back({"send_scpi \"SOUR:VOLT 1.5V\"",
                     [id] { return kt5241_send_scpi(id, kVoltCommand); }, 1,
                     select_bytes(std::strlen(kVoltCommand)), kSelectReplyPause, {}});
    // Acknowledged at once, so no status check follows over this link.
    cases.push_back({"set_volt_value 1.5 V", [id] { return kt5241_set_volt_value(id, 1.5, 2); },
                     1, select_bytes(valueMessage.size()), kSelectReplyPause, {}});
    cases.push_back({"receive_scpi \"SOUR:VOLT?\"",
                     [&query, &voltAnswer] { return query(kVoltQuery, voltAnswer); }, 1,
                     select_bytes(std::strlen(kVoltQuery)) + poll_bytes(voltAnswer.size()),
                     kSelectReplyPause, {}});
    cases.push_back({"receive_scpi \"*IDN?\"",
                     [&query, &idnAnswer] { return query(kIdnQuery, idnAnswer); }, 1,
                     select_bytes(std::strlen(kIdnQuery)) + poll_bytes(idnAnswer.size()),
                     kSelectReplyPause, {}});

    measure(
        "RS-232 " + std::to_string(baud), byteTime, cases, options, results, [&] { model.clearLog(); },
        [&] { return model.log().size(); });
    kt5241_close(id);
    simulator.stop();
}

// ---- report ---------------------------------------------------------------

std::string machine() {
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname name{};
    uname(&name);
    return cpu + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, " + name.sysname +
           " " + name.release;
}

std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds * 1e3);
    return text;
}

std::string ratio_text(const Result &r) {
    if (r.floor <= 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", r.median / r.floor);
    return text;
}

std::string floor_parts(const Result &r) {
    char text[64];
    if (r.lineBytes == 0) {
        std::snprintf(text, sizeof text, "%.2f s pause", r.pauses);
    } else {
        std::snprintf(text, sizeof text, "%zu bytes + %.2f s", r.lineBytes, r.pauses);
    }
    return r.floor > 0.0 ? text : "-";
}

void report(const std::vector<Result> &results, const Options &options) {
    std::printf("\nWall time per call, %d calls each (ms); ratio = median / floor, goal <= %.2f\n",
                options.repetitions, kRatioGoal);
    const char *format = "%-12s %-28s %8s %8s %8s %8s %7s  %s\n";
    std::printf(format, "link", "call", "median", "min", "p90", "floor", "ratio", "floor from");
    std::printf("%s\n", std::string(110, '-').c_str());
    int above = 0;
    for (const Result &r : results) {
        if (r.floor > 0.0 && r.median / r.floor > kRatioGoal) ++above;
        std::printf(format, r.link.c_str(), r.call.c_str(), milliseconds(r.median).c_str(),
                    milliseconds(r.minimum).c_str(), milliseconds(r.p90).c_str(),
                    r.floor > 0.0 ? milliseconds(r.floor).c_str() : "-", ratio_text(r).c_str(),
                    floor_parts(r).c_str());
    }
    std::printf("\n%d of the ratios above the goal.  Machine: %s\n", above, machine().c_str());

    if (options.markdown.empty()) return;
    std::FILE *out = std::fopen(options.markdown.c_str(), "w");
    if (out == nullptr) return failure("cannot write " + options.markdown);
    std::fprintf(out, "| link | call | median (ms) | min (ms) | p90 (ms) | floor (ms) | ratio | "
                      "floor from |\n");
    std::fprintf(out, "|---|---|---:|---:|---:|---:|---:|---|\n");
    for (const Result &r : results) {
        std::fprintf(out, "| %s | `%s` | %s | %s | %s | %s | %s | %s |\n", r.link.c_str(),
                     r.call.c_str(), milliseconds(r.median).c_str(),
                     milliseconds(r.minimum).c_str(), milliseconds(r.p90).c_str(),
                     r.floor > 0.0 ? milliseconds(r.floor).c_str() : "-", ratio_text(r).c_str(),
                     floor_parts(r).c_str());
    }
    std::fprintf(out, "\n%d calls per case after %d untimed; machine: %s.\n", options.repetitions,
                 options.warmup, machine().c_str());
    std::fclose(out);
}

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
        } else {
            std::fprintf(stderr,
                         "usage: %s [--repetitions=N] [--warmup=N] "
                         "[--links=gpib,serial9600,serial19200] [--markdown=FILE]\n",
                         argv[0]);
            return false;
        }
    }
    return options.repetitions > 0 && options.warmup >= 0;
}

bool wanted(const Options &options, const std::string &link) {
    const std::string list = "," + options.links + ",";
    return list.find("," + link + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, options)) return 2;
    std::vector<Result> results;
    if (wanted(options, "gpib")) bench_gpib(options, results);
    for (int baud : {9600, 19200}) {
        if (!failed && wanted(options, "serial" + std::to_string(baud))) {
            bench_serial(baud, options, results);
        }
    }
    if (failed) return 1;
    report(results, options);
    return failed ? 1 : 0;
}
