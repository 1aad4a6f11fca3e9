// COM ports 1 to 4 on a POSIX system, through termios.
//
// COM port n is the device given as deviceName, else the one named by the
// environment variable KT5241_COMn, else /dev/ttyS(n-1).  The line is raw:
// every byte passes unchanged in both directions, with no echo, no flow
// control and no signals from control characters (ETX is the interrupt
// character of a cooked terminal).  8 data bits, no parity, 1 stop bit, at
// 1200, 1800, 2400, 4800, 9600 or 19200 baud.  The descriptor stays non-blocking and every wait is
// a poll() bounded by the port time-out, so a read never hangs past it.
//
// The state below is touched only under the driver-wide lock.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kt5241.h"
#include "serial/serial_port.h"

namespace kt5241 {
namespace {

constexpr int kPortCount = 4;
// Until the time-out is set, as after a fresh open.
constexpr double kDefaultTimeoutSeconds = 10.0;
constexpr size_t kDevicePathSize = 256;

struct Port {
    int fd = -1;
    double timeoutSeconds = kDefaultTimeoutSeconds;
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
    if (port.fd < 0) {
        error = kt5241_PORT_ERR_NOT_OPEN;
        return nullptr;
    }
    return &port;
}

bool device_path(int number, const char *deviceName, char (&path)[kDevicePathSize]) {
    const char *name = (deviceName != nullptr && deviceName[0] != '\0') ? deviceName : nullptr;
    if (name == nullptr) {
        char variable[] = "KT5241_COM0";
        variable[sizeof variable - 2] = static_cast<char>('0' + number);
        const char *value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') name = value;
    }
    if (name == nullptr) {
        std::snprintf(path, sizeof path, "/dev/ttyS%d", number - 1);
        return true;
    }
    const size_t length = strnlen(name, sizeof path);
    if (length == sizeof path) return false;
    std::memcpy(path, name, length + 1);
    return true;
}

struct LineSpeed {
    int32_t baudRate;
    speed_t speed;
};
constexpr LineSpeed kSpeeds[] = {{1200, B1200}, {1800, B1800}, {2400, B2400},
                                 {4800, B4800}, {9600, B9600}, {19200, B19200}};

bool speed_of(int32_t baudRate, speed_t &speed) {
    for (const LineSpeed &known : kSpeeds) {
        if (known.baudRate == baudRate) {
            speed = known.speed;
            return true;
        }
    }
    return false;
}

void make_raw(termios &line, speed_t speed) {
    line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP |
                                           INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN |
                                           NOFLSH | TOSTOP);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CLOCAL: the line works without a carrier, as on a three-wire cable.
    line.c_cflag |= CREAD | CLOCAL | CS8;
    // With VMIN 1 a non-blocking read without data is EAGAIN, never 0, so a
    // read of 0 always means the line hung up.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    cfsetispeed(&line, speed);
    cfsetospeed(&line, speed);
}

bool same_device(int fd, const char *path) {
    struct stat opened {};
    struct stat named {};
    if (fstat(fd, &opened) != 0 || stat(path, &named) != 0) return false;
    if (S_ISCHR(opened.st_mode) && S_ISCHR(named.st_mode)) return opened.st_rdev == named.st_rdev;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

double now_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

enum class Wait { ready, timed_out, failed };

Wait wait_for(int fd, short events, double deadline) {
    for (;;) {
        const double left = deadline - now_seconds();
        int ms = 0;
        if (left > 0.0) {
            ms = left >= static_cast<double>(INT_MAX) / 1000.0
                     ? INT_MAX
                     : static_cast<int>(std::ceil(left * 1000.0));
        }
        pollfd watched{fd, events, 0};
        const int result = poll(&watched, 1, ms);
        if (result > 0) return (watched.revents & events) != 0 ? Wait::ready : Wait::failed;
        if (result == 0) {
            if (ms == 0 || now_seconds() >= deadline) return Wait::timed_out;
            continue;
        }
        if (errno != EINTR) return Wait::failed;
    }
}

// Reads one byte; 0, or the error.  Bytes already received are taken even
// when the deadline has passed, so a time-out of 0 gets what has arrived.
int read_one(int fd, unsigned char &byte, double deadline) {
    for (;;) {
        const ssize_t result = read(fd, &byte, 1);
        if (result == 1) return 0;
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait wait = wait_for(fd, POLLIN, deadline);
            if (wait == Wait::timed_out) return kt5241_PORT_ERR_TIMEOUT;
            if (wait == Wait::failed) return kt5241_PORT_ERR_IO;
            continue;
        }
        return kt5241_PORT_ERR_IO;  // hung up, or a device error
    }
}

int open_com_config(int number, const char *deviceName, int32_t baudRate, int parity, int dataBits,
                    int stopBits, int, int) {
    // The kernel's queues serve as input and output queue; their sizes are
    // not configurable and exceed the 512 bytes the driver asks for.
    if (number < 1 || number > kPortCount) return record(kt5241_PORT_ERR_PORT_NUMBER);
    speed_t speed{};
    if (!speed_of(baudRate, speed)) return record(kt5241_PORT_ERR_BAUD_RATE);
    // The instrument's line is 8N1; no other framing is offered.
    if (parity != 0 || dataBits != 8 || stopBits != 1) {
        return record(kt5241_PORT_ERR_LINE_SETTINGS);
    }
    char path[kDevicePathSize];
    if (!device_path(number, deviceName, path)) return record(kt5241_PORT_ERR_OPEN);

    Port &port = ports[number - 1];
    // An open port on the same device is reconfigured in place: closing it
    // would drop the modem lines and could hang up the other end.
    const bool reuse = port.fd >= 0 && same_device(port.fd, path);
    const int fd = reuse ? port.fd : open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return record(kt5241_PORT_ERR_OPEN);
    const auto give_up = [&](int code) {
        if (!reuse) close(fd);
        return record(code);
    };

    termios line{};
    if (tcgetattr(fd, &line) != 0) return give_up(kt5241_PORT_ERR_NOT_SERIAL);
    make_raw(line, speed);
    if (tcsetattr(fd, TCSANOW, &line) != 0) return give_up(kt5241_PORT_ERR_IO);
    // tcsetattr succeeds when any one change took; a device that refused
    // the speed shows it only here.
    termios applied{};
    if (tcgetattr(fd, &applied) != 0) return give_up(kt5241_PORT_ERR_IO);
    if (cfgetospeed(&applied) != speed) return give_up(kt5241_PORT_ERR_BAUD_RATE);

    if (!reuse) {
        if (port.fd >= 0) close(port.fd);
        port.fd = fd;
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
    port->timeoutSeconds = seconds;
    return record(0);
}

int flush_in_q(int number) {
    int error = 0;
    Port *port = open_port(number, error);
    if (port == nullptr) return record(error);
    return record(tcflush(port->fd, TCIFLUSH) == 0 ? 0 : kt5241_PORT_ERR_IO);
}

// Waits for room in the output queue at most one port time-out at a time:
// the write fails only when the line takes no byte for that long.
int com_wrt(int number, const char *bytes, int count) {
    int error = 0;
    Port *port = open_port(number, error);
    if (port == nullptr) return record(error);
    if (count < 0 || (count > 0 && bytes == nullptr)) return record(kt5241_PORT_ERR_IO);
    int written = 0;
    double deadline = now_seconds() + port->timeoutSeconds;
    while (written < count) {
        const ssize_t result =
            write(port->fd, bytes + written, static_cast<size_t>(count - written));
        if (result > 0) {
            written += static_cast<int>(result);
            deadline = now_seconds() + port->timeoutSeconds;
            continue;
        }
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait wait = wait_for(port->fd, POLLOUT, deadline);
            if (wait == Wait::timed_out) return record(kt5241_PORT_ERR_TIMEOUT);
            if (wait == Wait::failed) return record(kt5241_PORT_ERR_IO);
            continue;
        }
        return record(kt5241_PORT_ERR_IO);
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
    const int result = read_one(port->fd, byte, now_seconds() + port->timeoutSeconds);
    if (result != 0) return record(result);
    record(0);
    return byte;
}

// One port time-out bounds the whole read, not each byte.  A terminator
// outside 0 to 255 means none.  Bytes are taken one at a time so that none
// after the terminator leaves the kernel's queue.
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
    const double deadline = now_seconds() + port->timeoutSeconds;
    int stored = 0;
    while (stored < maxCount) {
        unsigned char byte = 0;
        const int result = read_one(port->fd, byte, deadline);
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

}  // namespace

const SerialPortService kSystemSerialPort = {
    open_com_config, set_com_time, flush_in_q,  com_wrt,
    com_wrt_byte,    com_rd_byte,  com_rd_term, get_rs232_err,
};

}  // namespace kt5241
