// The line under the frame responder: a new pseudo-terminal or a given
// serial device set raw, and the thread that reads what comes, hands it to
// the responder byte by byte and writes the replies when they are due, at
// 10 bit times a byte when a baud rate is set.
#pragma once

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "serial/frame_responder.h"

namespace kt5241::sim {

struct LineSettings {
    std::string device;  // empty: create a pseudo-terminal
    int baud = 0;        // > 0: every byte takes 10 bit times, and the device gets this speed
    bool busyWait = false;  // see SerialOptions::busyWait
};

class PacedLine {
public:
    PacedLine(LineSettings settings, FrameResponder &responder, Trace &trace);
    ~PacedLine();
    PacedLine(const PacedLine &) = delete;
    PacedLine &operator=(const PacedLine &) = delete;

    // Opens the line and starts its thread; throws std::system_error.
    void start();
    void stop();
    bool running() const { return thread_.joinable(); }
    // The slave side of the pseudo-terminal (or the given device).
    const std::string &path() const { return path_; }

private:
    struct Outgoing {
        LineReply reply;
        bool started = false;  // paced: its first byte is on the line, `due` is when the next one is through
    };

    void open();
    void run();
    SerialClock::time_point wakeTime() const;
    void readInput(char *buffer, std::size_t size);
    void feedDue();
    void queue(LineReply reply);
    void writeDue();
    bool paced() const { return byteTime_.count() > 0; }

    const LineSettings settings_;
    FrameResponder &responder_;
    Trace &trace_;
    std::string path_;
    int fd_ = -1;       // the side we talk on: the pty master or the device
    int holdFd_ = -1;   // our own slave descriptor, so the master never sees a hang-up
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;

    // The line's thread only.
    std::deque<Outgoing> out_;
    std::deque<char> in_;
    std::vector<LineReply> replies_;  // of the byte being taken; kept for its capacity
    // Paced: when the front byte of in_ has taken its 10 bit times, and when
    // the outgoing line is free again.  Both advance by whole byte times from
    // where the line was, not from when the thread woke up, so late wake-ups
    // do not add up.
    SerialClock::time_point nextInput_{};
    SerialClock::time_point outputFree_{};
    SerialClock::duration byteTime_{0};
};

}  // namespace kt5241::sim
