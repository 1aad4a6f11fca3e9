#include "serial/paced_line.h"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kt5241::sim {
namespace {

[[noreturn]] void throwErrno(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

speed_t speedCode(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
    }
}

void makeRaw(int fd, int baud) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;  // not a terminal: nothing to set
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (speed_t code = speedCode(baud)) cfsetspeed(&t, code);
    tcsetattr(fd, TCSANOW, &t);
}

timespec timeoutUntil(SerialClock::time_point wake) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - SerialClock::now()).count();
    if (ns < 0) ns = 0;
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    return timeout;
}

}  // namespace

PacedLine::PacedLine(LineSettings settings, FrameResponder &responder, Trace &trace)
    : settings_(std::move(settings)), responder_(responder), trace_(trace) {
    if (settings_.baud > 0)
        byteTime_ = std::chrono::duration_cast<SerialClock::duration>(std::chrono::duration<double>(10.0 / settings_.baud));
}

PacedLine::~PacedLine() { stop(); }

void PacedLine::open() {
    if (settings_.device.empty()) {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd_ < 0) throwErrno("posix_openpt");
        if (grantpt(fd_) != 0 || unlockpt(fd_) != 0) throwErrno("grantpt/unlockpt");
        char name[256];
        if (ptsname_r(fd_, name, sizeof name) != 0) throwErrno("ptsname_r");
        path_ = name;
        holdFd_ = ::open(name, O_RDWR | O_NOCTTY);
        if (holdFd_ < 0) throwErrno("open " + path_);
        makeRaw(holdFd_, settings_.baud);
    } else {
        path_ = settings_.device;
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) throwErrno("open " + path_);
        makeRaw(fd_, settings_.baud);
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

void PacedLine::start() {
    if (running()) return;
    open();
    if (pipe(wakeFds_) != 0) throwErrno("pipe");
    trace_.line("note", "line " + path_ + " open");
    thread_ = std::thread([this] { run(); });
}

void PacedLine::stop() {
    if (thread_.joinable()) {
        char byte = 0;
        if (::write(wakeFds_[1], &byte, 1) < 0) { /* the thread also ends on a closed pipe */ }
        thread_.join();
    }
    for (int *fd : {&fd_, &holdFd_, &wakeFds_[0], &wakeFds_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    responder_.restart();
    out_.clear();
    in_.clear();
}

// The earliest of the next reply due and the next byte through.
SerialClock::time_point PacedLine::wakeTime() const {
    SerialClock::time_point wake = SerialClock::time_point::max();
    if (!out_.empty()) wake = std::min(wake, out_.front().reply.due);
    if (!in_.empty()) wake = std::min(wake, nextInput_);
    return wake;
}

void PacedLine::run() {
#ifdef __linux__
    // Paced bytes are due at exact times: wake up for them without the
    // default 50 us of timer slack, which is a tenth of a byte at 19200 baud.
    if (paced()) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    char buffer[512];
    for (;;) {
        const SerialClock::time_point wake = wakeTime();
        timespec timeout{};
        timespec *timeoutPtr = nullptr;
        if (settings_.busyWait) {
            timeoutPtr = &timeout;
        } else if (wake != SerialClock::time_point::max()) {
            timeout = timeoutUntil(wake);
            timeoutPtr = &timeout;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        const int ready = ppoll(fds, 2, timeoutPtr, nullptr);
        if (ready < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            readInput(buffer, sizeof buffer);
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // A device without its other end: do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        feedDue();
        writeDue();
    }
}

void PacedLine::readInput(char *buffer, std::size_t size) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n <= 0) return;
    trace_.bytes("recv", std::string_view(buffer, static_cast<std::size_t>(n)));
    // The first byte starts on the line now, or when the one before it is
    // through, and is taken 10 bit times later.
    if (in_.empty() && paced()) nextInput_ = std::max(nextInput_, SerialClock::now()) + byteTime_;
    in_.insert(in_.end(), buffer, buffer + n);
}

// Hands the responder every byte that is through.
void PacedLine::feedDue() {
    const SerialClock::time_point now = SerialClock::now();
    while (!in_.empty() && (!paced() || now >= nextInput_)) {
        const char byte = in_.front();
        in_.pop_front();
        // A reply starts when the byte before it was through, however late
        // this thread woke up.
        const SerialClock::time_point through = paced() ? nextInput_ : now;
        // The next byte, already there, follows on the line at once.
        if (paced() && !in_.empty()) nextInput_ += byteTime_;
        replies_.clear();
        responder_.take(byte, through, replies_);
        for (LineReply &reply : replies_) queue(std::move(reply));
    }
}

// In order of due time, behind every reply that has started going out.
void PacedLine::queue(LineReply reply) {
    const SerialClock::time_point due = reply.due;
    auto at = std::find_if(out_.begin(), out_.end(),
                           [due](const Outgoing &o) { return !o.started && o.reply.due > due; });
    out_.insert(at, Outgoing{std::move(reply)});
}

void PacedLine::writeDue() {
    while (!out_.empty()) {
        const SerialClock::time_point now = SerialClock::now();
        Outgoing &front = out_.front();
        LineReply &reply = front.reply;
        if (reply.due > now) return;
        if (paced() && !front.started && !reply.bytes.empty()) {
            // A byte reaches the other end when its 10 bit times are over,
            // the first one of a reply too.
            front.started = true;
            reply.due = std::max(reply.due, outputFree_) + byteTime_;
            if (reply.due > now) return;
        }
        const std::size_t n = paced() ? 1 : reply.bytes.size();
        const ssize_t written = reply.bytes.empty() ? 0 : ::write(fd_, reply.bytes.data(), n);
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                reply.due = now + std::chrono::milliseconds(1);
                return;
            }
            trace_.line("note", std::string("write failed: ") + std::strerror(errno));
            out_.pop_front();
            continue;
        }
        trace_.bytes("send", std::string_view(reply.bytes).substr(0, static_cast<std::size_t>(written)));
        reply.bytes.erase(0, static_cast<std::size_t>(written));
        if (paced()) outputFree_ = reply.due;
        if (!reply.bytes.empty()) {
            if (paced()) reply.due += byteTime_;
            continue;
        }
        if (reply.block) responder_.blockSent(reply);
        out_.pop_front();
    }
}

}  // namespace kt5241::sim
