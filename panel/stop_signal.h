// Ctrl-C (SIGINT) and SIGTERM end the panel in order: the server stops, the
// instrument is closed.  A second Ctrl-C ends the program at once.
#pragma once

#include <functional>
#include <thread>

namespace kt5241::panel {

class StopSignal {
public:
    // `stop` runs on a thread of its own when the signal comes.
    explicit StopSignal(std::function<void()> stop);
    ~StopSignal();  // puts the previous handlers back
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

private:
    std::thread watcher_;
};

}  // namespace kt5241::panel
