// What serve and panel --serve share: the gateway (gateway/) the
// invocation asks for, its start report, its log and Ctrl-C.
#pragma once

#include <network_access.h>
#include <gateway.h>

#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "output.h"
#include "session.h"

namespace kt5241::tool {

struct GatewayPlan {
    gateway::ListenAddress address;
    gateway::GatewayRules rules;
};

// The gateway's address (`listen`, empty: its default) and rules from the
// options; the message when they are wrong (beyond loopback without
// --allow among them).
std::optional<std::string> planGateway(const Invocation &invocation, const std::string &listen, GatewayPlan &out);

// Each line of the gateway's log on standard error, with the time.
gateway::Log gatewayLog(const std::string &command);

// The resource name of each instrument, its port and identification.
Report servedReport(const GatewayPlan &plan, const std::vector<int> &ports,
                    const std::vector<Instrument *> &instruments, bool simulated);

// While it lives, SIGINT and SIGTERM stop the gateway; a second signal
// ends the program.
class GatewayStopSignal {
public:
    explicit GatewayStopSignal(gateway::Gateway &gateway);
    ~GatewayStopSignal();
    GatewayStopSignal(const GatewayStopSignal &) = delete;
    GatewayStopSignal &operator=(const GatewayStopSignal &) = delete;
};

}  // namespace kt5241::tool
