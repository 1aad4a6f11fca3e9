// The plain C client of the wall-time benchmark: the serial exchanges
// written out with the fewest system calls, as a C program that knows this
// one line would do them (a flush and one write per frame, a poll() and a
// read() of everything waiting per wait, the pause to an absolute deadline
// without timer slack).  It shows what the line, the pseudo-terminal and
// the machine allow.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/wall_harness.h"

namespace kt5241::bench::wall {

class PlainClient {
public:
    PlainClient() = default;
    ~PlainClient();
    PlainClient(const PlainClient &) = delete;
    PlainClient &operator=(const PlainClient &) = delete;

    bool openLine(const std::string &path, int baud);
    // The exchange of `c`; false when a reply is not what the driver gets.
    bool run(const Case &c);

private:
    bool writeAll(const std::string &bytes);
    void startExchange();
    int readByte();
    bool select(const std::string &message);
    bool pollAnswer(std::string &text);

    int fd_ = -1;
    unsigned char input_[256] = {};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

// Every case's exchange in turn, as the driver did them; the times go into
// the cases' `plain` samples.  `executed` gives the messages the instrument
// executed since `clearLog`.
void runPlainClient(const std::string &link, const std::string &device, int baud, std::vector<Case> &cases,
                    const Rounds &rounds, const std::function<void()> &clearLog,
                    const std::function<std::size_t()> &executed);

}  // namespace kt5241::bench::wall
