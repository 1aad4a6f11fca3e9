#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "core/platform_services.h"

namespace kt5241 {

namespace {
pthread_mutex_t driverMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
pthread_mutex_t registryMutex = PTHREAD_MUTEX_INITIALIZER;

double seconds_since(const timespec &start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
}
}  // namespace

void platform_delay(double seconds) {
    if (!(seconds > 0.0)) return;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // nanosleep may return early on a signal; sleep again for the rest.
    for (double left = seconds; left > 0.0; left = seconds - seconds_since(start)) {
        timespec pause{};
        pause.tv_sec = static_cast<time_t>(left);
        pause.tv_nsec = static_cast<long>((left - static_cast<double>(pause.tv_sec)) * 1e9) + 1;
        if (pause.tv_nsec >= 1000000000L) {
            pause.tv_sec += 1;
            pause.tv_nsec -= 1000000000L;
        }
        nanosleep(&pause, nullptr);
    }
}

void driver_lock_acquire() { pthread_mutex_lock(&driverMutex); }
void driver_lock_release() { pthread_mutex_unlock(&driverMutex); }
void registry_lock_acquire() { pthread_mutex_lock(&registryMutex); }
void registry_lock_release() { pthread_mutex_unlock(&registryMutex); }

}  // namespace kt5241
