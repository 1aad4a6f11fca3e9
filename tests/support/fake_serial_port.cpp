/*
 * Plays the serial port service on a simulated clock counted in nanoseconds. Input is held per
 * port as bytes with arrival times, sorted by time; writes are logged and passed to the responder,
 * whose reply joins that input. Reads and discards move the clock forward, so time-outs can be
 * tested without waiting. A port must be opened before it can be read or written, and the outcome
 * of the latest operation stays in error_ for get_rs232_err.
 */
#include "fake_serial_port.h"

#include <iterator>

#include "kt5241.h"

namespace kt5241::testing {

namespace {
FakeSerialPort &fake() { return FakeSerialPort::instance(); }
bool valid_port(int port) { return port >= 1 && port <= 4; }
// As the system's service before its time-out is set.
constexpr uint64_t kDefaultTimeoutNs = uint64_t{10} * 1000000000u;
// Adding 0.5 rounds to the nearest nanosecond, so a product that lands just below a whole number
// is not cut down by one. Zero and negative times become 0, which means at once.
uint64_t ns_of(double seconds) { return seconds > 0.0 ? static_cast<uint64_t>(seconds * 1e9 + 0.5) : 0; }
}  // namespace

FakeSerialPort &FakeSerialPort::instance() {
    static FakeSerialPort the_fake;
    return the_fake;
}

FakeSerialPort::FakeSerialPort() {
    table_.open_com_config = [](int port, const char *name, int32_t baud, int parity, int data,
                                int stop, int in, int out) {
        return fake().open_com_config(port, name, baud, parity, data, stop, in, out);
    };
    table_.set_com_time = [](int port, double s) { return fake().set_com_time(port, s); };
    table_.flush_in_q = [](int port) { return fake().flush_in_q(port); };
    table_.com_wrt = [](int port, const char *b, int n) { return fake().com_wrt(port, b, n); };
    table_.com_wrt_byte = [](int port, int b) { return fake().com_wrt_byte(port, b); };
    table_.com_rd_byte = [](int port) { return fake().com_rd_byte(port); };
    table_.com_rd_term = [](int port, char *b, int n, int t) {
        return fake().com_rd_term(port, b, n, t);
    };
    table_.get_rs232_err = []() { return fake().error(); };
    table_.close_com = [](int port) { return fake().close_com(port); };
    table_.read_deadline = [](int port) { return fake().read_deadline(port); };
    table_.discard_input_until = [](int port, uint64_t deadline) {
        return fake().discard_input_until(port, deadline);
    };
}

void FakeSerialPort::reset() {
    // The responder belongs to one test and may refer to its fixture, so it must not outlive it.
    responder = nullptr;
    input_.clear();
    writes_.clear();
    flushes_.clear();
    open_.clear();
    openFailures_.clear();
    timeFailures_.clear();
    opens_.clear();
    closes_.clear();
    timeouts_.clear();
    now_ = 0;
    timeoutNs_.clear();
    discards_.clear();
    writeFailures_ = 0;
    writeCalls_ = 0;
    error_ = 0;
}

int FakeSerialPort::all_flushes() const {
    int count = 0;
    for (const auto &port : flushes_) count += port.second;
    return count;
}

int FakeSerialPort::open_com_config(int port, const char *name, int baud, int parity, int data,
                                    int stop, int in, int out) {
    // The attempt is logged before its outcome is known, so refused opens are recorded as well.
    opens_.push_back({port, name ? name : "", baud, parity, data, stop, in, out});
    auto failure = openFailures_.find(port);
    if (failure != openFailures_.end()) {
        error_ = failure->second;
        // An injected open failure works once; a second attempt on the same port goes through the
        // normal check.
        openFailures_.erase(failure);
        return error_;
    }
    error_ = valid_port(port) ? 0 : kt5241_PORT_ERR_PORT_NUMBER;
    if (error_ == 0) open_[port] = true;
    return error_;
}

int FakeSerialPort::set_com_time(int port, double seconds) {
    timeouts_.emplace_back(port, seconds);
    auto failure = timeFailures_.find(port);
    if (failure != timeFailures_.end()) {
        error_ = failure->second;
        timeFailures_.erase(failure);
        return error_;
    }
    error_ = is_open(port) ? 0 : kt5241_PORT_ERR_NOT_OPEN;
    // The new time-out applies to reads started from now on, since a deadline is worked out when a
    // read begins.
    if (error_ == 0) timeoutNs_[port] = ns_of(seconds);
    return error_;
}

void FakeSerialPort::queue_input_after(int port, const std::string &bytes, double seconds) {
    const uint64_t at = now_ + ns_of(seconds);
    std::deque<Arrival> &in = input_[port];
    // In order of arrival; bytes due at the same moment keep their order.
    auto where = in.end();
    while (where != in.begin() && std::prev(where)->at > at) --where;
    // Inserting invalidates deque iterators, so the position is taken anew from each insert and
    // moved past the new byte. With A due at 100 and B at 300, adding "xy" for 200 gives A, x, y,
    // B.
    for (const char byte : bytes) where = std::next(in.insert(where, Arrival{at, byte}));
}

std::string FakeSerialPort::pending_input(int port) const {
    std::string bytes;
    // Looks the port up with find because indexing would add an entry, which a const method cannot
    // do.
    const auto in = input_.find(port);
    if (in != input_.end()) {
        for (const Arrival &arrival : in->second) bytes += arrival.byte;
    }
    return bytes;
}

void FakeSerialPort::advance(double seconds) { now_ += ns_of(seconds); }

uint64_t FakeSerialPort::timeout_of(int port) const {
    const auto timeout = timeoutNs_.find(port);
    return timeout == timeoutNs_.end() ? kDefaultTimeoutNs : timeout->second;
}

void FakeSerialPort::drop_arrived(int port) {
    std::deque<Arrival> &in = input_[port];
    while (!in.empty() && in.front().at <= now_) in.pop_front();
}

// Every read goes through here. A byte due exactly at the deadline still counts as arrived, and
// the clock never moves backwards: a byte that is already waiting is taken without any time
// passing.
int FakeSerialPort::take_by(int port, uint64_t deadline) {
    std::deque<Arrival> &in = input_[port];
    if (in.empty() || in.front().at > deadline) {
        if (deadline > now_) now_ = deadline;
        return -1;
    }
    if (in.front().at > now_) now_ = in.front().at;
    // Going through unsigned char keeps a byte such as 0xFF at 255; as a signed char it would
    // become -1, the time-out result.
    const int byte = static_cast<unsigned char>(in.front().byte);
    in.pop_front();
    return byte;
}

int FakeSerialPort::flush_in_q(int port) {
    ++flushes_[port];
    // Only bytes that have arrived by now are dropped; those scripted for later stay queued and
    // will still be read.
    drop_arrived(port);
    error_ = is_open(port) ? 0 : kt5241_PORT_ERR_NOT_OPEN;
    return error_;
}

uint64_t FakeSerialPort::read_deadline(int port) { return is_open(port) ? now_ + timeout_of(port) : 0; }

int FakeSerialPort::discard_input_until(int port, uint64_t deadline) {
    if (!is_open(port)) return error_ = kt5241_PORT_ERR_NOT_OPEN;
    discards_[port].push_back(static_cast<double>(deadline) * 1e-9);
    // The clock moves before the drop, so bytes arriving during the wait, up to and including the
    // deadline, are discarded too. A deadline already past leaves the clock alone and drops what
    // has arrived.
    if (deadline > now_) now_ = deadline;
    drop_arrived(port);
    return error_ = 0;
}

void FakeSerialPort::after_write(int port, const std::string &written) {
    writes_[port].push_back(written);
    // The reply is dated now, so it queues behind bytes that have already arrived but ahead of
    // those scripted for later.
    if (responder) queue_input(port, responder(port, written));
}

int FakeSerialPort::com_wrt(int port, const char *bytes, int count) {
    // Counted ahead of the checks, so a test can prove that the driver did not even try to write.
    ++writeCalls_;
    if (!is_open(port)) return error_ = kt5241_PORT_ERR_NOT_OPEN;
    if (writeFailures_ > 0) {
        --writeFailures_;
        return error_ = kt5241_PORT_ERR_IO;
    }
    error_ = 0;
    after_write(port, std::string(bytes, static_cast<size_t>(count)));
    return count;
}

// Injected write failures are neither looked at nor used up here; they wait for the next com_wrt.
int FakeSerialPort::com_wrt_byte(int port, int byte) {
    ++writeCalls_;
    if (!is_open(port)) return error_ = kt5241_PORT_ERR_NOT_OPEN;
    error_ = 0;
    after_write(port, std::string(1, static_cast<char>(byte)));
    return 1;
}

int FakeSerialPort::com_rd_byte(int port) {
    if (!is_open(port)) return error_ = kt5241_PORT_ERR_NOT_OPEN;
    // Each single-byte read gets a full time-out of its own, counted from the present clock.
    const int byte = take_by(port, now_ + timeout_of(port));
    if (byte < 0) return error_ = kt5241_PORT_ERR_TIMEOUT;
    error_ = 0;
    return byte;
}

// One port time-out bounds the whole read, as in the system's service.
int FakeSerialPort::com_rd_term(int port, char *buffer, int maxCount, int terminator) {
    if (!is_open(port)) {
        error_ = kt5241_PORT_ERR_NOT_OPEN;
        return 0;
    }
    // Fixed once for all bytes. With a time-out of 1 s and bytes due at 0.6 s and 1.2 s, this read
    // returns one byte and times out at 1 s, while two com_rd_byte calls would get both.
    const uint64_t deadline = now_ + timeout_of(port);
    int stored = 0;
    while (stored < maxCount) {
        const int byte = take_by(port, deadline);
        if (byte < 0) {
            error_ = kt5241_PORT_ERR_TIMEOUT;
            // The bytes read so far are kept and counted, so the caller must look at the error to
            // tell a time-out from a complete text.
            return stored;
        }
        // The terminator is taken from the input but not stored. If maxCount is reached first, the
        // read ends without error and the terminator stays queued.
        if (byte == terminator) break;
        buffer[stored++] = static_cast<char>(byte);
    }
    error_ = 0;
    return stored;
}

int FakeSerialPort::close_com(int port) {
    closes_.push_back(port);
    if (!valid_port(port)) return error_ = kt5241_PORT_ERR_PORT_NUMBER;
    if (!is_open(port)) return error_ = kt5241_PORT_ERR_NOT_OPEN;
    open_[port] = false;
    // Unread input and the time-out end with the connection, so a reopened port starts empty and
    // with the default time-out. The logs of writes and flushes stay for the test to inspect.
    input_[port].clear();
    timeoutNs_.erase(port);
    return error_ = 0;
}

}  // namespace kt5241::testing
