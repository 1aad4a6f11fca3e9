// The serial line on a POSIX system, through termios.
//
// COM port n is by default /dev/ttyS(n-1).  A device belongs to one process
// at a time: the driver takes an exclusive flock() on its open file (the
// lock other serial programs take, pyserial's exclusive=True among them).
// A device that another program holds is refused before anything is changed
// or written on it.  The lock lasts until the driver closes the device or
// the process ends, however it ends: the system drops it with the last
// descriptor.  The terminal's exclusive mode (TIOCEXCL) is not used: it is
// a mark on the terminal, not on the process, and outlives a program that
// ends without closing the device while anything else keeps the terminal
// open (the other end of a pseudo-terminal, a port bridge), refusing every
// later program that is not root.
//
// The line is raw: every byte
// passes unchanged in both directions, with no echo, no flow control and no
// signals from control characters (ETX is the interrupt character of a
// cooked terminal).  The descriptor stays non-blocking and every wait is a
// poll() bounded by a deadline, so a read never hangs past it.
//
// A read takes everything waiting in the system's queue at once, into a
// small buffer of the port; later reads are served from it first.  Bytes
// after a terminator stay there for the next read, as they would have in the
// system's queue, and flushing the input queue empties it too.
//
// The state below is touched only under the driver-wide lock.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kt5241.h"
#include "serial/serial_line.h"

namespace kt5241 {
namespace {

// Larger than any frame or answer block, so that a block that has arrived
// whole is taken in one read.
constexpr int kInputBufferSize = 256;

struct Line {
    int fd = -1;
    // Read from the device, not yet taken by the service: input[next, end).
    unsigned char input[kInputBufferSize] = {};
    int next = 0;
    int end = 0;
    // The last read left the system's queue empty, so the next one waits
    // for a byte first instead of failing with EAGAIN and then waiting.
    bool drained = false;
};

Line lines[kSerialPortCount];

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

// Whether another port of this process has `path` open.
bool held_by_other_port(int number, const char *path) {
    for (int other = 1; other <= kSerialPortCount; ++other) {
        const int fd = lines[other - 1].fd;
        if (other != number && fd >= 0 && same_device(fd, path)) return true;
    }
    return false;
}

// Opens the terminal `path` for this process alone: 0 with the descriptor in
// `fd`, or the port error.  A file that is no terminal is not locked: it is
// refused anyway.  A terminal that another program put in exclusive mode
// refuses the open itself (EBUSY), for any user but root.
int open_exclusive(const char *path, int &fd) {
    fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == EBUSY ? kt5241_PORT_ERR_BUSY : kt5241_PORT_ERR_OPEN;
    const auto refuse = [&fd](int code) {
        close(fd);
        fd = -1;
        return code;
    };
    termios line{};
    if (tcgetattr(fd, &line) != 0) return refuse(kt5241_PORT_ERR_NOT_SERIAL);
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) return refuse(kt5241_PORT_ERR_BUSY);
    return 0;
}

// Gives the device up; the lock goes with the descriptor.
void close_descriptor(int fd) { close(fd); }

enum class Wait { ready, timed_out, failed };

Wait wait_for(int fd, short events, uint64_t deadline) {
    for (;;) {
        const uint64_t left = serial_ms_until(deadline, serial_clock_ns());
        const int ms = left >= static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        pollfd watched{fd, events, 0};
        const int result = poll(&watched, 1, ms);
        if (result > 0) return (watched.revents & events) != 0 ? Wait::ready : Wait::failed;
        if (result == 0) {
            if (ms == 0 || serial_clock_ns() >= deadline) return Wait::timed_out;
            continue;
        }
        if (errno != EINTR) return Wait::failed;
    }
}

// Drops what was read ahead; nothing is known of the system's queue.
void forget_input(Line &line) {
    line.next = 0;
    line.end = 0;
    line.drained = false;
}

// Reads what is waiting into the empty buffer, waiting for it until
// `deadline`; 0, or the kt5241_PORT_ERR_* code.
int fill_input(Line &line, uint64_t deadline) {
    for (;;) {
        if (line.drained) {
            const Wait wait = wait_for(line.fd, POLLIN, deadline);
            if (wait == Wait::timed_out) return kt5241_PORT_ERR_TIMEOUT;
            if (wait == Wait::failed) return kt5241_PORT_ERR_IO;
        }
        const ssize_t result = read(line.fd, line.input, sizeof line.input);
        if (result > 0) {
            line.next = 0;
            line.end = static_cast<int>(result);
            line.drained = result < static_cast<ssize_t>(sizeof line.input);
            return 0;
        }
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            line.drained = true;
            continue;
        }
        return kt5241_PORT_ERR_IO;  // hung up, or a device error
    }
}

}  // namespace

