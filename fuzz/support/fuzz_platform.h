// The platform below the driver in the fuzz targets: a serial line and a
// GPIB library whose input is the fuzz input, and pauses that take no time
// but are counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gpib/gpib_library.h"
#include "serial/serial_port.h"

namespace kt5241::fuzz {

// ---- serial line -----------------------------------------------------------

// The one COM port of the line; every other port is refused.
constexpr int kFuzzComPort = 1;

// Every byte the driver reads is the next byte of `input`; an exhausted
// input is a time-out.  What the driver writes is recorded.
struct FuzzLine {
    const uint8_t *input = nullptr;
    size_t size = 0;
    size_t pos = 0;  // bytes read so far
    int error = 0;
    int failWriteAt = 0;  // this com_wrt (1 = the first) fails; 0: none does
    int writeCalls = 0;
    std::vector<std::string> frames;  // every com_wrt, also a failed one
    std::string singleBytes;          // every com_wrt_byte, in order
    int flushes = 0;
    int discards = 0;  // lines brought into step after a hold
};
FuzzLine &fuzz_line();
const SerialPortService &fuzz_serial_port();

// ---- GPIB ------------------------------------------------------------------

// A controller library with one device.  Until `scripted` is set every
// read answers "KT5241,FUZZ,0,1.0\n"; from then on successive reads take
// successive answers from `input`: each runs up to and including the next
// line feed, or the end of the input (both with END), or `count` bytes
// (without END; the next read goes on with the same answer).  An answer that
// begins with 0xFF, and any read once the input is used up, fails (ERR)
// instead; the 0xFF is used up.  The `failWriteAt`-th write fails.
struct FuzzGpib {
    const uint8_t *input = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool scripted = false;
    int failWriteAt = 0;
    int writeCalls = 0;
    int reads = 0;
    std::vector<std::string> written;  // every ibwrt
};
FuzzGpib &fuzz_gpib();
const GpibLibrary &fuzz_gpib_library();

// ---- the driver ------------------------------------------------------------

// Brings the driver to its state at load with the fuzz platform below it;
// both fakes start empty.
void reset_driver_with_fuzz_platform();
// Pauses made since the reset.
int pauses();

// The serial targets' start: the reset above, then the instrument at
// `group`/`user` in slot 1 on the fuzz line, the driver in serial mode with
// the block check and repetition limit given, and the line reading `input`.
// The slot.
int open_fuzz_serial_slot(int group, int user, bool check, int retryLimit, const uint8_t *input,
                          size_t size);

}  // namespace kt5241::fuzz
