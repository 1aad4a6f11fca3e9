// Argument range checks shared by every exported function.
#pragma once

#include <cstdint>

namespace kt5241 {

// 0 when low <= value <= high; otherwise records `code` in driverStatus and
// returns -1.
int check_int_range(int32_t value, int32_t low, int32_t high, int code);

// The same for doubles, compared exactly as passed.  A value that is not a
// number fails, and so does an infinite one against finite bounds.
int check_real_range(double value, double low, double high, int code);

// Records `code` in driverStatus and returns it.
int fail(int code);

}  // namespace kt5241
