// Reading a number at the start of an answer: scan_integer and scan_real on
// any text, compared with the C library's strtoll and strtod applied to the
// span that the rules of an answer's number select (blanks and tabs
// skipped; an optional sign and decimal digits; for a real also a fraction
// and an exponent: the SCPI forms NR1, NR2 and NR3).
//
// Input: the answer text (up to its first NUL; a zero is put after it).
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/text_format.h"
#include "support/fuzz_check.h"

using namespace kt5241;

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The integer at the start of `text`, by the rule; false when there is none
// or it lies outside int32_t.
bool reference_integer(const char *text, int32_t &value) {
    const char *p = skip_blanks(text);
    const char *start = p;
    if (*p == '+' || *p == '-') ++p;
    const char *digits = p;
    while (digit(*p)) ++p;
    if (p == digits) return false;
    const std::string span(start, p);
    errno = 0;
    const long long parsed = std::strtoll(span.c_str(), nullptr, 10);
    if (errno == ERANGE || parsed < std::numeric_limits<int32_t>::min() ||
        parsed > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

// The span of the real number at the start of `text`; empty when none.
std::string real_span(const char *text) {
    const char *p = skip_blanks(text);
    const char *start = p;
    if (*p == '+' || *p == '-') ++p;
    size_t digits = 0;
    while (digit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (digit(*p)) ++p, ++digits;
    }
    if (digits == 0) return std::string();
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (digit(*q)) {
            while (digit(*q)) ++q;
            p = q;
        }
    }
    return std::string(start, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Exactly the text and its zero: a read beyond is a sanitizer report.
    char *text = new char[size + 1];
    if (size > 0) std::memcpy(text, data, size);
    text[size] = '\0';

    int32_t integer = 12345;
    int32_t expectedInteger = 0;
    const bool gotInteger = scan_integer(text, integer);
    const bool expectInteger = reference_integer(text, expectedInteger);
    FUZZ_CHECK(gotInteger == expectInteger);
    if (gotInteger) {
        FUZZ_CHECK(integer == expectedInteger);
    } else {
        FUZZ_CHECK(integer == 12345);  // untouched when nothing is read
    }

    double real = 0.5;
    const bool gotReal = scan_real(text, real);
    const std::string span = real_span(text);
    if (span.empty()) {
        FUZZ_CHECK(!gotReal);
    } else {
        errno = 0;
        const double expected = std::strtod(span.c_str(), nullptr);
        if (errno != ERANGE) {
            // An ordinary number: read, to the same nearest double.
            FUZZ_CHECK(gotReal);
            FUZZ_CHECK(real == expected);
        } else if (std::isinf(expected)) {
            FUZZ_CHECK(!gotReal);  // too large for a double: no number
        }
        // Underflow (subnormal or zero) may be read or refused.
    }
    if (gotReal) {
        FUZZ_CHECK(std::isfinite(real));
    } else {
        FUZZ_CHECK(real == 0.5);
    }

    delete[] text;
    return 0;
}
