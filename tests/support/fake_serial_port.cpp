/*
 * Serves as the serial port layer behind a SerialPortService table whose entries forward to one
 * process-wide object. That object records what callers do to each port and answers reads from a
 * queue of bytes per port. An accepted write goes through after_write, where the responder may add
 * a reply to the same port's queue, and com_rd_byte and com_rd_term then take bytes off its front.
 * The operations share one error code across all ports, so it describes the latest of them. State
 * carries over between tests until reset() runs.
 */
#include "fake_serial_port.h"

#include "kt5241.h"

namespace kt5241::testing {

namespace {
FakeSerialPort &fake() { return FakeSerialPort::instance(); }
bool valid_port(int port) { return port >= 1 && port <= 4; }
}  // namespace

FakeSerialPort &FakeSerialPort::instance() {
    static FakeSerialPort the_fake;
    return the_fake;
}

FakeSerialPort::FakeSerialPort() {
    // The lambdas capture nothing and find the object through fake(). None may be called from
    // here, because that would re-enter the initialisation of the static in instance().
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
}

// Leaves table_ as it is, so references from service() stay usable. Ports that were open become
// closed without an entry in closes_.
void FakeSerialPort::reset() {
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
    opens_.push_back({port, name ? name : "", baud, parity, data, stop, in, out});
    auto failure = openFailures_.find(port);
    // An injected failure is used up by one call and goes before the port number check. The
    // attempt is already in opens_, but the port's open state does not change.
    if (failure != openFailures_.end()) {
        error_ = failure->second;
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
    return error_;
}

int FakeSerialPort::flush_in_q(int port) {
    ++flushes_[port];
    input_[port].clear();
    error_ = is_open(port) ? 0 : kt5241_PORT_ERR_NOT_OPEN;
    return error_;
}

void FakeSerialPort::after_write(int port, const std::string &written) {
    writes_[port].push_back(written);
    if (responder) input_[port] += responder(port, written);
}

int FakeSerialPort::com_wrt(int port, const char *bytes, int count) {
    ++writeCalls_;
    if (!is_open(port)) return error_ = kt5241_PORT_ERR_NOT_OPEN;
    // Only frames use up an injected failure; com_wrt_byte does not look at the counter. A failed
    // frame counts in writeCalls_ but is not in writes_.
    if (writeFailures_ > 0) {
        --writeFailures_;
        return error_ = kt5241_PORT_ERR_IO;
    }
    error_ = 0;
    after_write(port, std::string(bytes, static_cast<size_t>(count)));
    return count;
}

int FakeSerialPort::com_wrt_byte(int port, int byte) {
    ++writeCalls_;
    if (!is_open(port)) return error_ = kt5241_PORT_ERR_NOT_OPEN;
    error_ = 0;
    after_write(port, std::string(1, static_cast<char>(byte)));
    return 1;
}

int FakeSerialPort::com_rd_byte(int port) {
    if (!is_open(port)) return error_ = kt5241_PORT_ERR_NOT_OPEN;
    std::string &in = input_[port];
    if (in.empty()) return error_ = kt5241_PORT_ERR_TIMEOUT;
    error_ = 0;
    // Through unsigned char, byte 0xFF is returned as 255 and not as -1.
    const int byte = static_cast<unsigned char>(in.front());
    in.erase(0, 1);
    return byte;
}

int FakeSerialPort::com_rd_term(int port, char *buffer, int maxCount, int terminator) {
    if (!is_open(port)) {
        error_ = kt5241_PORT_ERR_NOT_OPEN;
        return 0;
    }
    std::string &in = input_[port];
    int stored = 0;
    // With "AB\rC" queued, terminator 13 and room for 10, this stores "AB", drops the "\r",
    // returns 2 and leaves "C". With room for 2 the "\r" stays queued. No NUL is appended.
    while (stored < maxCount) {
        if (in.empty()) {
            error_ = kt5241_PORT_ERR_TIMEOUT;
            return stored;
        }
        const char c = in.front();
        in.erase(0, 1);
        if (static_cast<unsigned char>(c) == terminator) break;
        buffer[stored++] = c;
    }
    error_ = 0;
    return stored;
}

int FakeSerialPort::close_com(int port) {
    closes_.push_back(port);
    if (!valid_port(port)) return error_ = kt5241_PORT_ERR_PORT_NUMBER;
    if (!is_open(port)) return error_ = kt5241_PORT_ERR_NOT_OPEN;
    open_[port] = false;
    input_[port].clear();
    return error_ = 0;
}

}  // namespace kt5241::testing
