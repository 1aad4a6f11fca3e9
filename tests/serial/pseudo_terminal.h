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
    // The bytes waiting in the slave's input queue, for whoever reads it.
    size_t slave_queued() const;
    // Waits until the slave's input queue holds at least `count` bytes, at
    // most `seconds`.
    bool slave_holds(size_t count, double seconds) const;
    // Closes the master: the line hangs up.
    void hang_up();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace kt5241::testing
