// --sim: the project's simulator behind the driver, set up before the first
// driver call.  GPIB: the driver loads the simulated NI-488.2 library with
// an instrument at the given address.  Serial: a simulated line on a new
// pseudo-terminal, served in this process, with an instrument at the given
// group and user address; KT5241_COMn names it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli.h"

namespace kt5241::tool {

class Simulator {
public:
    virtual ~Simulator() = default;
    // "a simulated source at GPIB address 5"
    virtual std::string description() const = 0;
    // A control request of the simulator (see docs/simulator.md).
    virtual bool control(const std::string &request, std::string &reply) = 0;
    // The messages the instrument received since the last call, in order.
    virtual std::vector<std::string> takeMessages() = 0;
};

// Starts the simulator and points the driver at it; nullptr with `error`
// when it cannot be started.
std::unique_ptr<Simulator> startSimulator(const Invocation &invocation, std::string &error);

// The instruments the simulator holds: those serve names (--instrument),
// else the connection's.
std::vector<Connection> simulatedInstruments(const Invocation &invocation);

// Where the simulated GPIB library is looked for, in order.
std::vector<std::string> simulatedGpibLibraryCandidates(const std::string &option);

}  // namespace kt5241::tool
