/*
 * Times the calls of the cases and checks each one as it goes. measure() runs the rounds through
 * timeCall() and stores the times in the cases' driver samples; whatever goes wrong passes through
 * failure(), which sets the flag that failed() reads and nothing here clears.
 */
#include "support/wall_harness.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace kt5241::bench::wall {
namespace {

bool anyFailure = false;

// Time this thread spends asleep, or that other threads use, does not count.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

void failure(const std::string &what) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    anyFailure = true;
}

bool failed() { return anyFailure; }

void timeCall(const std::function<int()> &run, int &status, double &wall, double &cpu) {
    const double cpuStart = threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    status = run();
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = threadCpuSeconds() - cpuStart;
}

void measure(const std::string &link, std::vector<Case> &cases, const Rounds &rounds,
             const std::function<void()> &clearLog, const std::function<std::size_t()> &logSize) {
    for (int round = 0; round < rounds.warmup + rounds.timed; ++round) {
        for (Case &c : cases) {
            // Emptied before each call, so that logSize() below counts this call's messages alone.
            clearLog();
            int status = 0;
            double seconds = 0.0, cpu = 0.0;
            timeCall(c.run, status, seconds, cpu);
            // The first failure ends the whole measurement; samples already stored stay in the
            // cases.
            if (status != 0) return failure(link + " " + c.call + ": status " + std::to_string(status));
            const std::size_t executed = logSize();
            if (executed != c.messagesPerCall) {
                return failure(link + " " + c.call + ": the instrument executed " + std::to_string(executed) +
                               " messages, not " + std::to_string(c.messagesPerCall));
            }
            // Warm-up calls are checked like the others, but leave no sample.
            if (round >= rounds.warmup) {
                c.driver.wall.push_back(seconds);
                c.driver.cpu.push_back(cpu);
            }
        }
    }
}

}  // namespace kt5241::bench::wall
