// The checks of the programs run under Wine: each check prints one line,
// "ok" or "FAIL" and what it checked; the last line counts them, and the
// exit status is 0 only when some passed and none failed.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace check_lines {

inline int passed = 0;
inline int failed = 0;

inline bool check(bool ok, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", text);
    ++(ok ? passed : failed);
    return ok;
}

// The count line and the exit status of the program.
inline int summary(const char *what) {
    std::printf("%s: %d passed, %d failed\n", what, passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace check_lines
