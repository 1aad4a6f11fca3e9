// What each system provides below the serial port service
// (serial_port_service.cpp): the device of a COM port and the raw 8N1 line
// on it.  serial_line_posix.cpp (termios) and serial_line_win32.cpp (the
// Win32 communications API) implement it; CMake takes the one of the
// platform.
//
// The service checks the port number (1 to kSerialPortCount), and that the
// port is open where it has to be, before it calls any of these.  Times are
// nanoseconds of serial_clock_ns(); the port time-out is a whole number of
// them.  Called only under the driver-wide lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt5241 {

constexpr int kSerialPortCount = 4;
constexpr size_t kSerialDevicePathSize = 256;

// The value of the environment variable `variable`, or null when it is not
// set or empty; `buffer` may hold it.  False when the value does not fit.
bool serial_environment_device(const char *variable, char (&buffer)[kSerialDevicePathSize],
                               const char *&value);
// The system's name of COM port `number`.
void serial_default_device(int number, char (&path)[kSerialDevicePathSize]);

// Opens port `number` on `path` as a raw 8N1 line at `baudRate` (one the
// service supports) and takes the device for this process; a port open on
// the same device already is reconfigured in place.  A device that another
// program holds gives kt5241_PORT_ERR_BUSY, and one that another port of
// this process holds kt5241_PORT_ERR_OPEN, with nothing changed or written
// on it.  A port moved to another device gives the old one up.  0, or the
// kt5241_PORT_ERR_* code.
int serial_line_open(int number, const char (&path)[kSerialDevicePathSize], int32_t baudRate,
                     int inputQueueSize, int outputQueueSize, uint64_t timeoutNs);
// Closes the port's device, which other programs may then open.  A port
// that is not open stays so.
void serial_line_close(int number);
bool serial_line_is_open(int number);
// The port time-out is now `timeoutNs`; false when the line refused it.
bool serial_line_set_timeout(int number, uint64_t timeoutNs);
// Discards what waits in the input queue, and what the line has read from
// it ahead of the service; false when that failed.
bool serial_line_flush_input(int number);
// Writes `count` bytes; fails only when the line takes no byte for one port
// time-out.  The number written, or a negative kt5241_PORT_ERR_* code.
int serial_line_write(int number, const char *bytes, int count, uint64_t timeoutNs);
// Reads one byte by `deadline`; 0, or the kt5241_PORT_ERR_* code.  Bytes
// already received are taken even when the deadline has passed, so a
// time-out of 0 gets what has arrived.  The line may take more of what is
// waiting than the one byte; it keeps the rest, in order, for the next
// reads.
int serial_line_read_byte(int number, unsigned char &byte, uint64_t deadline);

// A monotonic clock.
uint64_t serial_clock_ns();

// Whole milliseconds of `ns`, rounded up so that no wait ends early.
inline uint64_t serial_ms_of(uint64_t ns) {
    return ns / 1000000u + (ns % 1000000u != 0 ? 1u : 0u);
}

// What is left until `deadline`, in whole milliseconds rounded up; 0 once it
// has passed.
inline uint64_t serial_ms_until(uint64_t deadline, uint64_t now) {
    return deadline > now ? serial_ms_of(deadline - now) : 0;
}

}  // namespace kt5241
