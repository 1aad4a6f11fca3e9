// A scripted serial port service: records every byte the driver writes and
// feeds it the bytes of a scripted instrument.
#pragma once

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

    // Bytes that the instrument has sent and the driver has not read yet.
    void queue_input(int port, const std::string &bytes) { input_[port] += bytes; }
    const std::string &pending_input(int port) { return input_[port]; }
    // Called after every write (a frame, or an ACK/NAK byte) with the bytes
    // written; what it returns is queued as the instrument's reply.
    std::function<std::string(int port, const std::string &written)> responder;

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
    int error() const { return error_; }

private:
    FakeSerialPort();
    void after_write(int port, const std::string &written);
    SerialPortService table_{};
    std::map<int, std::string> input_;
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
