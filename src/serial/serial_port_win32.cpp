// COM ports 1 to 4 on Windows, through the Win32 communications API.
//
// COM port n is the device given as deviceName, else the one named by the
// environment variable KT5241_COMn, else \\.\COMn.  The line is raw: binary
// mode, every byte passes unchanged in both directions (NUL bytes too), no
// parity check, no error or break replacement, no hardware or software flow
// control, DTR and RTS on.  8 data bits, no parity, 1 stop bit, at 1200,
// 1800, 2400, 4800, 9600 or 19200 baud.
//
// The handle is synchronous.  Every read asks the device for one byte with a
// total time-out of what is left of the port time-out (COMMTIMEOUTS), so no
// byte after a terminator leaves the device's queue and no read waits past
// the port time-out; a time-out of 0 takes what has arrived and returns at
// once.
//
// The state below is touched only under the driver-wide lock.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kt5241.h"
#include "serial/serial_port.h"

namespace kt5241 {
namespace {

constexpr int kPortCount = 4;
// Until the time-out is set, as after a fresh open.
constexpr double kDefaultTimeoutSeconds = 10.0;
constexpr size_t kDevicePathSize = 256;
// The longest single wait handed to the device; longer port time-outs are
// waited out in several reads.
constexpr uint64_t kLongestWaitMs = 3600u * 1000u;

struct Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    char path[kDevicePathSize] = {};
    double timeoutSeconds = kDefaultTimeoutSeconds;
    DWORD baudRate = 0;
    // The read time-out last given to the device, in ms; -1 for "return at
    // once with what has arrived", -2 before the first.
    int64_t readTimeoutMs = -2;
};

Port ports[kPortCount];
int lastError = 0;

int record(int code) {
    lastError = code;
    return code;
}

// The open port `number`, or null with the error that tells why not.
Port *open_port(int number, int &error) {
    if (number < 1 || number > kPortCount) {
        error = kt5241_PORT_ERR_PORT_NUMBER;
        return nullptr;
    }
    Port &port = ports[number - 1];
    if (port.handle == INVALID_HANDLE_VALUE) {
        error = kt5241_PORT_ERR_NOT_OPEN;
        return nullptr;
    }
    return &port;
}

bool device_path(int number, const char *deviceName, char (&path)[kDevicePathSize]) {
    const char *name = (deviceName != nullptr && deviceName[0] != '\0') ? deviceName : nullptr;
    char named[kDevicePathSize];
    if (name == nullptr) {
        // From the process environment, not the C run-time's copy of it,
        // which misses what the program set with SetEnvironmentVariable.
        char variable[] = "KT5241_COM0";
        variable[sizeof variable - 2] = static_cast<char>('0' + number);
        const DWORD length = GetEnvironmentVariableA(variable, named, sizeof named);
        if (length >= sizeof named) return false;
        if (length > 0) name = named;
    }
    if (name == nullptr) {
        // The device namespace reaches every COM port, COM10 and up included.
        char fallback[] = "\\\\.\\COM0";
        fallback[sizeof fallback - 2] = static_cast<char>('0' + number);
        std::memcpy(path, fallback, sizeof fallback);
        return true;
    }
    const size_t length = strnlen(name, sizeof path);
    if (length == sizeof path) return false;
    std::memcpy(path, name, length + 1);
    return true;
}

// Device names are not case-sensitive on Windows.
bool same_path(const char *a, const char *b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

constexpr DWORD kSpeeds[] = {1200, 1800, 2400, 4800, 9600, 19200};

bool known_speed(int32_t baudRate) {
    for (const DWORD speed : kSpeeds) {
        if (static_cast<int32_t>(speed) == baudRate) return true;
    }
    return false;
}

void make_raw(DCB &line, DWORD baudRate) {
    line.DCBlength = sizeof line;
    line.BaudRate = baudRate;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fTXContinueOnXoff = TRUE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fAbortOnError = FALSE;
}

uint64_t now_ms() {
    return GetTickCount64();
}

// Milliseconds from `seconds`, rounded up so that no wait ends early; very
// long time-outs saturate at about 584 million years.
uint64_t milliseconds(double seconds) {
    const double ms = std::ceil(seconds * 1000.0);
    if (!(ms > 0.0)) return 0;
    if (ms >= 1.8e19) return UINT64_MAX / 2;
    return static_cast<uint64_t>(ms);
}

// Write time-outs: one port time-out plus twice the line time of the bytes,
// so that a write fails only when the line takes no byte for that long.
// Both zero would mean no time-out at all.
bool set_write_timeouts(Port &port) {
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(port.handle, &timeouts)) return false;
    const uint64_t ms = milliseconds(port.timeoutSeconds);
    timeouts.WriteTotalTimeoutConstant =
        static_cast<DWORD>(ms < kLongestWaitMs ? ms : kLongestWaitMs);
    // 10 bit times per byte, in whole milliseconds, twice.
    const DWORD perByte =
        port.baudRate > 0 ? (2u * 10u * 1000u + port.baudRate - 1) / port.baudRate : 20u;
    timeouts.WriteTotalTimeoutMultiplier = perByte > 0 ? perByte : 1;
    return SetCommTimeouts(port.handle, &timeouts) != 0;
}

// Makes the next read of one byte wait at most `ms` (0: not at all).
bool set_read_timeout(Port &port, uint64_t ms) {
    const int64_t wanted = ms == 0 ? -1 : static_cast<int64_t>(ms);
    if (port.readTimeoutMs == wanted) return true;
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(port.handle, &timeouts)) return false;
    if (ms == 0) {
        // Return at once with the bytes already received.
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
    } else {
        timeouts.ReadIntervalTimeout = 0;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(ms);
    }
    if (!SetCommTimeouts(port.handle, &timeouts)) {
        port.readTimeoutMs = -2;
        return false;
    }
    port.readTimeoutMs = wanted;
    return true;
}

