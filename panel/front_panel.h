// The panel's side of the instrument: what it knows of the source, kept up
// to date by a background reading, and the requests that change it, each
// with the client's verdict.
//
// Every browser tab sees the same state: requests and the reading update one
// snapshot with a revision number, and a tab asks for it as often as it
// likes without waiting for the instrument.  Calls to the driver go through
// the gate of the instrument's line (kt5241/client/gate.h), so that a
// setting, its verification and its read-back stay together, also beside
// other users of the line in this process.
#pragma once

#include <kt5241/client/gate.h>
#include <kt5241/client/instrument.h>
#include <kt5241/client/outcome_json.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kt5241::panel {

using client::Failure;
using client::Json;

enum class OutputMode { Voltage, Current };

// A level as the request wrote it and as it goes to the driver.
struct LevelRequest {
    OutputMode mode = OutputMode::Voltage;
    client::DriverValue value;
};

class FrontPanel {
public:
    // `simulator`: the simulator's description, empty for an instrument.
    // `verify`: ask the instrument after each setting whether it executed it.
    FrontPanel(client::Instrument &instrument, std::string simulator, bool verify);
    ~FrontPanel();
    FrontPanel(const FrontPanel &) = delete;
    FrontPanel &operator=(const FrontPanel &) = delete;

    void start();
    // Ends the reading; the instrument stays open.
    void stop();

    // The state with the chart's samples after `historyAfter` (0: all kept).
    Json state(std::uint64_t historyAfter) const;

    // Each request returns its outcome, or nullopt when the instrument is busy
    // with too many requests already (nothing was sent).
    std::optional<Json> setLevel(const LevelRequest &request);
    std::optional<Json> configureVoltage(const client::VoltageConfig &request);
    std::optional<Json> configureCurrent(const client::CurrentConfig &request);
    std::optional<Json> lockKeys(bool locked);
    std::optional<Json> goToLocal();  // GPIB only: the caller checks the link
    std::optional<Json> drainErrors();
    std::optional<Json> console(const std::string &message);
    std::optional<Json> refresh();

    bool gpib() const { return instrument_.gpib(); }

private:
    using Clock = std::chrono::system_clock;

    struct Sample {
        std::uint64_t sequence;
        long long timeMs;
        std::optional<double> voltageV, currentmA;
        std::optional<int> questionable;
    };

    using Step = Failure (FrontPanel::*)();

    // The background reading: one step at a time through the gate.
    void readLoop();
    bool readCycle();
    Failure readVoltageConfig();
    Failure readCurrentConfig();
    Failure readLevels();
    Failure readStatusRegisters();
    // After a request, inside its hold of the gate; a failure shows in the reading's state.
    void readAfterRequest(std::initializer_list<Step> steps);
    client::GateHold enterForRequest();

    void noteOutcome(const client::SettingOutcome &outcome);
    void noteEvents(int eventStatus);
    void logErrors(const std::vector<client::QueueEntry> &errors, long long timeMs, bool earlier);

    // The outcome of a request, recorded under `field` for every tab.
    Json finish(const std::string &field, const std::string &requested, const client::SettingOutcome &outcome,
                Json readBack);
    Json record(const std::string &field, Json outcome);
    void wakeReading();

    template <class Change>
    void update(Change change);
    Json snapshotLocked() const;
    void sampleLocked();

    static long long nowMs();

    client::Instrument &instrument_;
    const std::string simulator_;
    const bool verify_;
    std::shared_ptr<client::LineGate> gate_;

    mutable std::mutex stateMutex_;
    std::uint64_t revision_ = 1;
    std::optional<client::VoltageConfig> voltageConfig_;
    std::optional<client::CurrentConfig> currentConfig_;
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

}  // namespace kt5241::panel