bool serial_environment_device(const char *variable, char (&)[kSerialDevicePathSize],
                               const char *&value) {
    const char *found = std::getenv(variable);
    value = (found != nullptr && found[0] != '\0') ? found : nullptr;
    return true;
}

void serial_default_device(int number, char (&path)[kSerialDevicePathSize]) {
    std::snprintf(path, sizeof path, "/dev/ttyS%d", number - 1);
}

// The kernel's queues serve as input and output queue; their sizes are not
// configurable and exceed the 512 bytes the driver asks for.
int serial_line_open(int number, const char (&path)[kSerialDevicePathSize], int32_t baudRate, int,
                     int, uint64_t) {
    speed_t speed{};
    if (!speed_of(baudRate, speed)) return kt5241_PORT_ERR_BAUD_RATE;
    const int opened = lines[number - 1].fd;
    // An open port on the same device is reconfigured in place: closing it
    // would drop the modem lines and could hang up the other end.
    const bool reuse = opened >= 0 && same_device(opened, path);
    int fd = opened;
    if (!reuse) {
        // One device is one port, as on Windows: a second port of this
        // process would find the device locked and take it for another
        // program's.
        if (held_by_other_port(number, path)) return kt5241_PORT_ERR_OPEN;
        const int refused = open_exclusive(path, fd);
        if (refused != 0) return refused;
    }
    const auto give_up = [&](int code) {
        if (!reuse) close_descriptor(fd);
        return code;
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
        // Closing the port drops what its line had read ahead, too.
        serial_line_close(number);
        lines[number - 1].fd = fd;
    }
    return 0;
}

void serial_line_close(int number) {
    Line &line = lines[number - 1];
    if (line.fd >= 0) close_descriptor(line.fd);
    line = Line{};
}

bool serial_line_is_open(int number) { return lines[number - 1].fd >= 0; }

// Every wait is bounded when it starts; nothing to tell the line.
bool serial_line_set_timeout(int, uint64_t) { return true; }

bool serial_line_flush_input(int number) {
    Line &line = lines[number - 1];
    forget_input(line);
    if (tcflush(line.fd, TCIFLUSH) != 0) return false;
    line.drained = true;
    return true;
}

// Waits for room in the output queue at most one port time-out at a time:
// the write fails only when the line takes no byte for that long.
int serial_line_write(int number, const char *bytes, int count, uint64_t timeoutNs) {
    const int fd = lines[number - 1].fd;
    int written = 0;
    uint64_t deadline = serial_clock_ns() + timeoutNs;
    while (written < count) {
        const ssize_t result = write(fd, bytes + written, static_cast<size_t>(count - written));
        if (result > 0) {
            written += static_cast<int>(result);
            deadline = serial_clock_ns() + timeoutNs;
            continue;
        }
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait wait = wait_for(fd, POLLOUT, deadline);
            if (wait == Wait::timed_out) return kt5241_PORT_ERR_TIMEOUT;
            if (wait == Wait::failed) return kt5241_PORT_ERR_IO;
            continue;
        }
        return kt5241_PORT_ERR_IO;
    }
    return written;
}

int serial_line_read_byte(int number, unsigned char &byte, uint64_t deadline) {
    Line &line = lines[number - 1];
    if (line.next == line.end) {
        const int result = fill_input(line, deadline);
        if (result != 0) return result;
    }
    byte = line.input[line.next++];
    return 0;
}

uint64_t serial_clock_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace kt5241
