/*
 * Builds messages piece by piece in a caller's buffer and reads numbers back from answer text,
 * converting with to_chars and from_chars. The append methods return the builder for chaining, not
 * an error, so overflowed() tells after the last piece whether all of it fitted. The scanners mark
 * out the span of a number by hand, convert exactly that span, ignore what follows it and set
 * their output only on success.
 */
#include "core/text_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kt5241 {

TextBuilder::TextBuilder(char *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {
    if (capacity_ > 0) buffer_[0] = '\0';
}

bool TextBuilder::reserve(size_t n) {
    // The capacity test comes first because with capacity 0 the subtraction would wrap. Capacity 8
    // and length 5 leave room for 2 characters and the zero. Once set, overflow_ refuses shorter
    // pieces too, so the text never has a gap.
    if (overflow_ || capacity_ == 0 || n > capacity_ - 1 - length_) {
        overflow_ = true;
        return false;
    }
    return true;
}

TextBuilder &TextBuilder::text(const char *s) {
    const size_t n = std::strlen(s);
    if (reserve(n)) {
        std::memcpy(buffer_ + length_, s, n);
        length_ += n;
        buffer_[length_] = '\0';
    }
    return *this;
}

TextBuilder &TextBuilder::fixed_point(double value) {
    if (overflow_ || capacity_ == 0) {
        overflow_ = true;
        return *this;
    }
    const size_t n = format_fixed_point(value, buffer_ + length_, capacity_ - 1 - length_);
    if (n == 0) {
        overflow_ = true;
        // A failed conversion may have overwritten the terminator, so the earlier text is ended
        // again.
        buffer_[length_] = '\0';
    } else {
        length_ += n;
        buffer_[length_] = '\0';
    }
    return *this;
}

TextBuilder &TextBuilder::byte(int value) {
    if (reserve(1)) {
        buffer_[length_++] = static_cast<char>(value);
        buffer_[length_] = '\0';
    }
    return *this;
}

TextBuilder &TextBuilder::hex_digit(int value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return byte(kDigits[value & 0x0F]);
}

size_t format_fixed_point(double value, char *out, size_t capacity) {
    const auto result =
        std::to_chars(out, out + capacity, value, std::chars_format::fixed, kFixedPointDigits);
    if (result.ec != std::errc()) return 0;
    return static_cast<size_t>(result.ptr - out);
}

namespace {

const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool scan_integer(const char *answer, int32_t &value) {
    const char *p = skip_blanks(answer);
    if (*p == '+' && is_digit(p[1])) ++p;  // from_chars takes no plus sign
    const char *end = p + (*p == '-' ? 1 : 0);
    while (is_digit(*end)) ++end;
    int32_t parsed = 0;
    const auto result = std::from_chars(p, end, parsed, 10);
    // A lone sign or no digit fails here, as does 2147483648; "12.5" gives 12.
    if (result.ec != std::errc() || result.ptr != end) return false;
    value = parsed;
    return true;
}

bool scan_real(const char *answer, double &value) {
    const char *p = skip_blanks(answer);
    const char *start = p;
    if (*p == '+' || *p == '-') ++p;
    const char *digits = p;
    while (is_digit(*p)) ++p;
    // Digits on both sides of the point count together, so "5." and ".5" pass but "." fails.
    size_t count = static_cast<size_t>(p - digits);
    if (*p == '.') {
        const char *fraction = ++p;
        while (is_digit(*p)) ++p;
        count += static_cast<size_t>(p - fraction);
    }
    if (count == 0) return false;
    if (*p == 'e' || *p == 'E') {
        const char *exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        // An exponent mark without digits stays outside the span: "1.5E+" reads as 1.5.
        if (is_digit(*exponent)) {
            p = exponent;
            while (is_digit(*p)) ++p;
        }
    }
    // The span is now a decimal number; from_chars reads it without a plus.
    if (*start == '+') ++start;
    double parsed = 0.0;
    const auto result = std::from_chars(start, p, parsed, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != p || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

}  // namespace kt5241
