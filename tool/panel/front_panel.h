// The panel's side of the instrument: what it knows of the source, kept up
// to date by a background reading, and the requests that change it.
//
// Every browser tab sees the same state: requests and the reading update one
// snapshot with a revision number, and a tab asks for it as often as it
// likes without waiting for the instrument.  Calls to the driver go through
// one gate (instrument_gate.h), so that a setting, its verification and its
// read-back stay together.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instrument_gate.h"
#include "instrument_status.h"
#include "output.h"
#include "session.h"
#include "units.h"

namespace kt5241::tool::panel {

enum class OutputMode { Voltage, Current };

// A level as the request wrote it and as it goes to the driver.
struct LevelRequest {
    OutputMode mode = OutputMode::Voltage;
    DriverValue value;
    double si = 0.0;  // volts or amperes
};

struct VoltageConfigRequest {
    int range = 0;
    double currentLimitmA = 0.0;
    int sense = 0;
};

struct CurrentConfigRequest {
    int range = 0;
    double voltageLimitV = 0.0;
};

class FrontPanel {
public:
    // `simulator`: the simulator's description, empty for an instrument.
    // `verify`: ask the instrument after each setting whether it executed it.
    FrontPanel(Session &session, std::string simulator, bool verify);
    ~FrontPanel();
    FrontPanel(const FrontPanel &) = delete;
    FrontPanel &operator=(const FrontPanel &) = delete;

    void start();
    // Ends the reading and waits for requests in flight; the session stays open.
    void stop();

    // The state with the chart's samples after `historyAfter` (0: all kept).
    Json state(std::uint64_t historyAfter) const;

    // Each request returns its outcome, or nullopt when the instrument is busy
    // with too many requests already (nothing was sent).
    std::optional<Json> setLevel(const LevelRequest &request);
    std::optional<Json> configureVoltage(const VoltageConfigRequest &request);
    std::optional<Json> configureCurrent(const CurrentConfigRequest &request);
    std::optional<Json> lockKeys(bool locked);
    std::optional<Json> goToLocal();  // GPIB only: the caller checks the link
    std::optional<Json> drainErrors();
    std::optional<Json> console(const std::string &message);
    std::optional<Json> refresh();

    bool gpib() const { return session_.connection.link == Link::Gpib; }

private:
    using Clock = std::chrono::system_clock;

    struct VoltageConfig {
        int range;
        double currentLimitmA;
        int sense;
    };
    struct CurrentConfig {
        int range;
        double voltageLimitV;
    };
    struct Sample {
        std::uint64_t sequence;
        long long timeMs;
        std::optional<double> voltageV, currentmA;
        std::optional<int> questionable;
    };
    // What came of a request that reached the instrument.
    struct Verdict {
        std::optional<Failure> failure;  // the request's own driver call failed
        Verification verification;      // what the instrument said, when it was asked
        const char *by = "panel";       // who asked it: "panel", "driver", "nobody" (--no-verify)
        bool ok() const;
        bool refused() const;  // the instrument says it did not execute the message
    };

    using Step = std::optional<Failure> (FrontPanel::*)();

    // The background reading: one step at a time through the gate.
    void readLoop();
    bool readCycle();
    std::optional<Failure> readVoltageConfig();
    std::optional<Failure> readCurrentConfig();
    std::optional<Failure> readLevels();
    std::optional<Failure> readStatusRegisters();
    // After a request, inside its hold of the gate; a failure shows in the reading's state.
    void readAfterRequest(std::initializer_list<Step> steps);

    // Verification of a setting that the driver reported as `status`;
    // `driverChecks`: the driver asked the instrument itself.
    Verdict verify(const char *function, int status, bool driverChecks = false);
    void noteEvents(int eventStatus);
    void logErrors(const std::vector<InstrumentError> &errors, long long timeMs);

    // The outcome of a request, recorded under `field` for every tab.
    Json finish(const std::string &field, const std::string &requested, const Verdict &verdict, Json readBack);
    void wakeReading();

    template <class Change>
    void update(Change change);
    Json snapshotLocked() const;
    void sampleLocked();

    static long long nowMs();

    Session &session_;
    const std::string simulator_;
    const bool verify_;
    InstrumentGate gate_;

    mutable std::mutex stateMutex_;
    std::uint64_t revision_ = 1;
    std::optional<VoltageConfig> voltageConfig_;
    std::optional<CurrentConfig> currentConfig_;
    std::optional<double> voltageV_, currentmA_;
    std::optional<int> questionable_;
    int eventsSinceDrain_ = 0;
    std::optional<bool> keysLocked_;
    std::optional<OutputMode> mode_;
    bool paused_ = false;  // after go-to-local, until the next request
    std::optional<Failure> linkFailure_;
    long long lastReadMs_ = 0;
    std::deque<Json> errorLog_;
    std::deque<Json> consoleLog_;
    std::map<std::string, Json> outcomes_;
    std::deque<Sample> history_;
    std::uint64_t nextSample_ = 1;

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool wakeRequested_ = false;
    bool stopping_ = false;
    std::thread reader_;
};

}  // namespace kt5241::tool::panel
