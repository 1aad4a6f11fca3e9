// A human-readable trace of what crosses a simulated link, with time stamps.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace kt5241::sim {

// Bytes as text: printable ASCII as is, the protocol's control characters by
// name (<EOT>, <STX>, <ETX>, <ENQ>, <ACK>, <NAK>, <LF>, <CR>, <NUL>), every
// other byte as two hex digits in angle brackets (<DF>).
std::string describeBytes(std::string_view bytes);

class Trace {
public:
    Trace();
    ~Trace();
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    // "off" (or empty), "stderr", "stdout" or a file path (appended to).
    // Returns false when the file cannot be opened; the trace is then off.
    bool open(const std::string &target);
    void close();
    bool enabled() const;
    const std::string &target() const { return target_; }

    // One line: seconds since the trace was opened, a tag, the text.
    void line(std::string_view tag, std::string_view text);
    void bytes(std::string_view tag, std::string_view data) {
        if (enabled()) line(tag, describeBytes(data));
    }

private:
    mutable std::mutex mutex_;
    std::FILE *file_ = nullptr;
    bool ownsFile_ = false;
    std::string target_ = "off";
    std::chrono::steady_clock::time_point start_;
};

}  // namespace kt5241::sim
