// Invariant checks of the fuzz targets: a failed check prints what failed
// and aborts, which libFuzzer reports as a crash with the input saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kt5241.h"

// A call, not a branch, at the check: the targets' own logic is what their
// complexity should show.
#define FUZZ_CHECK(condition) kt5241::fuzz::check((condition), #condition, __FILE__, __LINE__)

namespace kt5241::fuzz {

[[noreturn]] inline void check_failed(const char *what, const char *file, int line) {
    std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

inline void check(bool holds, const char *what, const char *file, int line) {
    if (!holds) check_failed(what, file, line);
}

// A status code the public header names: 0, an argument test (-1 to -7), a
// driver or instrument code, or an error of the serial port service.
inline bool is_known_status(int status) {
    if (status >= -7 && status <= 0) return true;
#define KT5241_FUZZ_CASE_(name, value, text) \
    if (status == (value)) return true;
    kt5241_STATUS_CODES(KT5241_FUZZ_CASE_) kt5241_PORT_ERRORS(KT5241_FUZZ_CASE_)
#undef KT5241_FUZZ_CASE_
    return false;
}

// True when `status` is one of the `count` codes of `allowed`.
template <size_t N>
bool is_one_of(int status, const int (&allowed)[N]) {
    for (const int code : allowed) {
        if (status == code) return true;
    }
    return false;
}

// True when `buffer` holds a zero within its first `size` bytes.
inline bool zero_within(const char *buffer, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (buffer[i] == '\0') return true;
    }
    return false;
}

// True when all `size` bytes of `buffer` still hold `fill`.
inline bool untouched(const char *buffer, size_t size, unsigned char fill) {
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(buffer[i]) != fill) return false;
    }
    return true;
}

// Option bytes from the front of an input; missing ones read as 0.
class InputReader {
public:
    InputReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t take() { return pos_ < size_ ? data_[pos_++] : 0; }
    // The next `count` bytes (fewer at the end); advances past them.
    const uint8_t *take_span(size_t &count) {
        if (count > size_ - pos_) count = size_ - pos_;
        const uint8_t *span = data_ + pos_;
        pos_ += count;
        return span;
    }
    const uint8_t *rest() const { return data_ + pos_; }
    size_t rest_size() const { return size_ - pos_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace kt5241::fuzz
