// What the simulated source is, apart from how it is programmed: its
// settings with their *RST values, its ranges and limits, and the load that
// decides whether the output runs into a limit.
#pragma once

#include <cstddef>
#include <limits>

#include "model/ieee488.h"

namespace kt5241::sim {

// Bits of the questionable status condition register (STAT:QUES:COND?).
namespace ques {
constexpr int kVoltage = 1;
constexpr int kCurrent = 2;
}  // namespace ques

enum class OutputMode { Voltage, Current };

// Full-scale values of the fixed ranges.
constexpr double kVoltageRanges[] = {0.01, 0.1, 1.0, 10.0, 100.0};
constexpr double kCurrentRanges[] = {0.001, 0.01, 0.1};

constexpr double kOpenCircuit = std::numeric_limits<double>::infinity();

// The programmed settings; the initial values are those of power-on and *RST.
struct SourceSettings {
    OutputMode mode = OutputMode::Voltage;
    double voltage = 0.0;         // V
    double current = 0.0;         // A
    bool voltageAutoRange = true;
    double voltageRange = 0.01;   // fixed full scale, V (while auto: where auto left it)
    bool currentAutoRange = true;
    double currentRange = 0.001;  // A
    double currentLimit1 = 0.1;   // SOUR:CURR:PROT1, A
    double currentLimit2 = 0.02;  // SOUR:CURR:PROT2, A (100 V range)
    double voltageLimit1 = 10.0;  // SOUR:VOLT:PROT1, V
    double voltageLimit2 = 10.0;  // SOUR:VOLT:PROT2, V (100 mA range)
    bool externalSense = false;   // SOUR:VOLT:ALC:SOUR EXT
    bool keysLocked = false;      // SYST:KLOC
};

// One of the two quantities the source programs, so that the voltage and
// the current commands share their rules.
struct Quantity {
    char unit;       // the suffix letter, 'V' or 'A'
    double maximum;  // the highest level and full scale: 100 V, 100 mA
    const double *ranges;
    std::size_t rangeCount;
    OutputMode mode;  // the output that setting its level makes
    double SourceSettings::*level;
    bool SourceSettings::*autoRange;
    double SourceSettings::*range;
    // Its own limits, PROT1 and PROT2, and the intervals they accept.
    double SourceSettings::*limit1;
    double SourceSettings::*limit2;
    double limitLow, limit1High, limit2High;
};
extern const Quantity kVoltage;
extern const Quantity kCurrent;

// Whether value lies in [low, high], with the slack of a decimal text.
bool within(double value, double low, double high);
// The smallest fixed range of `q` that holds `magnitude` (the largest when none does).
double smallestRange(const Quantity &q, double magnitude);

// Not thread-safe: the instrument holds its lock around every use.
class Source {
public:
    SourceSettings settings;
    double load = 1000.0;  // ohms; kOpenCircuit for no load

    void reset() { settings = SourceSettings{}; }
    // The full scale in use: the fixed one, or the one auto chooses for the level.
    double rangeInUse(const Quantity &q) const;
    // The questionable condition bits for the present output and load.
    int condition() const;
    // Queues the device-specific error of a limit the output runs into.
    void reportLimits(StatusReporting &status) const;
};

}  // namespace kt5241::sim
