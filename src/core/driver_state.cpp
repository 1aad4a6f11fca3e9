#include "core/driver_state.h"

namespace kt5241 {

// Constant-initialised: loading the library runs no driver code.
DriverState driver;

void reset_driver_state() {
    const Platform platform = driver.platform;
    driver = DriverState{};
    driver.platform = platform;
}

}  // namespace kt5241
