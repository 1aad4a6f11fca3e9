#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

#include <cmath>

#include "core/platform_services.h"

namespace kt5241 {

namespace {
pthread_mutex_t driverMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
pthread_mutex_t registryMutex = PTHREAD_MUTEX_INITIALIZER;

constexpr long kNanosecondsPerSecond = 1000000000L;
// Longer pauses are this one, some 31 years; the deadline cannot overflow.
constexpr double kLongestPauseSeconds = 1e9;

bool before(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
}  // namespace

// The pause ends at an absolute deadline on the monotonic clock, so neither
// a signal nor a late wake-up of an earlier sleep makes it longer or
// shorter than asked.  The thread's timer slack (50 us by default) would let
// the kernel end it that much later; it is cut to the least for the pause
// and given back afterwards.
void platform_delay(double seconds) {
    if (!(seconds > 0.0)) return;
    if (seconds > kLongestPauseSeconds) seconds = kLongestPauseSeconds;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const time_t whole = static_cast<time_t>(seconds);
    // Rounded up, so that the pause is never shorter.
    const long fraction =
        static_cast<long>(std::ceil((seconds - static_cast<double>(whole)) * 1e9));
    deadline.tv_sec += whole;
    deadline.tv_nsec += fraction;
    while (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosecondsPerSecond;
    }

    const int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    const bool cutSlack = slack > 1 && prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    for (timespec now = {}; clock_gettime(CLOCK_MONOTONIC, &now) == 0 && before(now, deadline);) {
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    }
    if (cutSlack) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0UL, 0UL, 0UL);
}

void driver_lock_acquire() { pthread_mutex_lock(&driverMutex); }
void driver_lock_release() { pthread_mutex_unlock(&driverMutex); }
void registry_lock_acquire() { pthread_mutex_lock(&registryMutex); }
void registry_lock_release() { pthread_mutex_unlock(&registryMutex); }

}  // namespace kt5241
