/*
 * Writes time-stamped lines to a C stream and turns raw bytes into printable text for them. A
 * trace points at stderr, stdout, an appended file or nothing, and can be switched between these
 * while running. One mutex covers the switch and each line, so lines from several threads do not
 * mix.
 */
#include "common/trace.h"

namespace kt5241::sim {

std::string describeBytes(std::string_view bytes) {
    // Indexed by byte value; a nullptr entry falls through to the hex form.
    static const char *const names[32] = {"NUL", nullptr, "STX", "ETX", "EOT", "ENQ", "ACK", nullptr,
                                          nullptr, nullptr, "LF", nullptr, nullptr, "CR", nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, "NAK", nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::string out;
    for (char c : bytes) {
        // Where char is signed, 0xDF would be negative, pass the test below and index before the
        // table.
        auto b = static_cast<unsigned char>(c);
        if (b < 32 && names[b]) {
            out += '<';
            out += names[b];
            out += '>';
        } else if (b < 32 || b >= 127 || b == '<' || b == '>') {
            // Literal angle brackets become <3C> and <3E>, so they cannot be taken for a named
            // byte.
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

Trace::Trace() : start_(std::chrono::steady_clock::now()) {}

Trace::~Trace() { close(); }

bool Trace::open(const std::string &target) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a file opened here is closed; stderr and stdout belong to the process. The state then
    // goes to "off" first, so a failed fopen leaves the trace off.
    if (ownsFile_ && file_) std::fclose(file_);
    file_ = nullptr;
    ownsFile_ = false;
    target_ = "off";
    start_ = std::chrono::steady_clock::now();
    if (target.empty() || target == "off") return true;
    if (target == "stderr") {
        file_ = stderr;
    } else if (target == "stdout") {
        file_ = stdout;
    } else {
        file_ = std::fopen(target.c_str(), "a");
        if (!file_) return false;
        ownsFile_ = true;
    }
    target_ = target;
    return true;
}

void Trace::close() { open("off"); }

bool Trace::enabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ != nullptr;
}

void Trace::line(std::string_view tag, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The views need not end in NUL, hence the explicit lengths.
    std::fprintf(file_, "%12.6f %-8.*s %.*s\n", seconds, static_cast<int>(tag.size()), tag.data(),
                 static_cast<int>(text.size()), text.data());
    // Flushed per line, so the lines so far survive a crash of the process.
    std::fflush(file_);
}

}  // namespace kt5241::sim
