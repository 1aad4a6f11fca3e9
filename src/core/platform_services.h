// Services of the operating system that the driver core needs: the pause
// and the locks.  One posix and one win32 implementation, chosen by CMake.
#pragma once

namespace kt5241 {

// Pauses the caller for at least `seconds`.
void platform_delay(double seconds);

// The driver-wide lock; recursive, because exported functions call each
// other.  Held for the whole of every exported call.
void driver_lock_acquire();
void driver_lock_release();

// The lock of the GPIB descriptor registry.
void registry_lock_acquire();
void registry_lock_release();

class DriverLock {
public:
    DriverLock() { driver_lock_acquire(); }
    ~DriverLock() { driver_lock_release(); }
    DriverLock(const DriverLock &) = delete;
    DriverLock &operator=(const DriverLock &) = delete;
};

class RegistryLock {
public:
    RegistryLock() { registry_lock_acquire(); }
    ~RegistryLock() { registry_lock_release(); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
};

}  // namespace kt5241
