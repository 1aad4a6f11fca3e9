// The serial line on Windows, through the Win32 communications API.
//
// COM port n is by default \\.\COMn, opened without sharing: the device
// belongs to this process until the driver closes it, and a device that
// another program holds is refused (sharing violation or access denied).
//
// The line is raw: binary mode, every
// byte passes unchanged in both directions (NUL bytes too), no parity check,
// no error or break replacement, no hardware or software flow control, DTR
// and RTS on.
//
// The handle is synchronous.  A read takes everything waiting in the
// device's queue at once, into a small buffer of the port, and later reads
// are served from it first: ReadFile asks for exactly the bytes that
// ClearCommError counts in the queue, which returns at once; with none
// there it asks for one byte with a total time-out (COMMTIMEOUTS) of what
// is left until the deadline, so no read waits past the deadline, and
// nothing left takes what has arrived and returns at once.  (Wine does not
// honour the time-outs that would make one ReadFile wait for the first byte
// and return with all there: it waits out the whole time-out.)  Bytes after
// a terminator stay in the buffer for the next read, as they would have in
// the device's queue, and purging the input queue empties it too.
//
// The state below is touched only under the driver-wide lock.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "kt5241.h"
#include "serial/serial_line.h"

namespace kt5241 {
namespace {

// The longest single wait handed to the device; longer port time-outs are
// waited out in several reads.
constexpr uint64_t kLongestWaitMs = 3600u * 1000u;
// Larger than any frame or answer block, so that a block that has arrived
// whole is taken in one read.
constexpr DWORD kInputBufferSize = 256;

struct Line {
    HANDLE handle = INVALID_HANDLE_VALUE;
    char path[kSerialDevicePathSize] = {};
    DWORD baudRate = 0;
    // The read time-out last given to the device, in ms; -1 for "return at
    // once with what has arrived", -2 before the first.
    int64_t readTimeoutMs = -2;
    // Read from the device, not yet taken by the service: input[next, end).
    unsigned char input[kInputBufferSize] = {};
    DWORD next = 0;
    DWORD end = 0;
};

Line lines[kSerialPortCount];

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

// Write time-outs: one port time-out plus twice the line time of the bytes,
// so that a write fails only when the line takes no byte for that long.
// Both zero would mean no time-out at all.
bool set_write_timeouts(Line &line, uint64_t timeoutNs) {
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(line.handle, &timeouts)) return false;
    const uint64_t ms = serial_ms_of(timeoutNs);
    timeouts.WriteTotalTimeoutConstant =
        static_cast<DWORD>(ms < kLongestWaitMs ? ms : kLongestWaitMs);
    // 10 bit times per byte, in whole milliseconds, twice.
    const DWORD perByte =
        line.baudRate > 0 ? (2u * 10u * 1000u + line.baudRate - 1) / line.baudRate : 20u;
    timeouts.WriteTotalTimeoutMultiplier = perByte > 0 ? perByte : 1;
    return SetCommTimeouts(line.handle, &timeouts) != 0;
}

// Makes the next read of one byte wait at most `ms` (0: not at all).
bool set_read_timeout(Line &line, uint64_t ms) {
    const int64_t wanted = ms == 0 ? -1 : static_cast<int64_t>(ms);
    if (line.readTimeoutMs == wanted) return true;
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(line.handle, &timeouts)) return false;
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
    if (!SetCommTimeouts(line.handle, &timeouts)) {
        line.readTimeoutMs = -2;
        return false;
    }
    line.readTimeoutMs = wanted;
    return true;
}

// Drops what was read ahead.
void forget_input(Line &line) {
    line.next = 0;
    line.end = 0;
}

void close_line(Line &line) {
    if (line.handle != INVALID_HANDLE_VALUE) CloseHandle(line.handle);
    line = Line{};
}

