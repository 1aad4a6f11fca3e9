#include <windows.h>

#include <atomic>

#include "core/platform_services.h"

namespace kt5241 {

namespace {
// Slim reader/writer locks need no initialisation call, so nothing runs
// when the library is loaded.  The driver lock is made recursive by hand.
SRWLOCK driverLock = SRWLOCK_INIT;
std::atomic<DWORD> driverLockOwner{0};
int driverLockDepth = 0;
SRWLOCK registryLock = SRWLOCK_INIT;

double seconds_between(LARGE_INTEGER start, LARGE_INTEGER end, LARGE_INTEGER frequency) {
    return static_cast<double>(end.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}
}  // namespace

void platform_delay(double seconds) {
    if (!(seconds > 0.0)) return;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    // Sleep may wake a little early; sleep again until the time has passed.
    for (;;) {
        QueryPerformanceCounter(&now);
        const double left = seconds - seconds_between(start, now, frequency);
        if (left <= 0.0) return;
        const DWORD ms = static_cast<DWORD>(left * 1000.0);
        Sleep(ms > 0 ? ms : 1);
    }
}

void driver_lock_acquire() {
    const DWORD me = GetCurrentThreadId();
    if (driverLockOwner.load() == me) {
        ++driverLockDepth;
        return;
    }
    AcquireSRWLockExclusive(&driverLock);
    driverLockOwner.store(me);
    driverLockDepth = 1;
}

void driver_lock_release() {
    if (--driverLockDepth == 0) {
        driverLockOwner.store(0);
        ReleaseSRWLockExclusive(&driverLock);
    }
}

void registry_lock_acquire() { AcquireSRWLockExclusive(&registryLock); }
void registry_lock_release() { ReleaseSRWLockExclusive(&registryLock); }

}  // namespace kt5241
