// One client of the gateway on one instrument: its lines in, its answers
// out, its own error queue; a thread of its own runs it.
#pragma once

#include <kt5241/client/gate.h>
#include <kt5241/client/instrument.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gateway.h"
#include "input_rules.h"

namespace kt5241::gateway {

class Session {
public:
    // `fd`: the connected socket, which the session reads and writes but
    // does not close.
    Session(int fd, std::string peer, client::Instrument &instrument, const GatewayRules &rules,
            std::function<void(const std::string &)> log);

    // Until the client leaves, breaks the line deadline or the socket is shut down.
    void run();

    // What the gateway does with one message: the answer to send back, if any.
    std::optional<std::string> exchange(const std::string &message);
    ClientErrors &errors() { return errors_; }

private:
    bool readSome(LineReader &reader, std::chrono::steady_clock::time_point &lineStart);
    bool handle(const Line &line);
    bool sendAll(const std::string &text);
    void fail(const std::string &message, const std::string &detail);

    const int fd_;
    const std::string peer_;
    client::Instrument &instrument_;
    const GatewayRules &rules_;
    const std::function<void(const std::string &)> log_;
    std::shared_ptr<client::LineGate> gate_;
    ClientErrors errors_;
    long messages_ = 0;
};

}  // namespace kt5241::gateway
