// The network gateway: every instrument it is given looks like a LAN
// instrument, SCPI over a raw TCP socket of its own (VISA
// "TCPIP0::host::port::SOCKET").  Messages end in a line feed (CR LF
// accepted); a message that holds a '?' is a query, and its answer goes back
// with a line feed.
//
// Any number of clients at once, one exchange at a time per line: each
// message takes the gate of its instrument's line (kt5241/client/gate.h),
// which the panel in the same process takes too, so that a message of the
// gateway never comes between a setting of the panel and its check.  A
// client that goes away in the middle of an exchange leaves the exchange to
// end as it would (its answer is read and dropped), and nothing of it for
// the others.
//
// Bad input is refused as an instrument would refuse it, with an entry in
// the client's own error queue (input_rules.h) and nothing on the line; a
// query the line could not get an answer to gives no answer, like a LAN
// instrument's, and an entry.  "SYST:ERR?" reads the client's entries
// first, then the instrument's; "*ESR?" adds the client's event bits.
//
//   Gateway gateway(rules, log);
//   if (!gateway.bind(address, instruments.size(), error)) ...
//   gateway.serve(instruments);   // until gateway.stop()
#pragma once

#include <kt5241/client/gate.h>
#include <kt5241/client/instrument.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network_access.h"

namespace kt5241::gateway {

struct GatewayRules {
    int mostClients = 8;  // connections at once per instrument; more are closed at once
    // From the first byte of a line to its line feed; a client that takes
    // longer is closed.  Also how long an answer may wait to be taken.
    std::chrono::milliseconds lineDeadline = std::chrono::seconds(5);
    // How a message waits for its line: behind how many others at most, and how long.
    client::GateBounds gate{64, std::chrono::minutes(1)};
    AllowList allow;  // empty: every client (a loopback address)
};

// One line for people about a client: it came, went, was turned away, sent
// a line that was refused, or got no answer.  Called from the gateway's
// threads, one call at a time.
using Log = std::function<void(const std::string &line)>;

class Gateway {
public:
    Gateway(GatewayRules rules, Log log);
    ~Gateway();
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // One listening socket per instrument: the first at the address's
    // port, the others at the ports after it (port 0: a free one each).
    // False with `error` when one cannot listen; none is left open then.
    bool bind(const ListenAddress &address, std::size_t count, std::string &error);
    const std::vector<int> &ports() const { return ports_; }

    // Serves instruments[i] on socket i until stop(); every client is closed
    // and its thread ended when it returns.  The instruments stay open.
    void serve(const std::vector<client::Instrument *> &instruments);
    // From any thread, or from a signal handler (it only writes to a pipe).
    void stop();

private:
    struct Client;
    struct Socket;

    void accept(Socket &socket);
    void reap(bool all);
    void closeAll();

    const GatewayRules rules_;
    const Log log_;
    std::mutex logMutex_;
    std::vector<int> ports_;
    std::vector<std::unique_ptr<Socket>> sockets_;
    int stopPipe_[2] = {-1, -1};
    std::mutex clientsMutex_;
    std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace kt5241::gateway
