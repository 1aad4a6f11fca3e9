// The gate of a line: one holder at a time, callers of the first rank in
// the order they came and before the background, bounded waiting.
#include <gtest/gtest.h>
#include <kt5241/client/gate.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kt5241::client {
namespace {

using namespace std::chrono_literals;

// Waits until `count` callers wait in `gate` (seen from outside: a request
// with no room ahead is turned away while they do).
void waitForWaiting(LineGate &gate, int count) {
    for (;;) {
        if (!gate.enter(GatePriority::Request, {count, 0ms}) ) {
            if (gate.enter(GatePriority::Request, {count, 0ms}).refusal() == GateRefusal::Busy) return;
        }
        std::this_thread::sleep_for(1ms);
    }
}

TEST(Gate, RequestsGoInTheOrderTheyCameAndBeforeTheBackground) {
    LineGate gate;
    GateHold first = gate.enter(GatePriority::Request);
    ASSERT_TRUE(first);
    std::vector<int> order;
    std::mutex orderMutex;
    auto enter = [&](GatePriority priority, int name) {
        GateHold hold = gate.enter(priority);
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(hold ? name : -name);
    };
    std::thread background(enter, GatePriority::Background, 9);
    std::this_thread::sleep_for(20ms);
    std::thread one(enter, GatePriority::Request, 1);
    waitForWaiting(gate, 1);
    std::thread two(enter, GatePriority::Request, 2);
    waitForWaiting(gate, 2);
    first.release();
    one.join();
    two.join();
    background.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 9}));
}

TEST(Gate, WaitingIsBounded) {
    LineGate gate;
    GateHold held = gate.enter(GatePriority::Request);
    ASSERT_TRUE(held);
    // Nobody ahead may wait: turned away at once.
    EXPECT_EQ(gate.enter(GatePriority::Request, {0, 10s}).refusal(), GateRefusal::Busy);
    // Room to wait, but not for long.
    EXPECT_EQ(gate.enter(GatePriority::Request, {4, 20ms}).refusal(), GateRefusal::TimedOut);
    EXPECT_EQ(gate.enter(GatePriority::Background, {4, 20ms}).refusal(), GateRefusal::TimedOut);
    // One that gave up does not hold up the next.
    held.release();
    EXPECT_TRUE(gate.enter(GatePriority::Request, {4, 0ms}));
}

TEST(Gate, ClosingTurnsTheWaitingAwayAndWaitsForTheHolder) {
    LineGate gate;
    GateHold held = gate.enter(GatePriority::Request);
    std::atomic<int> refusal{-1};
    std::thread waiting([&] { refusal = static_cast<int>(gate.enter(GatePriority::Request).refusal()); });
    waitForWaiting(gate, 1);
    std::thread closing([&] { gate.close(); });
    waiting.join();
    EXPECT_EQ(refusal, static_cast<int>(GateRefusal::Closed));
    held.release();
    closing.join();
    EXPECT_EQ(gate.enter(GatePriority::Request).refusal(), GateRefusal::Closed);
}

TEST(Gate, OneGatePerLineInTheProcess) {
    EXPECT_EQ(LineGate::of({Link::Serial, 1}), LineGate::of({Link::Serial, 1}));
    EXPECT_NE(LineGate::of({Link::Serial, 1}), LineGate::of({Link::Serial, 2}));
    EXPECT_NE(LineGate::of({Link::Serial, 0}), LineGate::of({Link::Gpib, 0}));
}

}  // namespace
}  // namespace kt5241::client
