/*
 * Prints the results as a table on the terminal and, when a file is named, writes the same table
 * in Markdown. Both outputs walk the one list from columns(), whose cell functions turn a Result
 * into text, so a column added there appears in both. A figure that was not measured, or has no
 * floor to compare with, shows as a dash. report() takes the machine's state again after the run
 * and sets it beside the state its caller took before.
 */
#include "support/wall_report.h"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "support/exact_sleep.h"

namespace kt5241::bench::wall {
namespace {

std::string machine() {
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        // The first processor's entry stands for all; the 2 skips the colon and the space after
        // it. Without such a line the text stays "unknown CPU".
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

std::string loadAverage() {
    double load[3] = {};
    // getloadavg returns how many averages it got, or -1, so anything but 3 leaves the array
    // incomplete.
    if (getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// How late this machine wakes a thread from a sleep to a deadline without
// timer slack: the median of 50 sleeps of 10 ms, in microseconds.  It is
// the part of every pause and of every turn of the line that no client can
// take back, and it changes with what else the machine runs.
std::string wakeUpLateness() {
    // Held until the function returns, so that it covers all 50 sleeps.
    const WithoutTimerSlack exactSleeps;
    std::vector<double> late;
    for (int i = 0; i < 50; ++i) {
        const timespec deadline = deadlineAfter(0.01);
        sleepUntil(deadline);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Seconds and nanoseconds are subtracted apart and then added, which is right across a
        // full second too: a deadline of 7 s 999900000 ns and a wake-up at 8 s 50000 ns give 1 -
        // 0.99985 = 0.00015 s, or 150 us.
        late.push_back(static_cast<double>(now.tv_sec - deadline.tv_sec) +
                       static_cast<double>(now.tv_nsec - deadline.tv_nsec) * 1e-9);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.0f us", quantile(late, 0.5) * 1e6);
    return text;
}

std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds * 1e3);
    return text;
}

std::string microseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", seconds * 1e6);
    return text;
}

// A median of 50.2 ms over a floor of 50 ms reads 1.0040. The floor test also keeps a case without
// a floor from dividing by zero.
std::string ratioText(const Figures &f, double floor) {
    if (!f.measured || floor <= 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", f.median / floor);
    return text;
}

std::string cpuText(const Figures &f) { return f.measured ? microseconds(f.cpu) : "-"; }

// Compares the median CPU times of the two clients; without a pyserial time above zero there is
// nothing to divide by.
std::string shareText(const Result &r) {
    if (!r.pyserial.measured || r.pyserial.cpu <= 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", r.driver.cpu / r.pyserial.cpu);
    return text;
}

std::string floorParts(const Result &r) {
    char text[64];
    // A case with no bytes on the line has a floor made of its pause alone.
    if (r.lineBytes == 0) {
        std::snprintf(text, sizeof text, "%.2f s pause", r.pauses);
    } else {
        std::snprintf(text, sizeof text, "%zu bytes + %.2f s", r.lineBytes, r.pauses);
    }
    return r.floor > 0.0 ? text : "-";
}

// One column of both tables. The sign of the width also sets the alignment in Markdown, where its
// size has no effect.
struct Column {
    const char *heading;    // in Markdown
    const char *shortName;  // on the terminal
    int width;              // on the terminal; negative: left-aligned
    std::function<std::string(const Result &)> cell;
};

// Built on the first call and kept, so the reference stays valid. The order here is the order of
// the columns in both tables.
const std::vector<Column> &columns() {
    static const std::vector<Column> all = {
        {"link", "link", -12, [](const Result &r) { return r.link; }},
        {"call", "call", -27, [](const Result &r) { return r.call; }},
        {"median (ms)", "median", 8, [](const Result &r) { return milliseconds(r.driver.median); }},
        {"p90 (ms)", "p90", 8, [](const Result &r) { return milliseconds(r.driver.p90); }},
        {"floor (ms)", "floor", 8,
         [](const Result &r) { return r.floor > 0.0 ? milliseconds(r.floor) : "-"; }},
        {"ratio", "ratio", 7, [](const Result &r) { return ratioText(r.driver, r.floor); }},
        {"CPU (us)", "CPU us", 7, [](const Result &r) { return cpuText(r.driver); }},
        {"plain C ratio", "C ratio", 7, [](const Result &r) { return ratioText(r.plain, r.floor); }},
        {"plain C CPU (us)", "C CPU", 6, [](const Result &r) { return cpuText(r.plain); }},
        {"pyserial ratio", "py ratio", 8,
         [](const Result &r) { return ratioText(r.pyserial, r.floor); }},
        {"pyserial CPU (us)", "py CPU", 6, [](const Result &r) { return cpuText(r.pyserial); }},
        {"CPU / pyserial", "CPU/py", 6, shareText},
        {"floor from", "floor from", -18, floorParts},
    };
    return all;
}

void printRow(const std::function<std::string(const Column &)> &text) {
    bool first = true;
    for (const Column &column : columns()) {
        // A negative width makes printf left-align: -12 pads "gpib" with 8 spaces on the right.
        // Text longer than its column is not cut, but pushes the rest of the row along.
        std::printf(first ? "%*s" : " %*s", column.width, text(column).c_str());
        first = false;
    }
    std::printf("\n");
}

const char *simulatorMode(const Options &options) { return options.busySimulator ? "busy-waiting" : "sleeping"; }

void printTable(const std::vector<Result> &results, const Options &options, const std::string &stateBefore,
                const std::string &stateAfter) {
    std::printf("\nPer call, median of %d calls each; ratio = median / floor, goal <= %.3f over "
                "GPIB, <= %.3f over RS-232;\nCPU of the calling thread, goal <= 1/3 of the "
                "pyserial client's\n",
                options.repetitions, kGpibRatioGoal, kSerialRatioGoal);
    printRow([](const Column &column) { return std::string(column.shortName); });
    std::printf("%s\n", std::string(150, '-').c_str());
    int aboveFloor = 0, aboveCpu = 0;
    for (const Result &r : results) {
        // Compares the unrounded ratio, so 1.00404 counts as above a goal of 1.004 although the
        // table shows 1.0040. Cases without a floor are not counted.
        if (r.floor > 0.0 && r.driver.median / r.floor > r.goal) ++aboveFloor;
        if (r.pyserial.measured && r.pyserial.cpu > 0.0 && r.driver.cpu / r.pyserial.cpu > kCpuShareGoal) ++aboveCpu;
        printRow([&r](const Column &column) { return column.cell(r); });
    }
    std::printf("\n%d of the ratios above their goal, %d of the CPU shares above 1/3.\n"
                "Machine: %s; before: %s; after: %s; simulator %s.\n",
                aboveFloor, aboveCpu, machine().c_str(), stateBefore.c_str(), stateAfter.c_str(),
                simulatorMode(options));
}

void writeMarkdown(const std::vector<Result> &results, const Options &options, const std::string &stateBefore,
                   const std::string &stateAfter) {
    std::FILE *out = std::fopen(options.markdown.c_str(), "w");
    // The terminal table is already out by now; the failure still makes the program exit with 1.
    if (out == nullptr) return failure("cannot write " + options.markdown);
    std::string header = "|", rule = "|";
    for (const Column &column : columns()) {
        header += std::string(" ") + column.heading + " |";
        // In Markdown "---:" aligns a column to the right and "---" leaves it at the default, as
        // the sign of the width asks.
        rule += column.width < 0 ? "---|" : "---:|";
    }
    std::fprintf(out, "%s\n%s\n", header.c_str(), rule.c_str());
    for (const Result &r : results) {
        std::string line = "|";
        for (const Column &column : columns()) {
            const std::string cell = column.cell(r);
            // The call is set as code in backticks. The column is found by its heading, so a new
            // heading in columns() has to be changed here as well.
            line += " " + (std::strcmp(column.heading, "call") == 0 ? "`" + cell + "`" : cell) + " |";
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    // There cannot be more turns than repetitions, hence the smaller of the two: 25 repetitions in
    // 4 phases are told as 4 turns, 3 repetitions as 3.
    std::fprintf(out,
                 "\n%d calls per case and client after %d untimed (over RS-232 in %d turns, "
                 "each after %d untimed); simulator %s; machine: %s; before: %s; after: %s "
                 "(wake-up: median lateness of a 10 ms sleep to a deadline without timer "
                 "slack).\n",
                 options.repetitions, options.warmup, std::min(options.phases, options.repetitions),
                 options.warmup, simulatorMode(options), machine().c_str(), stateBefore.c_str(),
                 stateAfter.c_str());
    std::fclose(out);
}

}  // namespace

// The state of the machine when a run starts or ends.
std::string machineState() {
    // Takes at least half a second, since the lateness comes from 50 sleeps of 10 ms; keep it out
    // of anything that is being timed.
    return "load average " + loadAverage() + ", wake-up " + wakeUpLateness() + " late";
}

void report(const std::vector<Result> &results, const Options &options, const std::string &stateBefore) {
    // Taken before any output and only once, so that both tables give the same closing state.
    const std::string stateAfter = machineState();
    printTable(results, options, stateBefore, stateAfter);
    if (!options.markdown.empty()) writeMarkdown(results, options, stateBefore, stateAfter);
}

}  // namespace kt5241::bench::wall
