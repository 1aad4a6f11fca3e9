// One instrument, many requests: the panel's calls to the driver run one at a
// time, and a sequence (a setting, its verification, the read-back) is never
// interleaved with another.  Requests from people go before the background
// reading, and only a few may wait, so that a slow line cannot tie up every
// thread of the server.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kt5241::tool::panel {

class InstrumentGate {
public:
    explicit InstrumentGate(int mostWaiting) : mostWaiting_(mostWaiting) {}

    // false at once when `mostWaiting` requests wait already, or the gate is closed.
    bool enterForRequest();
    // Waits while requests wait; false when the gate is closed.
    bool enterForReading();
    void leave();
    // No one enters any more; returns when whoever was inside has left.
    void close();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const int mostWaiting_;
    int waitingRequests_ = 0;
    bool held_ = false;
    bool closed_ = false;
};

// Holds the gate for a scope.
class GateHold {
public:
    GateHold(InstrumentGate &gate, bool entered) : gate_(gate), entered_(entered) {}
    ~GateHold() {
        if (entered_) gate_.leave();
    }
    GateHold(const GateHold &) = delete;
    GateHold &operator=(const GateHold &) = delete;
    explicit operator bool() const { return entered_; }

private:
    InstrumentGate &gate_;
    bool entered_;
};

}  // namespace kt5241::tool::panel
