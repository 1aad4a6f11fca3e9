// Runs the pyserial client of the wall-time benchmark (a Python program,
// bench/sim/pyserial_client.py) over the cases' exchanges and reads its
// times into the cases' `pyserial` samples.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/wall_harness.h"

namespace kt5241::bench::wall {

// A missing interpreter or pyserial is reported, not a failure; a wrong
// exchange is.  False when there is no pyserial client to run.
bool runPyserialClient(const std::string &link, const std::string &device, int baud, std::vector<Case> &cases,
                       const Rounds &rounds, const Options &options, const std::function<void()> &clearLog,
                       const std::function<std::size_t()> &executed);

}  // namespace kt5241::bench::wall
