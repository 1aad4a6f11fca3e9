// One exchange at a time per line, for any number of callers in one process
// (the panel's requests and its background reading, a network gateway's
// clients): whoever holds a line's gate makes the driver calls of one
// operation (a setting, its verification and its read-back) without another
// caller's calls between them.
//
// Waiting is bounded: a caller says how many others may wait before it at
// most (it is turned away at once beyond that) and how long it waits at
// most.  Callers of the first rank go in the order they came; background
// callers go only when no one of the first rank waits.
//
//   std::shared_ptr<LineGate> gate = LineGate::of(lineOf(connection));
//   GateHold hold = gate->enter(GatePriority::Request, {4, std::chrono::seconds(30)});
//   if (!hold) ...  // busy, timed out or closed: nothing was sent
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "kt5241/client/connection.h"

namespace kt5241::client {

enum class GatePriority { Request, Background };

struct GateBounds {
    int mostAhead = 4;  // callers of the first rank already waiting, beyond which this one is turned away
    std::chrono::milliseconds mostWait = std::chrono::minutes(1);
};

enum class GateRefusal { None, Busy, TimedOut, Closed };

class LineGate;

// Holds a gate for a scope; false when it was not entered.
class GateHold {
public:
    GateHold() = default;
    GateHold(GateHold &&other) noexcept;
    GateHold &operator=(GateHold &&other) noexcept;
    ~GateHold();
    explicit operator bool() const { return gate_ != nullptr; }
    GateRefusal refusal() const { return refusal_; }
    void release();

private:
    friend class LineGate;
    GateHold(LineGate *gate, GateRefusal refusal) : gate_(gate), refusal_(refusal) {}
    LineGate *gate_ = nullptr;
    GateRefusal refusal_ = GateRefusal::None;
};

class LineGate {
public:
    LineGate() = default;
    LineGate(const LineGate &) = delete;
    LineGate &operator=(const LineGate &) = delete;

    // The gate of a line, the same for every caller in this process.
    static std::shared_ptr<LineGate> of(const LineKey &line);

    GateHold enter(GatePriority priority, const GateBounds &bounds = {});
    // No one enters any more (the waiting are turned away); returns when the
    // holder has left.  Only for a gate of one's own (not one from of()).
    void close();

private:
    friend class GateHold;
    void leave();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool closed_ = false;
    std::uint64_t nextTicket_ = 0;
    std::deque<std::uint64_t> waiting_;  // callers of the first rank, in the order they came
};

}  // namespace kt5241::client
