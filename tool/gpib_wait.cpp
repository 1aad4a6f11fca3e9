/*
 * Prints a line on standard error when a GPIB driver call is still running after a second.
 * WaitLine filters the calls and hands them to a single Watcher, whose background thread sleeps
 * until the call ends or the second is over. The two threads share the current call's number, line
 * and start time under one mutex. Each begin needs its end, which withdraws the call.
 */
#include "gpib_wait.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cli.h"
#include "console.h"

namespace kt5241::tool {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr int kTransferTimeoutSeconds = 10;  // the driver's GPIB time-out (T10s)

// One thread that watches the call under way, started with the first one.
class Watcher {
public:
    // The thread must be joined before its mutex and condition variable go; destroying a joinable
    // std::thread would terminate the program.
    ~Watcher() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    unsigned long begin(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Started under the lock, so the new thread cannot look at the state before the call below
        // is filled in.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        current_ = ++last_;
        line_ = line;
        started_ = Clock::now();
        changed_.notify_all();
        return current_;
    }

    void end(unsigned long id) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // An end that comes after a newer begin must not cancel the newer call.
            if (current_ != id) return;
            current_ = 0;
        }
        changed_.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (current_ == 0) {
                changed_.wait(lock);
                continue;
            }
            const unsigned long id = current_;
            // True means the call ended, or another replaced it, within the second: a call of 0.4
            // s prints nothing.
            if (changed_.wait_until(lock, started_ + kQuietFor, [&] { return stop_ || current_ != id; })) continue;
            // Printed with the mutex held, so end() cannot return halfway and the line never
            // follows its call's end.
            std::fputs(line_.c_str(), stderr);
            std::fflush(stderr);
            // Waits the call out, so its line appears once.
            changed_.wait(lock, [&] { return stop_ || current_ != id; });
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    bool stop_ = false;
    unsigned long current_ = 0, last_ = 0;
    std::string line_;
    Clock::time_point started_;
};

Watcher &watcher() {
    static Watcher instance;
    return instance;
}

bool enabled = true;

class WaitLine : public client::CallWatcher {
public:
    void begin(const Connection &connection, const std::string &what, int transfers) override {
        id_ = 0;
        if (!enabled || connection.link != Link::Gpib || !isTerminal(stderr)) return;
        // Two transfers give "at most 20 s".
        id_ = watcher().begin("kt5241: waiting for GPIB address " + std::to_string(connection.gpibAddress) + " " +
                              what + " (at most " + std::to_string(transfers * kTransferTimeoutSeconds) + " s)\n");
    }
    void end() override {
        if (id_ != 0) watcher().end(id_);
        id_ = 0;
    }

private:
    unsigned long id_ = 0;  // 0: not watched
};

}  // namespace

void enableGpibWaitNotices(bool on) { enabled = on; }

client::CallWatcher &gpibWaitLine() {
    static WaitLine line;
    return line;
}

}  // namespace kt5241::tool
