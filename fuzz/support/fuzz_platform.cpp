/*
 * Puts a fake serial port service and a fake GPIB library below the driver, which answer its reads
 * from a fuzz input and record what it writes. The fakes are free functions gathered in two
 * tables, and the reset hooks these into driver.platform. They share three variables that outlive
 * a single run, so a target resets first, then sets its input and failure points, and only then
 * calls the driver. Inputs are borrowed pointers and must stay alive until the run ends. A call
 * outside the bounds expected of the driver aborts through FUZZ_CHECK.
 */
#include "support/fuzz_platform.h"

#include <cstring>

#include "core/driver_state.h"
#include "kt5241.h"
#include "serial/serial_connections.h"
#include "support/fuzz_check.h"

namespace kt5241::fuzz {
namespace {

FuzzLine line;
FuzzGpib gpib;
int pauseCount = 0;

// ---- serial line -----------------------------------------------------------

int open_com_config(int port, const char *, int32_t, int, int, int, int, int) {
    line.error = port == kFuzzComPort ? 0 : kt5241_PORT_ERR_OPEN;
    return line.error;
}
int set_com_time(int port, double) {
    line.error = port == kFuzzComPort ? 0 : kt5241_PORT_ERR_NOT_OPEN;
    return line.error;
}
int flush_in_q(int) {
    // The input stands for bytes still to come: nothing is waiting.
    ++line.flushes;
    line.error = 0;
    return 0;
}
int com_wrt(int port, const char *bytes, int count) {
    FUZZ_CHECK(bytes != nullptr && count > 0);
    ++line.writeCalls;
    line.frames.emplace_back(bytes, static_cast<size_t>(count));
    // The count was raised just above, so it is at least 1 here and a failWriteAt of 0 never
    // matches. With failWriteAt 2 the first write returns its count and the second the I/O error.
    line.error = port != kFuzzComPort ? kt5241_PORT_ERR_NOT_OPEN
                 : line.writeCalls == line.failWriteAt ? kt5241_PORT_ERR_IO
                                                        : 0;
    return line.error != 0 ? line.error : count;
}
int com_wrt_byte(int port, int byte) {
    line.singleBytes += static_cast<char>(byte);
    line.error = port == kFuzzComPort ? 0 : kt5241_PORT_ERR_NOT_OPEN;
    return line.error != 0 ? line.error : 1;
}
int com_rd_byte(int port) {
    if (port != kFuzzComPort || line.pos == line.size) {
        line.error = kt5241_PORT_ERR_TIMEOUT;
        return -1;
    }
    line.error = 0;
    // The unsigned byte widens to 0..255, so a 0xFF from the input arrives as 255 and stays
    // distinct from the -1 of a time-out.
    return line.input[line.pos++];
}
int com_rd_term(int port, char *buffer, int maxCount, int terminator) {
    // The most the protocol ever asks for: an answer text of 99 bytes.
    FUZZ_CHECK(buffer != nullptr && maxCount >= 0 && maxCount <= 99);
    line.error = 0;
    if (port != kFuzzComPort) {
        line.error = kt5241_PORT_ERR_NOT_OPEN;
        return 0;
    }
    int stored = 0;
    while (stored < maxCount) {
        if (line.pos == line.size) {
            line.error = kt5241_PORT_ERR_TIMEOUT;
            return stored;
        }
        const uint8_t byte = line.input[line.pos++];
        // The terminator is used up but neither stored nor counted. With maxCount 3, "ab" and the
        // terminator return 2 and leave nothing behind; "abc" and the terminator return 3, and the
        // terminator is still there for the next read.
        if (byte == terminator) return stored;
        buffer[stored++] = static_cast<char>(byte);
    }
    return stored;
}
// Each fake that can fail overwrites the error, successes with 0, so this tells only about the
// latest such call.
int get_rs232_err() { return line.error; }
int close_com(int port) {
    line.error = port == kFuzzComPort ? 0 : kt5241_PORT_ERR_NOT_OPEN;
    return line.error;
}
// The input has no time: each byte comes just as the driver reads it, so a
// hold ends before any of them, and reading up to it drops nothing.  The
// deadline only has to be non-zero, so that holds are taken.
uint64_t read_deadline(int port) { return port == kFuzzComPort ? line.pos + 1 : 0; }
int discard_input_until(int port, uint64_t deadline) {
    FUZZ_CHECK(deadline != 0);
    ++line.discards;
    line.error = port == kFuzzComPort ? 0 : kt5241_PORT_ERR_NOT_OPEN;
    return line.error;
}

// Filled by position: flush_in_q, com_rd_byte and close_com share one signature, so swapping them
// here would still compile.
constexpr SerialPortService kFuzzPort = {
    open_com_config, set_com_time,  flush_in_q,          com_wrt,
    com_wrt_byte,    com_rd_byte,   com_rd_term,         get_rs232_err,
    close_com,       read_deadline, discard_input_until,
};

// ---- GPIB ------------------------------------------------------------------

constexpr int kCmpl = 0x100;
constexpr int kEnd = 0x2000;
constexpr int kErr = kGpibErr | kCmpl;
// ibdev gives this out whatever its arguments; the other calls answer a different descriptor with
// kErr.
constexpr int kDescriptor = 7;
constexpr char kIdentification[] = "KT5241,FUZZ,0,1.0\n";

int KT5241_GPIB_CALL ibdev(int, int, int, int, int, int) { return kDescriptor; }
int KT5241_GPIB_CALL on_device(int ud) { return ud == kDescriptor ? kCmpl : kErr; }
int KT5241_GPIB_CALL on_device2(int ud, int) { return ud == kDescriptor ? kCmpl : kErr; }

int KT5241_GPIB_CALL ibwrt(int ud, const void *buffer, size_t count) {
    // A message of at most 100 characters and its line feed, ending with
    // that one line feed.
    FUZZ_CHECK(buffer != nullptr && count >= 1 && count <= kt5241_MAX_CMD + 1);
    const char *bytes = static_cast<const char *>(buffer);
    FUZZ_CHECK(bytes[count - 1] == '\n');
    gpib.written.emplace_back(bytes, count);
    ++gpib.writeCalls;
    if (ud != kDescriptor || gpib.writeCalls == gpib.failWriteAt) return kErr;
    return kCmpl;
}

int KT5241_GPIB_CALL ibrd(int ud, void *buffer, size_t count) {
    FUZZ_CHECK(buffer != nullptr && count >= 1 && count <= kt5241_MAX_CMD);
    ++gpib.reads;
    if (ud != kDescriptor) return kErr;
    char *out = static_cast<char *>(buffer);
    if (!gpib.scripted) {
        const size_t n = std::strlen(kIdentification);
        const size_t room = count;
        std::memcpy(out, kIdentification, n < room ? n : room);
        return kCmpl;
    }
    if (gpib.pos == gpib.size) return kErr;  // the time-out
    // Tested at the start of each scripted read, so also when the read goes on with an answer that
    // the count had cut.
    if (gpib.input[gpib.pos] == 0xFF) {
        ++gpib.pos;
        return kErr;
    }
    // END where the answer ends (its line feed, or the end of the input);
    // a read that the count stops leaves the rest for the next read.
    size_t n = 0;
    // With input "AB\nC" and count 2, successive reads give "AB" without END, then the line feed
    // with END, then "C" with END because the input is used up.
    while (n < count && gpib.pos < gpib.size) {
        const uint8_t byte = gpib.input[gpib.pos++];
        out[n++] = static_cast<char>(byte);
        if (byte == '\n') return kCmpl | kEnd;
    }
    return gpib.pos == gpib.size ? kCmpl | kEnd : kCmpl;
}

const GpibLibrary kFuzzGpib = [] {
    GpibLibrary lib{};
    lib.ibdev = ibdev;
    lib.ibpad = on_device2;
    lib.ibclr = on_device;
    lib.ibwrt = ibwrt;
    lib.ibrd = ibrd;
    lib.ibeos = on_device2;
    lib.ibloc = on_device;
    lib.ibonl = on_device2;
    lib.ibstop = on_device;
    lib.ibwait = on_device2;
    return lib;
}();

void count_pause(double seconds) {
    FUZZ_CHECK(seconds > 0.0 && seconds < 1.0);
    ++pauseCount;
}

}  // namespace

FuzzLine &fuzz_line() { return line; }
const SerialPortService &fuzz_serial_port() { return kFuzzPort; }
FuzzGpib &fuzz_gpib() { return gpib; }
const GpibLibrary &fuzz_gpib_library() { return kFuzzGpib; }

void reset_driver_with_fuzz_platform() {
    line = FuzzLine{};
    gpib = FuzzGpib{};
    pauseCount = 0;
    reset_driver_state();
    // Set after reset_driver_state, so the fakes are in place whatever that call leaves in the
    // platform.
    driver.platform.gpib = &kFuzzGpib;
    driver.platform.serialPort = &kFuzzPort;
    driver.platform.delay = count_pause;
}

int pauses() { return pauseCount; }

int open_fuzz_serial_slot(int group, int user, bool check, int retryLimit, const uint8_t *input,
                          size_t size) {
    reset_driver_with_fuzz_platform();
    const int slot = open_serial_slot(kFuzzComPort, 9600, group, user);
    FUZZ_CHECK(slot == 1);
    driver.interfaceMode = kt5241_SERIAL;
    driver.blockCheckOn = check ? 1 : 0;
    driver.retryLimit = retryLimit;
    // Attached only after the slot is open, since the reset clears the line; a read during opening
    // would find an empty input and time out. A caller's failWriteAt has to be set after this
    // function for the same reason.
    line.input = input;
    line.size = size;
    return slot;
}

}  // namespace kt5241::fuzz
