// The driver's end of the block protocol, written from the protocol's
// description, for driving the simulator over a real pseudo-terminal.
#pragma once

#include <chrono>
#include <string>

namespace simtest {

constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06, NAK = 0x15;

std::string selectFrame(int group, int user, const std::string &text, bool blockCheck, bool lowerCase = false);
std::string pollFrame(int group, int user);
char checkOf(const std::string &textWithEtx);
// STX, text, ETX and (when on) the block check.
std::string block(const std::string &text, bool blockCheck);

class LineMaster {
public:
    explicit LineMaster(const std::string &path);
    ~LineMaster();
    LineMaster(const LineMaster &) = delete;
    LineMaster &operator=(const LineMaster &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void write(const std::string &bytes);
    // Up to `count` bytes, waiting at most `patience` for each of them.
    std::string read(std::size_t count, std::chrono::milliseconds patience = std::chrono::milliseconds(3000));
    // Bytes up to and including `last`.
    std::string readThrough(char last, std::chrono::milliseconds patience = std::chrono::milliseconds(3000));
    // Whatever arrives until the line has been quiet for `quiet`.
    std::string drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
    void discardInput();

    // One select exchange: the frame, then the one reply byte ('\0' when none).
    char select(int group, int user, const std::string &text, bool blockCheck);
    // The poll frame and the answer: EOT alone, or the block (check included when on).
    std::string poll(int group, int user, bool blockCheck);

private:
    int fd_ = -1;
};

}  // namespace simtest
