/*
 * Turns the benchmarks' command line into options, picks percentiles from samples, and opens
 * instruments through the client. Both open functions set the environment variables first and call
 * Instrument::open afterwards, so that the names are in place when the client opens. A failed open
 * is told on standard error and gives the caller a null pointer.
 */
#include "simulated_client.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kt5241::bench {

SimulatedRunOptions parseSimulatedRunOptions(int argc, char **argv, SimulatedRunOptions defaults) {
    SimulatedRunOptions options = defaults;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The 14 is the length of "--repetitions=". Text that is not a number reads as 0 and is
        // raised to 1.
        if (arg.rfind("--repetitions=", 0) == 0) options.repetitions = std::max(1, std::atoi(arg.c_str() + 14));
        else if (arg.rfind("--baud=", 0) == 0) options.baud = std::atoi(arg.c_str() + 7);
        else if (arg == "--markdown") options.markdown = true;
    }
    return options;
}

double nearestRank(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // With 30 values and p 0.5 the rank is 14.5, which lround takes to 15, the 16th smallest.
    return values[static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)))];
}

std::unique_ptr<client::Instrument> openSimulatedGpib(const char *libraryFile) {
    setenv("KT5241_SIM_GPIB", "addresses=5", 1);
    setenv("KT5241_GPIB_LIBRARY", libraryFile, 1);
    client::Connection c;
    c.gpibAddress = 5;
    client::OpenOutcome opened = client::Instrument::open(c);
    if (!opened.instrument) std::fprintf(stderr, "the simulated GPIB instrument does not open (%s)\n", libraryFile);
    return std::move(opened.instrument);
}

std::unique_ptr<client::Instrument> openSimulatedSerial(sim::SerialSimulator &simulator, int baud) {
    simulator.start();
    setenv("KT5241_COM1", simulator.devicePath().c_str(), 1);
    client::Connection c;
    c.link = client::Link::Serial;
    c.baud = baud;
    client::OpenOutcome opened = client::Instrument::open(c);
    if (!opened.instrument) std::fprintf(stderr, "the simulated serial instrument does not open\n");
    return std::move(opened.instrument);
}

}  // namespace kt5241::bench
