// The serial port service below the block protocol: COM ports 1 to 4.
#pragma once

#include <cstdint>

namespace kt5241 {

// Every operation records its outcome in the service's error indicator:
// 0 on success, else one of the kt5241_PORT_ERR_* codes of the public header.
struct SerialPortService {
    // Opens (or opens again, with the new settings) COM port `port` as a raw
    // line, its device for this process alone until the port is closed: a
    // device that another program holds gives kt5241_PORT_ERR_BUSY with
    // nothing written to it.  The result is the error indicator.
    int (*open_com_config)(int port, const char *deviceName, int32_t baudRate, int parity,
                           int dataBits, int stopBits, int inputQueueSize, int outputQueueSize);
    // Every later read on the port waits at most `seconds`.
    int (*set_com_time)(int port, double seconds);
    // Discards every byte waiting in the input queue.
    int (*flush_in_q)(int port);
    // Writes `count` bytes; the number written, or a negative error.
    int (*com_wrt)(int port, const char *bytes, int count);
    // Writes one byte.
    int (*com_wrt_byte)(int port, int byte);
    // The next byte, 0 to 255, or a negative error (time-out included).
    int (*com_rd_byte)(int port);
    // Reads until `terminator` (taken from the queue, not stored), until
    // `maxCount` bytes are stored, or until the port time-out runs out;
    // returns the number of bytes stored.
    int (*com_rd_term)(int port, char *buffer, int maxCount, int terminator);
    // The error indicator: the outcome of the most recent operation.
    int (*get_rs232_err)();
    // Closes COM port `port`: its device is given up, for other programs to
    // open, and its time-out forgotten.  The result is the error indicator.
    int (*close_com)(int port);
    // When a read of `port` that started now would give up: one port
    // time-out from now, on the service's own monotonic clock (0 for a port
    // that is not open).  Leaves the error indicator alone.
    uint64_t (*read_deadline)(int port);
    // Reads and drops every byte that arrives until `deadline` (a value of
    // read_deadline, or 0 for none), then discards what is waiting, as
    // flush_in_q.  A deadline that has passed costs no wait.
    int (*discard_input_until)(int port, uint64_t deadline);
};

// The operating system's serial ports (termios or the Win32 communications API).
extern const SerialPortService kSystemSerialPort;

}  // namespace kt5241
