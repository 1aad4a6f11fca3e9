// One source as a Tango device uses it: the instrument client
// (client/, kt5241::client::Instrument) behind an interface free of the
// driver's header, every failure thrown as a DriverError.
//
// The client judges every setting (client/README.md): it reads the status
// first when anything since its last reading could have left an event, and
// what it finds there is an earlier error, reported apart (Applied::earlier,
// DriverError::earlierErrors) and never taken for this setting's; then the
// setting, then "*ESR?" (over GPIB the driver's own check of a value), and
// the error queue for the instrument's words.  Here the verdict only
// becomes Tango's: applied returns, applied at a limit (310, 311) returns
// with the limit as a remark that does not undo it, refused and failed are
// thrown, and a check that did not answer is thrown as a failure of the
// link.  The unit a value goes out in is the client's as well: the one that
// carries it exactly within the driver's six decimals.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver_error.h"
#include "settings.h"

namespace kt5241::client {
class Instrument;
}

namespace kt5241::tango_server {

struct VoltageConfig {
    int range = 0;  // 0 auto, 1 10 mV, 2 100 mV, 3 1 V, 4 10 V, 5 100 V
    double currentLimitmA = 0.0;
    int sense = 0;  // 0 internal, 1 external, -1 neither
};

struct CurrentConfig {
    int range = 0;  // 0 auto, 1 1 mA, 2 10 mA, 3 100 mA
    double voltageLimitV = 0.0;
};

// A setting the instrument carried out.  `limit` holds 310 or 311 with the
// instrument's texts when the output then stands at its limit; `earlier`
// what the status held before it.
struct Applied {
    std::optional<DriverError> limit;
    std::vector<std::string> earlier;
};

class Instrument {
public:
    Instrument();
    Instrument(const Instrument &) = delete;
    Instrument &operator=(const Instrument &) = delete;
    ~Instrument();

    // Opens the instrument (closing one held before); with `reset` the
    // driver resets it first.  A failure comes with the client's diagnosis.
    void open(const Settings &settings, bool reset);
    void close() noexcept;
    bool isOpen() const;
    const std::string &identification() const;

    double voltage();  // V
    Applied setVoltage(double volts);
    double current();  // A
    Applied setCurrent(double amperes);

    VoltageConfig voltageConfig();
    Applied setVoltageConfig(const VoltageConfig &config);
    CurrentConfig currentConfig();
    Applied setCurrentConfig(const CurrentConfig &config);
    // A limit as the driver takes it, exactly: CurrentLimit in A to mA,
    // VoltageLimit in V (the lowest the driver's single-precision 0.1).
    // The bound a range lowers is the driver's argument test.
    static double currentLimitmA(double amperes);
    static double voltageLimitV(double volts);

    int eventStatus();  // reading clears it
    int questionableCondition();

    void local();
    Applied lockKeys(bool locked);
    Applied send(const std::string &message);
    // Not a setting: the answer, or the query's failure, with the
    // instrument's errors when it answers "*ESR?" after a query without
    // answer (the link then works).
    std::string query(const std::string &message);
    // The error queue until it answers code 0 (at most the client's bound),
    // without the final "no error" entry.
    std::vector<std::string> readErrors();

private:
    client::Instrument &opened();

    std::unique_ptr<client::Instrument> instrument_;
};

}  // namespace kt5241::tango_server
