/*
 * Opens both ends of a pseudo-terminal and moves bytes through the master with time limits, while
 * the slave descriptor serves to watch what is queued for the driver. Waits work against a fixed
 * deadline on the steady clock, so interruptions and partial reads don't lengthen them. If the
 * constructor fails part way, a descriptor stays -1, so callers must check ok() first.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace kt5241::testing {

namespace {
using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    // The cast cuts off fractions of a millisecond, and a passed deadline gives 0, because poll
    // takes a negative timeout as waiting forever.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Clock::time_point after(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool readable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd watched{fd, POLLIN, 0};
        const int result = poll(&watched, 1, ms_left(deadline));
        if (result > 0) return (watched.revents & POLLIN) != 0;
        if (result == 0) return false;
        if (errno != EINTR) return false;
    }
}
}  // namespace

PseudoTerminal::PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can be opened only after grantpt and unlockpt have succeeded.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char *name = ptsname(master_);
    if (name == nullptr) return;
    slavePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
    hang_up();
    if (slave_ >= 0) close(slave_);
}

void PseudoTerminal::hang_up() {
    if (master_ >= 0) close(master_);
    // Makes a second hang_up, such as the destructor's, do nothing.
    master_ = -1;
}

bool PseudoTerminal::send(const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t result = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return false;
        sent += static_cast<size_t>(result);
    }
    return true;
}

std::string PseudoTerminal::receive(size_t count, double seconds) {
    const auto deadline = after(seconds);
    std::string got;
    while (got.size() < count && readable(master_, deadline)) {
        char buffer[256];
        // Never asks for more than is missing, so later bytes stay queued for the next call: a
        // count of 300 reads at most 256, then the rest.
        const size_t want = count - got.size() < sizeof buffer ? count - got.size() : sizeof buffer;
        const ssize_t result = read(master_, buffer, want);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) break;
        got.append(buffer, static_cast<size_t>(result));
    }
    return got;
}

bool PseudoTerminal::slave_readable(double seconds) { return readable(slave_, after(seconds)); }

size_t PseudoTerminal::slave_queued() const {
    int count = 0;
    return ioctl(slave_, FIONREAD, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

bool PseudoTerminal::slave_holds(size_t count, double seconds) const {
    const auto deadline = after(seconds);
    for (;;) {
        // Checked before the deadline, so even 0 seconds gets one look.
        if (slave_queued() >= count) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kt5241::testing
