/*
 * Turns a relative pause into an absolute monotonic deadline and sleeps to it; a scope object cuts
 * the calling thread's timer slack to 1 ns and later restores the earlier value.
 */
#include "support/exact_sleep.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cmath>

namespace kt5241::bench::wall {

timespec deadlineAfter(double seconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long ns = static_cast<long>(std::ceil(seconds * 1e9));
    deadline.tv_sec += ns / 1000000000L;
    deadline.tv_nsec += ns % 1000000000L;
    // Both parts are below one second, so one carry suffices: 995000000 + 10000000 ns becomes one
    // second more and 5000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

void sleepUntil(const timespec &deadline) {
    // An interrupted sleep resumes towards the same deadline, so signals do not lengthen it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

WithoutTimerSlack::WithoutTimerSlack() : slack_(prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL)) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

WithoutTimerSlack::~WithoutTimerSlack() {
    if (slack_ > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack_), 0UL, 0UL, 0UL);
}

}  // namespace kt5241::bench::wall
