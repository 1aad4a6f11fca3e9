// A serial port service for the benchmarks that plays the instrument's end
// of the block protocol in memory: every select frame is acknowledged with
// ACK (NAK when its block check character is wrong), every poll frame is
// answered with the block of the last selected query (STX, text, ETX and,
// when the select frames carry one, the block check character), the
// driver's NAK with the same block again and its ACK with EOT.  Reads never
// wait: an empty queue is a time-out at once.  Nothing is allocated.
#pragma once

#include "serial/serial_port.h"

namespace kt5241::bench {

// The one COM port the service offers; the others cannot be opened.
constexpr int kInstantComPort = 1;

const SerialPortService &instant_serial_port();

}  // namespace kt5241::bench
