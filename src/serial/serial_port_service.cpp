// COM ports 1 to 4, the same on every system: the port numbers, the error
// indicator, the line settings offered, the port time-out and the reads it
// bounds.  The system's line is below (serial_line.h).
//
// COM port n is the device given as deviceName, else the one named by the
// environment variable KT5241_COMn, else the system's name of the port.
// 8 data bits, no parity, 1 stop bit, at 1200, 1800, 2400, 4800, 9600 or
// 19200 baud.
//
// The state below is touched only under the driver-wide lock.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kt5241.h"
#include "serial/serial_line.h"
#include "serial/serial_port.h"

namespace kt5241 {
namespace {

// Until the time-out is set, as after a fresh open.
constexpr uint64_t kDefaultTimeoutNs = uint64_t{10} * 1000000000u;
// Longer time-outs are this one, some 146 years; a deadline stays far from
// overflowing.
constexpr uint64_t kLongestTimeoutNs = uint64_t{1} << 62;

constexpr int32_t kBaudRates[] = {1200, 1800, 2400, 4800, 9600, 19200};

struct Port {
    uint64_t timeoutNs = kDefaultTimeoutNs;
};

Port ports[kSerialPortCount];
int lastError = 0;

int record(int code) {
    lastError = code;
    return code;
}

// The open port `number`, or null with the error that tells why not.
Port *open_port(int number, int &error) {
    if (number < 1 || number > kSerialPortCount) {
        error = kt5241_PORT_ERR_PORT_NUMBER;
        return nullptr;
    }
    if (!serial_line_is_open(number)) {
        error = kt5241_PORT_ERR_NOT_OPEN;
        return nullptr;
    }
    return &ports[number - 1];
}

bool known_baud_rate(int32_t baudRate) {
    for (const int32_t known : kBaudRates) {
        if (known == baudRate) return true;
    }
    return false;
}

bool device_path(int number, const char *deviceName, char (&path)[kSerialDevicePathSize]) {
    const char *name = (deviceName != nullptr && deviceName[0] != '\0') ? deviceName : nullptr;
    char named[kSerialDevicePathSize];
    if (name == nullptr) {
        char variable[] = "KT5241_COM0";
        variable[sizeof variable - 2] = static_cast<char>('0' + number);
        if (!serial_environment_device(variable, named, name)) return false;
    }
    if (name == nullptr) {
        serial_default_device(number, path);
        return true;
    }
    const size_t length = strnlen(name, sizeof path);
    if (length == sizeof path) return false;
    std::memcpy(path, name, length + 1);
    return true;
}

// Rounded up, so that no wait ends early.
uint64_t nanoseconds(double seconds) {
    const double ns = std::ceil(seconds * 1e9);
    if (!(ns > 0.0)) return 0;
    if (ns >= static_cast<double>(kLongestTimeoutNs)) return kLongestTimeoutNs;
    return static_cast<uint64_t>(ns);
}

int open_com_config(int number, const char *deviceName, int32_t baudRate, int parity, int dataBits,
                    int stopBits, int inputQueueSize, int outputQueueSize) {
    if (number < 1 || number > kSerialPortCount) return record(kt5241_PORT_ERR_PORT_NUMBER);
    if (!known_baud_rate(baudRate)) return record(kt5241_PORT_ERR_BAUD_RATE);
    // The instrument's line is 8N1; no other framing is offered.
    if (parity != 0 || dataBits != 8 || stopBits != 1) {
        return record(kt5241_PORT_ERR_LINE_SETTINGS);
    }
    char path[kSerialDevicePathSize];
    if (!device_path(number, deviceName, path)) return record(kt5241_PORT_ERR_OPEN);
    return record(serial_line_open(number, path, baudRate, inputQueueSize, outputQueueSize,
                                   ports[number - 1].timeoutNs));
}

int set_com_time(int number, double seconds) {
    int error = 0;
    Port *port = open_port(number, error);
    if (port == nullptr) return record(error);
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) {
        return record(kt5241_PORT_ERR_TIMEOUT_VALUE);
    }
    const uint64_t timeoutNs = nanoseconds(seconds);
    if (!serial_line_set_timeout(number, timeoutNs)) return record(kt5241_PORT_ERR_TIMEOUT_VALUE);
    port->timeoutNs = timeoutNs;
    return record(0);
}

int flush_in_q(int number) {
    int error = 0;
    Port *port = open_port(number, error);
    if (port == nullptr) return record(error);
    return record(serial_line_flush_input(number) ? 0 : kt5241_PORT_ERR_IO);
}

int com_wrt(int number, const char *bytes, int count) {
    int error = 0;
    Port *port = open_port(number, error);
    if (port == nullptr) return record(error);
    if (count < 0 || (count > 0 && bytes == nullptr)) return record(kt5241_PORT_ERR_IO);
    const int written = serial_line_write(number, bytes, count, port->timeoutNs);
    if (written < 0) return record(written);
    record(0);
    return written;
}

int com_wrt_byte(int number, int byte) {
    const char value = static_cast<char>(byte);
    const int result = com_wrt(number, &value, 1);
    return result < 0 ? result : 1;
}

int com_rd_byte(int number) {
    int error = 0;
    Port *port = open_port(number, error);
    if (port == nullptr) return record(error);
    unsigned char byte = 0;
    const int result = serial_line_read_byte(number, byte, serial_clock_ns() + port->timeoutNs);
    if (result != 0) return record(result);
    record(0);
    return byte;
}

// One port time-out bounds the whole read, not each byte.  A terminator
// outside 0 to 255 means none.  Bytes after the terminator stay with the
// line for the next read.
int com_rd_term(int number, char *buffer, int maxCount, int terminator) {
    int error = 0;
    Port *port = open_port(number, error);
    if (port == nullptr) {
        record(error);
        return 0;
    }
    if (maxCount > 0 && buffer == nullptr) {
        record(kt5241_PORT_ERR_IO);
        return 0;
    }
    const uint64_t deadline = serial_clock_ns() + port->timeoutNs;
    int stored = 0;
    while (stored < maxCount) {
        unsigned char byte = 0;
        const int result = serial_line_read_byte(number, byte, deadline);
        if (result != 0) {
            record(result);
            return stored;
        }
        if (byte == terminator) break;
        buffer[stored++] = static_cast<char>(byte);
    }
    record(0);
    return stored;
}

int get_rs232_err() { return lastError; }

uint64_t read_deadline(int number) {
    int error = 0;
    const Port *port = open_port(number, error);
    return port == nullptr ? 0 : serial_clock_ns() + port->timeoutNs;
}

// The clock decides, not the bytes: a line that keeps sending is read until
// the deadline and then flushed, so the wait ends on time.
int discard_input_until(int number, uint64_t deadline) {
    int error = 0;
    if (open_port(number, error) == nullptr) return record(error);
    while (serial_clock_ns() < deadline) {
        unsigned char byte = 0;
        const int result = serial_line_read_byte(number, byte, deadline);
        if (result == kt5241_PORT_ERR_TIMEOUT) break;
        if (result != 0) return record(result);
    }
    return record(serial_line_flush_input(number) ? 0 : kt5241_PORT_ERR_IO);
}

int close_com(int number) {
    int error = 0;
    if (open_port(number, error) == nullptr) return record(error);
    serial_line_close(number);
    ports[number - 1] = Port{};
    return record(0);
}

}  // namespace

const SerialPortService kSystemSerialPort = {
    open_com_config, set_com_time,  flush_in_q,          com_wrt,
    com_wrt_byte,    com_rd_byte,   com_rd_term,         get_rs232_err,
    close_com,       read_deadline, discard_input_until,
};

}  // namespace kt5241
