/*
 * Builds poll and select frames and carries them over a terminal device, so that a test can play
 * the master of the line. The free functions only assemble bytes; LineMaster owns the descriptor,
 * puts it in raw mode and closes it in its destructor. Both exchanges discard stale input, write a
 * frame and collect the answer through read, where a timeout bounds each wait. A reply that does
 * not come shows up as a short or empty result, not as an exception.
 */
#include "line_master.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace simtest {

namespace {
char digit(int value, bool lowerCase) {
    const char *digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    return digits[value & 15];
}

// Each digit is sent twice, so group 1, user 2 becomes "1122".
std::string address(int group, int user, bool lowerCase) {
    std::string a;
    a += digit(group, lowerCase);
    a += digit(group, lowerCase);
    a += digit(user, lowerCase);
    a += digit(user, lowerCase);
    return a;
}
}  // namespace

// XOR over the text and its ETX, with the top bit forced on so that the result cannot equal a
// control character such as ETX. For "A" and ETX, 0x41 ^ 0x03 is 0x42, and the check is 0xC2.
char checkOf(const std::string &textWithEtx) {
    unsigned char value = 0;
    for (char c : textWithEtx) value ^= static_cast<unsigned char>(c);
    return static_cast<char>(value | 0x80);
}

std::string selectFrame(int group, int user, const std::string &text, bool blockCheck, bool lowerCase) {
    std::string frame = std::string(1, EOT) + address(group, user, lowerCase) + "sr" + STX + text + ETX;
    if (blockCheck) frame += checkOf(text + ETX);
    return frame;
}

std::string pollFrame(int group, int user) { return std::string(1, EOT) + address(group, user, false) + "po" + ENQ; }

std::string block(const std::string &text, bool blockCheck) {
    std::string b = std::string(1, STX) + text + ETX;
    if (blockCheck) b += checkOf(text + ETX);
    return b;
}

LineMaster::LineMaster(const std::string &path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) {
        std::perror(path.c_str());
        return;
    }
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    // With both at zero a read returns at once with whatever has arrived; the waiting is left to
    // ::poll in read.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &t);
}

LineMaster::~LineMaster() {
    if (fd_ >= 0) ::close(fd_);
}

void LineMaster::write(const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string LineMaster::read(std::size_t count, std::chrono::milliseconds patience) {
    std::string got;
    while (got.size() < count) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) break;
        char buffer[256];
        // Takes no more than is still asked for, so a check byte behind the ETX stays queued for
        // the next read.
        ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::string LineMaster::readThrough(char last, std::chrono::milliseconds patience) {
    std::string got;
    for (;;) {
        std::string byte = read(1, patience);
        if (byte.empty()) return got;
        got += byte;
        if (byte[0] == last) return got;
    }
}

// The largest size_t is a count that is not reached in practice, so silence ends the read.
std::string LineMaster::drain(std::chrono::milliseconds quiet) { return read(static_cast<std::size_t>(-1), quiet); }

void LineMaster::discardInput() { tcflush(fd_, TCIFLUSH); }

char LineMaster::select(int group, int user, const std::string &text, bool blockCheck) {
    discardInput();
    write(selectFrame(group, user, text, blockCheck));
    std::string reply = read(1);
    return reply.empty() ? '\0' : reply[0];
}

std::string LineMaster::poll(int group, int user, bool blockCheck) {
    discardInput();
    write(pollFrame(group, user));
    std::string opening = read(1);
    if (opening.empty() || opening[0] == EOT) return opening;
    std::string answer = opening + readThrough(ETX);
    if (blockCheck) answer += read(1);
    return answer;
}

}  // namespace simtest
