// The links of the wall-time benchmark, each a file of its own: the driver's
// calls on that link as cases, measured by the harness in bench/support/.
#pragma once

#include <vector>

#include "support/wall_harness.h"
#include "support/wall_statistics.h"

namespace kt5241::bench::wall {

// The simulated NI-488.2 library, instrument at address 5.
void benchGpib(const Options &options, std::vector<Result> &results);
// The serial simulator on a pseudo-terminal at `baud`, with the plain C and
// the pyserial client on the same line.
void benchSerial(int baud, const Options &options, std::vector<Result> &results);

}  // namespace kt5241::bench::wall