// Reads one byte by `deadline` (ms of GetTickCount64); 0, or the error.
// Bytes already received are taken even when the deadline has passed, so a
// time-out of 0 gets what has arrived.
int read_one(Port &port, unsigned char &byte, uint64_t deadline) {
    for (;;) {
        const uint64_t now = now_ms();
        uint64_t left = deadline > now ? deadline - now : 0;
        if (left > kLongestWaitMs) left = kLongestWaitMs;
        if (!set_read_timeout(port, left)) return kt5241_PORT_ERR_IO;
        DWORD got = 0;
        if (!ReadFile(port.handle, &byte, 1, &got, nullptr)) {
            const DWORD why = GetLastError();
            if (why != ERROR_TIMEOUT && why != ERROR_SEM_TIMEOUT) return kt5241_PORT_ERR_IO;
            got = 0;
        }
        if (got == 1) return 0;
        // A read that timed out, or returned early: go on while time is left.
        if (left == 0 || now_ms() >= deadline) return kt5241_PORT_ERR_TIMEOUT;
    }
}

void close_port(Port &port) {
    if (port.handle != INVALID_HANDLE_VALUE) CloseHandle(port.handle);
    port.handle = INVALID_HANDLE_VALUE;
    port.path[0] = '\0';
    port.readTimeoutMs = -2;
}

