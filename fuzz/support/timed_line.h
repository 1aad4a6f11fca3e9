// A serial line with time, and an instrument on it, for the fuzz target that
// runs sequences of exchanges with timing faults.  The clock is the line's
// own and nothing waits for it: every byte the instrument sends arrives at a
// moment of it, one byte time after the byte before; a read takes the next byte when it has arrived by the
// read's deadline, moving the clock to its arrival, and otherwise moves the
// clock to the deadline and times out.  The driver's pauses move it too.
//
// The instrument follows the block protocol (protocol_model.h), and every
// frame it receives takes one byte of a fault script that says how it
// replies: at once, late, not at all, NAK (select) or a bad block check
// (poll), stray bytes (not executed), or EOT.  It executes what it ACKs at
// once (also when the ACK is late), answers "SOUR:VOLT?" and "*IDN?", and
// keeps a log of what it executed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace kt5241::fuzz {

constexpr int kTimedComPort = 1;
// The port time-out, in the line's nanoseconds: one second.
constexpr uint64_t kTimedT = 1000000000u;

struct TimedInstrument {
    int group = 1, user = 2;
    bool blockCheck = true;
    std::string identity;  // answered to "*IDN?", with CR LF
    double volts = 0.0;
    std::vector<std::string> log;  // messages executed, without their line feed

    // The fault script: one byte per frame received (and per block sent
    // again after a NAK); once used up, every reply comes at once.
    const uint8_t *faults = nullptr;
    size_t faultCount = 0;
    size_t faultsUsed = 0;
};

TimedInstrument &timed_instrument();
const SerialPortService &timed_serial_port();
uint64_t timed_now();
void timed_advance(uint64_t ns);

// The driver at its state at load with the timed line below it, the
// instrument of `instrument` (fresh script and log) at its addresses in slot
// 1, serial mode, the block check setting the instrument's, retry limit 5
// and the port time-out kTimedT.  The slot.
int open_timed_serial_slot(const TimedInstrument &instrument);

// The latest a reply to a frame may come, after that frame, and still be
// within what the driver documents it waits out: T after a select gave up
// (2 T after its frame), T after a poll gave up (3 T after its frame).
constexpr uint64_t kLatestSelectReply = 2 * kTimedT;
constexpr uint64_t kLatestPollReply = 3 * kTimedT;

}  // namespace kt5241::fuzz
