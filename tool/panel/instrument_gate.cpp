/*
 * Admits one holder at a time, with requests ahead of the reading; all waits share one mutex and
 * one condition variable.
 */
#include "instrument_gate.h"

namespace kt5241::tool::panel {

bool InstrumentGate::enterForRequest() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_ || waitingRequests_ >= mostWaiting_) return false;
    ++waitingRequests_;
    // Waiting releases the mutex, so enterForReading() sees the raised count and holds back.
    changed_.wait(lock, [this] { return !held_ || closed_; });
    --waitingRequests_;
    if (closed_) {
        changed_.notify_all();
        return false;
    }
    held_ = true;
    return true;
}

bool InstrumentGate::enterForReading() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || (!held_ && waitingRequests_ == 0); });
    if (closed_) return false;
    held_ = true;
    return true;
}

void InstrumentGate::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }
    // Wakes all: entrants and close() wait for different conditions, and a single wake-up could
    // reach one that cannot go on.
    changed_.notify_all();
}

void InstrumentGate::close() {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
}

}  // namespace kt5241::tool::panel
