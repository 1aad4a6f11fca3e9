#include <windows.h>

#include <atomic>
#include <cmath>

#include "core/platform_services.h"

namespace kt5241 {

namespace {
// Slim reader/writer locks need no initialisation call, so nothing runs
// when the library is loaded.  The driver lock is made recursive by hand.
SRWLOCK driverLock = SRWLOCK_INIT;
std::atomic<DWORD> driverLockOwner{0};
int driverLockDepth = 0;
SRWLOCK registryLock = SRWLOCK_INIT;

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803 and later), which
// the MinGW headers may not name.
constexpr DWORD kHighResolutionTimer = 0x00000002;
// Longer pauses are this one, some 31 years; the deadline cannot overflow.
constexpr double kLongestPauseSeconds = 1e9;
// The longest single wait; a longer pause is waited out in several.
constexpr double kLongestWaitSeconds = 86400.0;

LONGLONG counter_now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}
}  // namespace

// The pause ends at a deadline on the performance counter, the monotonic
// clock, so that a wait that ends early is simply waited again for the
// rest.  It waits on a high-resolution waitable timer where Windows has one,
// which ends within a fraction of a millisecond of its due time; else on an
// ordinary one, or Sleep, to the next tick of the system timer.
void platform_delay(double seconds) {
    if (!(seconds > 0.0)) return;
    if (seconds > kLongestPauseSeconds) seconds = kLongestPauseSeconds;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double perSecond = static_cast<double>(frequency.QuadPart);
    // Rounded up, so that the pause is never shorter.
    const LONGLONG deadline =
        counter_now() + static_cast<LONGLONG>(std::ceil(seconds * perSecond));

    HANDLE timer =
        CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    for (LONGLONG now = counter_now(); now < deadline; now = counter_now()) {
        double left = static_cast<double>(deadline - now) / perSecond;
        if (left > kLongestWaitSeconds) left = kLongestWaitSeconds;
        const DWORD ms = static_cast<DWORD>(std::ceil(left * 1e3));
        // Relative, in 100 ns units: on the interrupt time, which
        // adjustments of the system clock do not move.
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(std::ceil(left * 1e7));
        if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(timer, ms + 1);
        } else {
            Sleep(ms);
        }
    }
    if (timer != nullptr) CloseHandle(timer);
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
