// The panel's HTTP server under its own connection rules, which the
// server library does not have: every request must arrive whole, headers
// and body, within a deadline (a client that sends a byte now and then
// cannot keep a connection), at most kMostConnections connections are
// served at once (more are turned away with 503 at once), and the listening
// socket is the panel's alone (no SO_REUSEPORT: a second panel on a port in
// use cannot listen).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>

namespace kt5241::panel {

struct ConnectionRules {
    int mostConnections = 32;
    std::chrono::milliseconds requestDeadline = std::chrono::seconds(5);  // headers and body
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(2);       // between requests
    std::chrono::milliseconds writeTimeout = std::chrono::seconds(5);
    int requestsPerConnection = 100;
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(const ConnectionRules &rules);

    // After binding: the library listens with a backlog of 5, so that a
    // burst of connections waits for the client's retransmission (a second
    // and more); the cap is the panel's own.
    void widenBacklog();

    // Whether the request being answered on this thread ran out of its
    // deadline (the error handler then answers 408).
    static bool requestTimedOut();

private:
    bool process_and_close_socket(socket_t sock) override;

    const ConnectionRules rules_;
    std::atomic<int> open_{0};
};

}  // namespace kt5241::panel
