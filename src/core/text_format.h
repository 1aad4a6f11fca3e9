// The text rules of the driver: messages with fixed-point numbers, and
// reading a number at the start of an instrument's answer.  Independent of
// the C locale, so a host program's setlocale() cannot change a message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt5241 {

// Fractional digits of every fixed-point number ("%f").
constexpr int kFixedPointDigits = 6;

// Builds a zero-terminated text in a fixed buffer.  Text that does not fit
// is not written, and the builder remembers the overflow.
class TextBuilder {
public:
    TextBuilder(char *buffer, size_t capacity);

    TextBuilder &text(const char *s);
    TextBuilder &fixed_point(double value);
    TextBuilder &byte(int value);
    TextBuilder &hex_digit(int value);  // 0 to 15, upper case

    bool overflowed() const { return overflow_; }
    size_t length() const { return length_; }

private:
    bool reserve(size_t n);
    char *buffer_;
    size_t capacity_;  // including the terminating zero
    size_t length_ = 0;
    bool overflow_ = false;
};

// Writes the fixed-point text of `value` into `out` (no terminator) and
// returns its length, or 0 when it needs more than `capacity` characters.
size_t format_fixed_point(double value, char *out, size_t capacity);

// Reads an optionally signed decimal integer at the start of `answer`
// (leading blanks skipped).  True when one was read (the count of values
// read is 1); false for none, or for one outside the range of int32_t.
bool scan_integer(const char *answer, int32_t &value);

// Reads a real number in one of the SCPI forms NR1, NR2 or NR3 at the start
// of `answer` (leading blanks skipped).  False when none was read.
bool scan_real(const char *answer, double &value);

}  // namespace kt5241
