/*
 * Carries out each case's exchange straight on the line's file descriptor: a select sends the
 * message, and for a query a poll then fetches the answer block and verifies it. The line must be
 * open before run() is called. Replies pass through a small buffer that each frame starts by
 * emptying. runPlainClient() repeats the cases in rounds, checks the executed message count after
 * each call and keeps the times of the rounds after the warm-up.
 */
#include "support/plain_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/exact_sleep.h"

namespace kt5241::bench::wall {
namespace {

constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06;

std::string addressDigits() {
    char digits[8];
    // Each address digit goes out twice: group 0 and user 9 give "0099".
    std::snprintf(digits, sizeof digits, "%X%X%X%X", kGroup, kGroup, kUser, kUser);
    return digits;
}

char blockCheck(const std::string &textWithEtx) {
    unsigned value = 0;
    for (char c : textWithEtx) value ^= static_cast<unsigned char>(c);
    return static_cast<char>(value | 0x80u);
}

}  // namespace

PlainClient::~PlainClient() {
    if (fd_ >= 0) close(fd_);
}

bool PlainClient::openLine(const std::string &path, int baud) {
    // Non-blocking, so that waiting happens in poll(), where it has a time limit; O_NOCTTY keeps
    // the line from becoming the controlling terminal.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios line{};
    if (fd_ < 0 || tcgetattr(fd_, &line) != 0) return false;
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    const speed_t speed = baud == 9600 ? B9600 : B19200;
    cfsetispeed(&line, speed);
    cfsetospeed(&line, speed);
    return tcsetattr(fd_, TCSANOW, &line) == 0;
}

bool PlainClient::run(const Case &c) {
    if (!select(c.message)) return false;
    if (c.exchange != "query") return true;
    std::string text;
    return pollAnswer(text);
}

bool PlainClient::writeAll(const std::string &bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            // A write may take only part of the frame; the loop goes on from there and waits up to
            // a second each time the line has no room.
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd room{fd_, POLLOUT, 0};
            if (poll(&room, 1, 1000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

void PlainClient::startExchange() {
    // Both places can hold old input: the kernel's queue and this client's buffer. A byte left in
    // either would be taken for the reply to the next frame.
    tcflush(fd_, TCIFLUSH);
    next_ = end_ = 0;
}

// The next byte, or -1 when none came within a second.
int PlainClient::readByte() {
    while (next_ == end_) {
        pollfd input{fd_, POLLIN, 0};
        if (poll(&input, 1, 1000) <= 0) return -1;
        const ssize_t n = read(fd_, input_, sizeof input_);
        if (n > 0) {
            next_ = 0;
            end_ = static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return -1;
        }
    }
    // The buffer is unsigned, so a byte 0xFF comes back as 255 and cannot be mistaken for -1.
    return input_[next_++];
}

bool PlainClient::select(const std::string &message) {
    // The check covers the text, line feed and ETX. "*IDN?" makes a body of 7 bytes and, with 8
    // before it and the check after, a frame of 16.
    const std::string body = message + "\n" + ETX;
    startExchange();
    if (!writeAll(std::string(1, EOT) + addressDigits() + "sr" + STX + body + blockCheck(body))) return false;
    const int reply = readByte();
    // To a deadline; the thread runs without timer slack while the client
    // measures (runPlainClient).
    sleepUntil(deadlineAfter(kSelectReplyPause));
    return reply == ACK;
}

bool PlainClient::pollAnswer(std::string &text) {
    startExchange();
    if (!writeAll(std::string(1, EOT) + addressDigits() + "po" + ENQ)) return false;
    if (readByte() != STX) return false;
    for (int byte = readByte(); byte != ETX; byte = readByte()) {
        if (byte < 0) return false;
        text += static_cast<char>(byte);
    }
    // Check characters have the top bit set; without the cast they would be negative where char is
    // signed and never match readByte(). The text still holds its CR and LF here, since the check
    // includes them.
    if (readByte() != static_cast<unsigned char>(blockCheck(text + ETX))) return false;
    if (!writeAll(std::string(1, ACK))) return false;
    return readByte() == EOT;
}

void runPlainClient(const std::string &link, const std::string &device, int baud, std::vector<Case> &cases,
                    const Rounds &rounds, const std::function<void()> &clearLog,
                    const std::function<std::size_t()> &executed) {
    PlainClient client;
    if (!client.openLine(device, baud)) return failure(link + ": the plain client's line");
    const WithoutTimerSlack exactSleeps;
    for (int round = 0; round < rounds.warmup + rounds.timed && !failed(); ++round) {
        for (Case &c : cases) {
            // Cleared before each call, so executed() counts this exchange alone.
            clearLog();
            bool ok = false;
            double seconds = 0.0, cpu = 0.0;
            int status = 0;
            timeCall([&] { return (ok = client.run(c)) ? 0 : 1; }, status, seconds, cpu);
            if (!ok || executed() != c.messagesPerCall) {
                failure(link + " " + c.call + ": the plain client's exchange");
                break;
            }
            // Warm-up calls are checked but not recorded: with 2 warm-up and 5 timed rounds,
            // rounds 2 to 6 give samples.
            if (round >= rounds.warmup) {
                c.plain.wall.push_back(seconds);
                c.plain.cpu.push_back(cpu);
            }
        }
    }
}

}  // namespace kt5241::bench::wall
