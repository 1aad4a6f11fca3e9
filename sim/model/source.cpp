/*
 * Works out which range the source uses and whether its output runs into a limit. Two constant
 * tables, for voltage and for current, point at members of SourceSettings, so the same range
 * functions serve both quantities. The level gives the range, the range picks one of two limits,
 * and the load turns the level into the value compared with that limit. Results are computed anew
 * from settings and load on each call.
 */
#include "model/source.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kt5241::sim {

// Values are positional, in the order of Quantity's fields; the last three are the lowest limit
// for both, then the highest PROT1 and PROT2.
const Quantity kVoltage{'V',
                        100.0,
                        kVoltageRanges,
                        std::size(kVoltageRanges),
                        OutputMode::Voltage,
                        &SourceSettings::voltage,
                        &SourceSettings::voltageAutoRange,
                        &SourceSettings::voltageRange,
                        &SourceSettings::voltageLimit1,
                        &SourceSettings::voltageLimit2,
                        0.1,
                        180.0,
                        20.0};

const Quantity kCurrent{'A',
                        0.1,
                        kCurrentRanges,
                        std::size(kCurrentRanges),
                        OutputMode::Current,
                        &SourceSettings::current,
                        &SourceSettings::currentAutoRange,
                        &SourceSettings::currentRange,
                        &SourceSettings::currentLimit1,
                        &SourceSettings::currentLimit2,
                        1e-4,
                        0.2,
                        0.02};

bool within(double value, double low, double high) {
    // The slack scales with the larger bound: for 0..100 it is 1e-7.
    const double slack = 1e-9 * std::max(std::fabs(low), std::fabs(high));
    return value >= low - slack && value <= high + slack;
}

double smallestRange(const Quantity &q, double magnitude) {
    // Relies on the ranges ascending: 0.5 V passes over 0.1 and gets 1.0, and zero gets the
    // smallest.
    for (std::size_t k = 0; k < q.rangeCount; ++k)
        if (within(magnitude, 0.0, q.ranges[k])) return q.ranges[k];
    return q.ranges[q.rangeCount - 1];
}

double Source::rangeInUse(const Quantity &q) const {
    if (!(settings.*q.autoRange)) return settings.*q.range;
    return smallestRange(q, std::fabs(settings.*q.level));
}

// In voltage output the current through the load meets the current limit,
// PROT2 on the 100 V range; in current output the voltage across it meets
// the voltage limit, PROT2 on the 100 mA range.
int Source::condition() const {
    const SourceSettings &s = settings;
    if (s.mode == OutputMode::Voltage) {
        // With auto range and 1000 ohms, 50 V uses the 100 V range, so its 0.05 A is over the 0.02
        // A default of PROT2 though under PROT1.
        const double limit = rangeInUse(kVoltage) >= kVoltage.maximum ? s.currentLimit2 : s.currentLimit1;
        const double v = std::fabs(s.voltage);
        // Zero volts is tested first, because 0/0 into a short would be NaN.
        const double i = v == 0.0 ? 0.0 : (load == 0.0 ? kOpenCircuit : v / load);
        return i > limit * (1.0 + 1e-9) ? ques::kCurrent : 0;
    }
    const double limit = rangeInUse(kCurrent) >= kCurrent.maximum ? s.voltageLimit2 : s.voltageLimit1;
    const double i = std::fabs(s.current);
    // Zero current into an open circuit is 0 V; multiplying zero by infinity would give NaN.
    const double v = i == 0.0 ? 0.0 : (std::isinf(load) ? kOpenCircuit : i * load);
    return v > limit * (1.0 + 1e-9) ? ques::kVoltage : 0;
}

// Nothing remembers an earlier report, so each call during a limit condition queues the error
// again.
void Source::reportLimits(StatusReporting &status) const {
    const int bits = condition();
    if (bits & ques::kCurrent) status.push(err::kCurrentLimit);
    if (bits & ques::kVoltage) status.push(err::kVoltageLimit);
}

}  // namespace kt5241::sim