HANDLE open_device(const char *path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int open_com_config(int number, const char *deviceName, int32_t baudRate, int parity, int dataBits,
                    int stopBits, int inputQueueSize, int outputQueueSize) {
    if (number < 1 || number > kPortCount) return record(kt5241_PORT_ERR_PORT_NUMBER);
    if (!known_speed(baudRate)) return record(kt5241_PORT_ERR_BAUD_RATE);
    // The instrument's line is 8N1; no other framing is offered.
    if (parity != 0 || dataBits != 8 || stopBits != 1) {
        return record(kt5241_PORT_ERR_LINE_SETTINGS);
    }
    char path[kDevicePathSize];
    if (!device_path(number, deviceName, path)) return record(kt5241_PORT_ERR_OPEN);

    Port &port = ports[number - 1];
    // An open port on the same device is reconfigured in place: a COM port
    // is opened by one handle at a time, and closing it would drop DTR.
    const bool reuse = port.handle != INVALID_HANDLE_VALUE && same_path(port.path, path);
    HANDLE handle = reuse ? port.handle : open_device(path);
    if (handle == INVALID_HANDLE_VALUE && port.handle != INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (why == ERROR_ACCESS_DENIED || why == ERROR_SHARING_VIOLATION) {
            // Another name of the device this port holds open.
            close_port(port);
            handle = open_device(path);
        }
    }
    if (handle == INVALID_HANDLE_VALUE) return record(kt5241_PORT_ERR_OPEN);
    const auto give_up = [&](int code) {
        if (handle != port.handle) CloseHandle(handle);
        return record(code);
    };

    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(handle, &line)) return give_up(kt5241_PORT_ERR_NOT_SERIAL);
    // The sizes are a recommendation to the device driver, which may keep
    // larger queues; a driver that takes none is no failure.
    if (inputQueueSize > 0 && outputQueueSize > 0) {
        SetupComm(handle, static_cast<DWORD>(inputQueueSize), static_cast<DWORD>(outputQueueSize));
    }
    make_raw(line, static_cast<DWORD>(baudRate));
    if (!SetCommState(handle, &line)) {
        return give_up(GetLastError() == ERROR_INVALID_PARAMETER ? kt5241_PORT_ERR_BAUD_RATE
                                                                 : kt5241_PORT_ERR_IO);
    }
    DCB applied{};
    applied.DCBlength = sizeof applied;
    if (!GetCommState(handle, &applied)) return give_up(kt5241_PORT_ERR_IO);
    if (applied.BaudRate != static_cast<DWORD>(baudRate)) return give_up(kt5241_PORT_ERR_BAUD_RATE);

    if (!reuse) {
        close_port(port);
        port.handle = handle;
        std::memcpy(port.path, path, sizeof path);
    }
    port.baudRate = static_cast<DWORD>(baudRate);
    port.readTimeoutMs = -2;
    if (!set_write_timeouts(port) || !set_read_timeout(port, 0)) {
        if (!reuse) close_port(port);
        return record(kt5241_PORT_ERR_IO);
    }
    return record(0);
}

int set_com_time(int number, double seconds) {
    int error = 0;
    Port *port = open_port(number, error);
    if (port == nullptr) return record(error);
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) {
        return record(kt5241_PORT_ERR_TIMEOUT_VALUE);
    }
    const double previous = port->timeoutSeconds;
    port->timeoutSeconds = seconds;
    if (!set_write_timeouts(*port)) {
        port->timeoutSeconds = previous;
        return record(kt5241_PORT_ERR_TIMEOUT_VALUE);
    }
    return record(0);
}

int flush_in_q(int number) {
    int error = 0;
    Port *port = open_port(number, error);
    if (port == nullptr) return record(error);
    return record(PurgeComm(port->handle, PURGE_RXCLEAR) ? 0 : kt5241_PORT_ERR_IO);
}

// A write that the line does not take within its time-out fails; one that
// took some bytes goes on with the rest.
int com_wrt(int number, const char *bytes, int count) {
    int error = 0;
    Port *port = open_port(number, error);
    if (port == nullptr) return record(error);
    if (count < 0 || (count > 0 && bytes == nullptr)) return record(kt5241_PORT_ERR_IO);
    int written = 0;
    while (written < count) {
        DWORD done = 0;
        if (!WriteFile(port->handle, bytes + written, static_cast<DWORD>(count - written), &done,
                       nullptr)) {
            const DWORD why = GetLastError();
            if (why == ERROR_TIMEOUT || why == ERROR_SEM_TIMEOUT) {
                if (done == 0) return record(kt5241_PORT_ERR_TIMEOUT);
            } else {
                return record(kt5241_PORT_ERR_IO);
            }
        }
        if (done == 0) return record(kt5241_PORT_ERR_TIMEOUT);
        written += static_cast<int>(done);
    }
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
    const int result = read_one(*port, byte, now_ms() + milliseconds(port->timeoutSeconds));
    if (result != 0) return record(result);
    record(0);
    return byte;
}

// One port time-out bounds the whole read, not each byte.  A terminator
// outside 0 to 255 means none.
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
    const uint64_t deadline = now_ms() + milliseconds(port->timeoutSeconds);
    int stored = 0;
    while (stored < maxCount) {
        unsigned char byte = 0;
        const int result = read_one(*port, byte, deadline);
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

int get_rs232_err() {
    return lastError;
}

}  // namespace

const SerialPortService kSystemSerialPort = {
    open_com_config, set_com_time, flush_in_q,  com_wrt,
    com_wrt_byte,    com_rd_byte,  com_rd_term, get_rs232_err,
};

}  // namespace kt5241
