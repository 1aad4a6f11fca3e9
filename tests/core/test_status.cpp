// Range checks: bounds included, NaN and infinities refused, the code
// recorded only on failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/driver_state.h"
#include "core/status.h"

namespace kt5241 {
namespace {

// `expected` is the return value, 0 or -1, not the code that ends up in driverStatus.
struct IntCase {
    int32_t value, low, high;
    int expected;
};

TEST(CheckIntRange, BoundsAreIncludedAndSigned) {
    // The case -5 in -5..5 shows the comparison is signed: taken as unsigned, -5 would be far
    // above the upper bound and be refused.
    const IntCase cases[] = {
        {1, 1, 10, 0},      {10, 1, 10, 0},   {0, 1, 10, -1},          {11, 1, 10, -1},
        {-1, 0, 30, -1},    {-5, -5, 5, 0},   {INT32_MIN, 0, 30, -1},  {INT32_MAX, 1200, 19200, -1},
        {1199, 1200, 19200, -1}, {19200, 1200, 19200, 0},
    };
    for (const IntCase &c : cases) {
        driver.driverStatus = 0;
        EXPECT_EQ(check_int_range(c.value, c.low, c.high, -3), c.expected) << c.value;
        EXPECT_EQ(driver.driverStatus, c.expected == 0 ? 0 : -3) << c.value;
    }
}

TEST(CheckRealRange, ComparesTheDoublesExactlyAsPassed) {
    // Widened, 0.1f is about 0.1000000015, slightly above the double 0.1. A check that narrowed
    // its arguments to float would find the two equal and accept 0.1.
    const double tenth_f = static_cast<double>(0.1f);
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value, low, high;
        int expected;
    } cases[] = {
        {tenth_f, tenth_f, 200.0, 0},
        {0.1, tenth_f, 200.0, -1},  // the double 0.1 lies below the widened float
        {200.0, tenth_f, 200.0, 0},
        {std::nextafter(200.0, 300.0), tenth_f, 200.0, -1},
        {0.0, 0.0, 72000.0, 0},
        {-0.001, 0.0, 72000.0, -1},
        {std::nan(""), 0.0, 72000.0, -1},
        {inf, 0.0, 72000.0, -1},
        {-inf, 0.0, 72000.0, -1},
    };
    for (const auto &c : cases) {
        // Starting from 7 instead of 0 shows that a passing check leaves the status alone; one
        // that cleared it would go unnoticed with 0.
        driver.driverStatus = 7;
        EXPECT_EQ(check_real_range(c.value, c.low, c.high, -4), c.expected) << c.value;
        EXPECT_EQ(driver.driverStatus, c.expected == 0 ? 7 : -4) << c.value;
    }
}

}  // namespace
}  // namespace kt5241
