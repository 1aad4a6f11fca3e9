// Sleeps to absolute deadlines without timer slack: what the plain client
// pauses with, and how the report measures this machine's wake-ups.
#pragma once

#include <time.h>

namespace kt5241::bench::wall {

// A monotonic deadline `seconds` from now.
timespec deadlineAfter(double seconds);
void sleepUntil(const timespec &deadline);

// The calling thread without timer slack while this lives: its sleeps end
// at their deadlines, not up to the slack later.
class WithoutTimerSlack {
public:
    WithoutTimerSlack();
    ~WithoutTimerSlack();
    WithoutTimerSlack(const WithoutTimerSlack &) = delete;
    WithoutTimerSlack &operator=(const WithoutTimerSlack &) = delete;

private:
    const int slack_;
};

}  // namespace kt5241::bench::wall
