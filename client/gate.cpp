/*
 * Lets one caller at a time use a line. LineGate::enter hands out a GateHold, and releasing or
 * destroying that hold calls leave, which wakes the waiters to test their conditions again. The
 * flags and the ticket queue change only under the gate's mutex.
 */
#include "kt5241/client/gate.h"

#include <algorithm>
#include <map>

namespace kt5241::client {

// The source is emptied so that leave runs once per entry.
GateHold::GateHold(GateHold &&other) noexcept : gate_(other.gate_), refusal_(other.refusal_) { other.gate_ = nullptr; }

GateHold &GateHold::operator=(GateHold &&other) noexcept {
    if (this != &other) {
        release();
        gate_ = other.gate_;
        refusal_ = other.refusal_;
        other.gate_ = nullptr;
    }
    return *this;
}

GateHold::~GateHold() { release(); }

void GateHold::release() {
    if (gate_) gate_->leave();
    gate_ = nullptr;
}

std::shared_ptr<LineGate> LineGate::of(const LineKey &line) {
    static std::mutex mutex;
    // Entries are never erased, so a hold's plain pointer to one of these gates stays valid.
    static std::map<LineKey, std::shared_ptr<LineGate>> gates;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<LineGate> &gate = gates[line];
    if (!gate) gate = std::make_shared<LineGate>();
    return gate;
}

GateHold LineGate::enter(GatePriority priority, const GateBounds &bounds) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + bounds.mostWait;
    if (closed_) return GateHold(nullptr, GateRefusal::Closed);
    if (priority == GatePriority::Background) {
        const bool entered =
            changed_.wait_until(lock, deadline, [this] { return closed_ || (!held_ && waiting_.empty()); });
        if (closed_) return GateHold(nullptr, GateRefusal::Closed);
        if (!entered) return GateHold(nullptr, GateRefusal::TimedOut);
        held_ = true;
        return GateHold(this, GateRefusal::None);
    }
    // The holder is not counted: with mostAhead 4, three waiting lets this caller queue, four
    // turns it away.
    if (static_cast<int>(waiting_.size()) >= bounds.mostAhead) return GateHold(nullptr, GateRefusal::Busy);
    const std::uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    const bool entered =
        changed_.wait_until(lock, deadline, [&] { return closed_ || (!held_ && waiting_.front() == ticket); });
    // Done on every outcome; a ticket left at the front would block all later callers. One that
    // timed out may stand anywhere, hence the search.
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    // Whoever is next, or the background, may go now.
    changed_.notify_all();
    // Closing also ends the wait with true, so it is tested first.
    if (closed_) return GateHold(nullptr, GateRefusal::Closed);
    if (!entered) return GateHold(nullptr, GateRefusal::TimedOut);
    held_ = true;
    return GateHold(this, GateRefusal::None);
}

void LineGate::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

// A thread that calls this while holding the gate waits forever.
void LineGate::close() {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
}

}  // namespace kt5241::client
