// The report of the wall-time benchmark: a table on the terminal, the same
// table in Markdown on request, and the state of the machine it ran on.
#pragma once

#include <string>
#include <vector>

#include "support/wall_harness.h"
#include "support/wall_statistics.h"

namespace kt5241::bench::wall {

// The load average and how late this machine wakes a sleeping thread now.
std::string machineState();

void report(const std::vector<Result> &results, const Options &options, const std::string &stateBefore);

}  // namespace kt5241::bench::wall
