// What the benchmarks of the instrument client share: their options, the
// percentile of their rows, and an instrument opened through the client on
// the simulated GPIB library or on a serial simulator.
#pragma once

#include <kt5241/client/instrument.h>

#include <memory>
#include <string>
#include <vector>

#include "serial/serial_simulator.h"

namespace kt5241::bench {

//   --repetitions=N  --baud=B  --markdown
struct SimulatedRunOptions {
    int repetitions = 30;
    int baud = 9600;
    bool markdown = false;
};
SimulatedRunOptions parseSimulatedRunOptions(int argc, char **argv, SimulatedRunOptions defaults = {});

// The value at rank p (0.5: the median) of `values`, taken, not interpolated.
double nearestRank(std::vector<double> values, double p);

// The simulated instrument at GPIB address 5 of `libraryFile`, which the
// driver then loads; null (and a line on standard error) when it does not open.
std::unique_ptr<client::Instrument> openSimulatedGpib(const char *libraryFile);

// The instrument 1,2 of `simulator` (started here), as COM1 at `baud`.
std::unique_ptr<client::Instrument> openSimulatedSerial(sim::SerialSimulator &simulator, int baud);

}  // namespace kt5241::bench
