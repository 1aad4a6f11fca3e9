// A scripted serial port service: records every byte the driver writes and
// feeds it the bytes of a scripted instrument.
//
// Time is the fake's own and nothing waits for it: every byte the
// instrument sends arrives at a moment of that clock (at once, or later
// when scripted so); a read takes the next byte when it has arrived by the
// read's deadline, moving the clock to its arrival, and otherwise moves the
// clock to the deadline and times out.  The driver's pauses move it too.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace kt5241::testing {

struct PortOpen {
    int port;
    std::string deviceName;
    int baudRate, parity, dataBits, stopBits, inputQueueSize, outputQueueSize;
};

class FakeSerialPort {
public:
    static FakeSerialPort &instance();
    void reset();
    const SerialPortService &service() const { return table_; }

    // Bytes that the instrument sends now, or `seconds` from now.
    void queue_input(int port, const std::string &bytes) { queue_input_after(port, bytes, 0.0); }
    void queue_input_after(int port, const std::string &bytes, double seconds);
    // Bytes that the instrument has sent or will send and the driver has not
    // read or discarded yet.
    std::string pending_input(int port) const;
    // Called after every write (a frame, or an ACK/NAK byte) with the bytes
    // written; what it returns is queued as the instrument's reply, at once.
    std::function<std::string(int port, const std::string &written)> responder;

    // The fake's clock, in seconds since the reset.
    double now() const { return static_cast<double>(now_) * 1e-9; }
    void advance(double seconds);
    // The deadlines the driver read and dropped the input up to, in seconds
    // of the clock, in order.
    const std::vector<double> &discards(int port) { return discards_[port]; }

    // Every write on `port`: frames and single bytes, in order.
    const std::vector<std::string> &writes(int port) { return writes_[port]; }
    // Calls of com_wrt and com_wrt_byte, and of flush_in_q, on any port
    // number, also those the port refused.
    int write_calls() const { return writeCalls_; }
    int all_flushes() const;
    const std::vector<PortOpen> &opens() const { return opens_; }
    // The ports closed, in order (close_com of a port not open included).
    const std::vector<int> &closes() const { return closes_; }
    const std::vector<std::pair<int, double>> &timeouts() const { return timeouts_; }
    int flushes(int port) { return flushes_[port]; }

    // Injected errors: the next open of `port` fails with `code`, and so on.
    void fail_open(int port, int code) { openFailures_[port] = code; }
    void fail_set_time(int port, int code) { timeFailures_[port] = code; }
    void fail_next_write(int times = 1) { writeFailures_ += times; }

    bool is_open(int port) const { return open_.count(port) != 0 && open_.at(port); }

    // Implementation (public for the thunks).
    int open_com_config(int port, const char *name, int baud, int parity, int data, int stop,
                        int in, int out);
    int set_com_time(int port, double seconds);
    int flush_in_q(int port);
    int com_wrt(int port, const char *bytes, int count);
    int com_wrt_byte(int port, int byte);
    int com_rd_byte(int port);
    int com_rd_term(int port, char *buffer, int maxCount, int terminator);
    int close_com(int port);
    uint64_t read_deadline(int port);
    int discard_input_until(int port, uint64_t deadline);
    int error() const { return error_; }

private:
    FakeSerialPort();
    struct Arrival {
        uint64_t at;  // ns of the fake's clock
        char byte;
    };
    void after_write(int port, const std::string &written);
    // The next byte when it has arrived by `deadline`, else -1 with the
    // clock at the deadline.
    int take_by(int port, uint64_t deadline);
    void drop_arrived(int port);
    uint64_t timeout_of(int port) const;
    SerialPortService table_{};
    std::map<int, std::deque<Arrival>> input_;
    uint64_t now_ = 0;
    std::map<int, uint64_t> timeoutNs_;
    std::map<int, std::vector<double>> discards_;
    std::map<int, std::vector<std::string>> writes_;
    std::map<int, int> flushes_;
    std::map<int, bool> open_;
    std::map<int, int> openFailures_, timeFailures_;
    std::vector<PortOpen> opens_;
    std::vector<int> closes_;
    std::vector<std::pair<int, double>> timeouts_;
    int writeFailures_ = 0;
    int writeCalls_ = 0;
    int error_ = 0;
};

}  // namespace kt5241::testing