HANDLE open_device(const char *path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool held_elsewhere(DWORD why) {
    return why == ERROR_SHARING_VIOLATION || why == ERROR_ACCESS_DENIED;
}

// Whether another port of this process has `path` open.
bool held_by_other_port(int number, const char *path) {
    for (int other = 1; other <= kSerialPortCount; ++other) {
        const Line &line = lines[other - 1];
        if (other != number && line.handle != INVALID_HANDLE_VALUE && same_path(line.path, path)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool serial_environment_device(const char *variable, char (&buffer)[kSerialDevicePathSize],
                               const char *&value) {
    // From the process environment, not the C run-time's copy of it, which
    // misses what the program set with SetEnvironmentVariable.
    const DWORD length = GetEnvironmentVariableA(variable, buffer, sizeof buffer);
    if (length >= sizeof buffer) return false;
    value = length > 0 ? buffer : nullptr;
    return true;
}

void serial_default_device(int number, char (&path)[kSerialDevicePathSize]) {
    // The device namespace reaches every COM port, COM10 and up included.
    char fallback[] = "\\\\.\\COM0";
    fallback[sizeof fallback - 2] = static_cast<char>('0' + number);
    std::memcpy(path, fallback, sizeof fallback);
}

int serial_line_open(int number, const char (&path)[kSerialDevicePathSize], int32_t baudRate,
                     int inputQueueSize, int outputQueueSize, uint64_t timeoutNs) {
    Line &port = lines[number - 1];
    // An open port on the same device is reconfigured in place: a COM port
    // is opened by one handle at a time, and closing it would drop DTR.
    const bool reuse = port.handle != INVALID_HANDLE_VALUE && same_path(port.path, path);
    // One device is one port: a second port of this process would find it
    // held and take it for another program's.
    if (!reuse && held_by_other_port(number, path)) return kt5241_PORT_ERR_OPEN;
    HANDLE handle = reuse ? port.handle : open_device(path);
    DWORD why = reuse ? ERROR_SUCCESS : GetLastError();
    if (handle == INVALID_HANDLE_VALUE && port.handle != INVALID_HANDLE_VALUE &&
        held_elsewhere(why)) {
        // Perhaps another name of the device this port holds open.
        close_line(port);
        handle = open_device(path);
        why = GetLastError();
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return held_elsewhere(why) ? kt5241_PORT_ERR_BUSY : kt5241_PORT_ERR_OPEN;
    }
    const auto give_up = [&](int code) {
        if (handle != port.handle) CloseHandle(handle);
        return code;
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
        close_line(port);
        port.handle = handle;
        std::memcpy(port.path, path, sizeof port.path);
    }
    port.baudRate = static_cast<DWORD>(baudRate);
    port.readTimeoutMs = -2;
    if (!set_write_timeouts(port, timeoutNs) || !set_read_timeout(port, 0)) {
        if (!reuse) close_line(port);
        return kt5241_PORT_ERR_IO;
    }
    return 0;
}

void serial_line_close(int number) { close_line(lines[number - 1]); }

bool serial_line_is_open(int number) { return lines[number - 1].handle != INVALID_HANDLE_VALUE; }

bool serial_line_set_timeout(int number, uint64_t timeoutNs) {
    return set_write_timeouts(lines[number - 1], timeoutNs);
}

bool serial_line_flush_input(int number) {
    Line &line = lines[number - 1];
    forget_input(line);
    return PurgeComm(line.handle, PURGE_RXCLEAR) != 0;
}

// The write time-outs were set with the port time-out; a write that the
// line does not take within them fails, one that took some bytes goes on
// with the rest.
int serial_line_write(int number, const char *bytes, int count, uint64_t) {
    const HANDLE handle = lines[number - 1].handle;
    int written = 0;
    while (written < count) {
        DWORD done = 0;
        if (!WriteFile(handle, bytes + written, static_cast<DWORD>(count - written), &done,
                       nullptr)) {
            const DWORD why = GetLastError();
            if (why == ERROR_TIMEOUT || why == ERROR_SEM_TIMEOUT) {
                if (done == 0) return kt5241_PORT_ERR_TIMEOUT;
            } else {
                return kt5241_PORT_ERR_IO;
            }
        }
        if (done == 0) return kt5241_PORT_ERR_TIMEOUT;
        written += static_cast<int>(done);
    }
    return written;
}

// The bytes waiting in the device's input queue; 0 when it cannot tell.
DWORD bytes_waiting(HANDLE handle) {
    COMSTAT status{};
    DWORD errors = 0;
    return ClearCommError(handle, &errors, &status) ? status.cbInQue : 0;
}

int serial_line_read_byte(int number, unsigned char &byte, uint64_t deadline) {
    Line &line = lines[number - 1];
    while (line.next == line.end) {
        const DWORD waiting = bytes_waiting(line.handle);
        uint64_t left = 0;
        if (waiting == 0) {
            left = serial_ms_until(deadline, serial_clock_ns());
            if (left > kLongestWaitMs) left = kLongestWaitMs;
            if (!set_read_timeout(line, left)) return kt5241_PORT_ERR_IO;
        }
        // Bytes already in the queue are there at once, whatever the time-out.
        const DWORD wanted = waiting == 0 ? 1 : waiting < sizeof line.input ? waiting
                                                                               : sizeof line.input;
        DWORD got = 0;
        if (!ReadFile(line.handle, line.input, wanted, &got, nullptr)) {
            const DWORD why = GetLastError();
            if (why != ERROR_TIMEOUT && why != ERROR_SEM_TIMEOUT) return kt5241_PORT_ERR_IO;
            got = 0;
        }
        if (got > 0) {
            line.next = 0;
            line.end = got;
            break;
        }
        // A read that timed out, or returned early: go on while time is left.
        if ((waiting == 0 && left == 0) || serial_clock_ns() >= deadline) {
            return kt5241_PORT_ERR_TIMEOUT;
        }
    }
    byte = line.input[line.next++];
    return 0;
}

// The performance counter, not the tick count: a line held back for one
// port time-out must not end a tick (some 16 ms) early.
uint64_t serial_clock_ns() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    return ticks / perSecond * 1000000000u + ticks % perSecond * 1000000000u / perSecond;
}

}  // namespace kt5241
