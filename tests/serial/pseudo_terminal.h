// A pseudo-terminal pair: the driver opens the slave as a COM port, the
// test plays the instrument on the master.  The test keeps a slave
// descriptor open as well, so that the line never hangs up while the
// driver's descriptor is replaced.
#pragma once

#include <string>

namespace kt5241::testing {

class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    const std::string &slave_path() const { return slavePath_; }
    int slave() const { return slave_; }

    // Writes every byte to the master; false when it could not.
    bool send(const std::string &bytes);
    // Reads from the master until `count` bytes came or `seconds` passed.
    std::string receive(size_t count, double seconds);
    // Waits until the slave has input to read, at most `seconds`.
    bool slave_readable(double seconds);
    // Closes the master: the line hangs up.
    void hang_up();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace kt5241::testing
