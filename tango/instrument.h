// One source through the driver's public interface, as a Tango device uses
// it.  Every failure is thrown as a DriverError.
//
// Settings are verified: after a setting the instrument's event status
// register ("*ESR?") tells whether it refused the message (query, device-
// dependent, execution or command error); the error queue then gives the
// instrument's own text.  The register is read (and so cleared) before each
// setting as well, so that an error left from earlier is not taken for a
// refusal of this one.  Over GPIB the driver checks value settings itself;
// over the serial line an acknowledged select only says that the message
// arrived, so the check here is the only one.
//
// The verdict on a setting is decided in one place, judge(): refused (312,
// a range test, any other status) is thrown; applied is returned, with the
// output at a limit (310, 311) as a remark that does not undo it; a failure
// of the link leaves it unknown and is thrown as a link failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver_error.h"
#include "settings.h"

namespace kt5241::tango_server {

// The instrument's event status register bits (IEEE 488.2).
enum EventStatusBit : int {
    kOperationComplete = 1,
    kQueryError = 4,
    kDeviceDependentError = 8,
    kExecutionError = 16,
    kCommandError = 32,
    kUserRequest = 64,
    kPowerOn = 128,
};
// The questionable condition bits: the output at its limit.
enum QuestionableBit : int {
    kVoltageLimit = 1,
    kCurrentLimit = 2,
};

// The names of the bits set in a register value, lowest bit first.
std::vector<std::string> eventStatusNames(int eventStatus);
std::vector<std::string> questionableNames(int condition);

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
// instrument's texts when the output then stands at its limit.
struct Applied {
    std::optional<DriverError> limit;
};

class Instrument {
public:
    Instrument() = default;
    Instrument(const Instrument &) = delete;
    Instrument &operator=(const Instrument &) = delete;
    ~Instrument() { close(); }

    // Opens the instrument (closing one held before); with `reset` the
    // driver resets it first.
    void open(const Settings &settings, bool reset);
    void close() noexcept;
    bool isOpen() const { return id_ != 0; }
    const std::string &identification() const { return identification_; }

    double voltage();  // V
    Applied setVoltage(double volts);
    double current();  // A
    Applied setCurrent(double amperes);

    VoltageConfig voltageConfig();
    Applied setVoltageConfig(const VoltageConfig &config);
    CurrentConfig currentConfig();
    Applied setCurrentConfig(const CurrentConfig &config);

    int eventStatus();  // reading clears it
    int questionableCondition();

    void local();
    Applied lockKeys(bool locked);
    Applied send(const std::string &message);
    std::string query(const std::string &message);
    // The error queue until it answers code 0 (at most kErrorQueueBound
    // entries), without the final "no error" entry.
    std::vector<std::string> readErrors();

    static constexpr int kErrorQueueBound = 32;

private:
    void require(const char *call, int status, const std::string &message = {});
    int queryInteger(const char *query);
    void clearEventStatus();
    // The verdict on a setting that `call` returned `status` for; with
    // `checkEvents` the event status register is asked as well (every
    // setting the driver does not check itself).
    Applied judge(const char *call, int status, bool checkEvents, const std::string &message = {});
    Applied verifySetting(const char *call, const std::string &message);

    Link link_ = Link::Gpib;
    int id_ = 0;
    std::string identification_;
};

}  // namespace kt5241::tango_server
