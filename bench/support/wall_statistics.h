// The figures of the wall-time benchmark: medians and quantiles of each
// case's calls, and one result row per case beside its floor.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/wall_harness.h"

namespace kt5241::bench::wall {

// The q-quantile of `values` (0.5: the median), interpolated; 0 for none.
double quantile(std::vector<double> values, double q);

// The medians of one client's calls; `measured` false where it has none.
struct Figures {
    bool measured = false;
    double median = 0.0;
    double p90 = 0.0;
    double cpu = 0.0;
};
Figures figures(const Samples &samples);

struct Result {
    std::string link;
    std::string call;
    double floor = 0.0;
    double goal = 0.0;
    std::size_t lineBytes = 0;
    double pauses = 0.0;
    Figures driver, plain, pyserial;
};

// One result per case: the floor from its bytes at `byteTime` seconds each
// and its pauses, beside the figures of the driver and the clients.
void summarise(const std::string &link, double byteTime, double goal, const std::vector<Case> &cases,
               std::vector<Result> &results);

}  // namespace kt5241::bench::wall
