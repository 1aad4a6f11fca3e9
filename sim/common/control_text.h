// Text views of an instrument for the control requests.
#pragma once

#include <string>

#include "model/instrument.h"

namespace kt5241::sim {

// One line of key=value pairs (see docs/simulator.md).
std::string stateText(const Instrument &instrument);
// The executed messages, one a line, oldest first.
std::string logText(const Instrument &instrument);

}  // namespace kt5241::sim
