/*
 * These helpers share driverStatus and write it only on failure, so a caller clears it first;
 * fail() returns the code itself, the range checks -1.
 */
#include "core/status.h"

#include "core/driver_state.h"

namespace kt5241 {

int fail(int code) {
    driver.driverStatus = code;
    return code;
}

int check_int_range(int32_t value, int32_t low, int32_t high, int code) {
    if (value >= low && value <= high) return 0;
    driver.driverStatus = code;
    return -1;
}

int check_real_range(double value, double low, double high, int code) {
    if (value >= low && value <= high) return 0;  // false for NaN
    driver.driverStatus = code;
    return -1;
}

}  // namespace kt5241
