/*
 * Reduces the raw samples of each case to medians and a 90 % quantile, and puts them beside the
 * case's floor. summarise() calls figures() for each of the three clients, and figures() calls
 * quantile().
 */
#include "support/wall_statistics.h"

#include <algorithm>
#include <cmath>

namespace kt5241::bench::wall {

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // With 25 values and q 0.9 the position is 21.6: six tenths of the way from index 21 to index
    // 22.
    const double position = q * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(position));
    // At q = 1 low is already the last index, and the limit keeps high inside.
    const std::size_t high = std::min(low + 1, values.size() - 1);
    const double fraction = position - static_cast<double>(low);
    return values[low] + (values[high] - values[low]) * fraction;
}

Figures figures(const Samples &samples) {
    Figures f;
    f.measured = !samples.wall.empty();
    // Wall and CPU are sorted apart, so their medians may come from different calls.
    f.median = quantile(samples.wall, 0.5);
    f.p90 = quantile(samples.wall, 0.9);
    f.cpu = quantile(samples.cpu, 0.5);
    return f;
}

void summarise(const std::string &link, double byteTime, double goal, const std::vector<Case> &cases,
               std::vector<Result> &results) {
    for (const Case &c : cases) {
        Result r;
        r.link = link;
        r.call = c.call;
        // For example, 24 bytes at 1 ms each and a pause of 0.01 s make 0.034 s.
        r.floor = static_cast<double>(c.lineBytes) * byteTime + c.pauses;
        r.goal = goal;
        r.lineBytes = c.lineBytes;
        r.pauses = c.pauses;
        r.driver = figures(c.driver);
        r.plain = figures(c.plain);
        r.pyserial = figures(c.pyserial);
        results.push_back(r);
    }
}

}  // namespace kt5241::bench::wall
