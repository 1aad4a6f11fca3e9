// The harness of the wall-time benchmark (bench/sim/): the options, the
// cases a link measures, and the timing of their calls.  Every call must
// succeed and the instrument must execute exactly the messages the floor
// counts; a failure is reported and makes the program exit with 1, a time
// never does.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kt5241::bench::wall {

constexpr double kGpibReadPause = 0.05;
constexpr double kSelectReplyPause = 0.01;
constexpr double kGpibRatioGoal = 1.004;
constexpr double kSerialRatioGoal = 1.008;
// The driver's CPU per call against the pyserial client's.
constexpr double kCpuShareGoal = 1.0 / 3.0;
// The serial instrument's addresses.
constexpr int kGroup = 1;
constexpr int kUser = 2;

struct Options {
    int repetitions = 25;
    int warmup = 2;
    std::string links = "gpib,serial9600,serial19200";
    std::string markdown;  // a file for the table in Markdown, or empty
    // The interpreter of the pyserial client; empty: no pyserial client.
    std::string python = "/usr/bin/python3";
    std::string pyserialScript;  // the client's path
    bool plainClient = true;
    // Over RS-232 the driver and the clients take turns, each for a share
    // of the repetitions, so that a busy moment of the machine falls on all.
    int phases = 4;
    // The simulator's thread never sleeps (see SerialOptions::busyWait).
    bool busySimulator = true;
};

// Calls of every case: untimed first, then timed.
struct Rounds {
    int warmup = 0;
    int timed = 0;
};

// Wall and CPU time of each timed call.
struct Samples {
    std::vector<double> wall, cpu;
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
    // The same exchange for the clients: "send" (a select) or "query" (a
    // select and a poll) of `message`; empty where they have none.
    std::string exchange;
    std::string message;
    Samples driver = {}, plain = {}, pyserial = {};
};

// Reports a failure; the program then exits with 1.
void failure(const std::string &what);
bool failed();

// Wall and CPU time (of the calling thread) of one call.
void timeCall(const std::function<int()> &run, int &status, double &wall, double &cpu);

// Runs every case round-robin (warm-up calls first, not timed), so that a
// slow moment of the machine spreads over all of them; after each call the
// instrument must have executed the case's messages.
void measure(const std::string &link, std::vector<Case> &cases, const Rounds &rounds,
             const std::function<void()> &clearLog, const std::function<std::size_t()> &logSize);

}  // namespace kt5241::bench::wall
