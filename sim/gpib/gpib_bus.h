// The simulated GPIB bus behind the exported NI-488.2 calls: descriptors,
// instruments at primary addresses, injected failures.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/trace.h"
#include "model/instrument.h"

namespace kt5241::sim {

struct GpibResult {
    int sta = 0;
    int err = 0;
    long cnt = 0;
};

// Settings read from KT5241_SIM_GPIB; "reset" brings them back.
struct GpibConfig {
    std::vector<int> addresses{5};
    double load = 1000.0;
    std::string identity;  // empty: one per address
    std::size_t errorQueue = Instrument::kDefaultErrorQueueSize;
    std::size_t descriptors = 128;
    bool waitOnEmptyRead = false;
    std::string trace = "off";

    // "key=value;key=value"; unknown keys and bad values end up in `problems`.
    static GpibConfig parse(const std::string &text, std::string &problems);
};

class GpibBus {
public:
    explicit GpibBus(GpibConfig config);

    // The one bus of the library, configured from the environment at first use.
    static GpibBus &instance();

    GpibResult ibdev(int board, int pad, int sad, int timo, int sendEoi, int eosmode, int &ud);
    GpibResult ibpad(int ud, int v);
    GpibResult ibsad(int ud, int v);
    GpibResult ibtmo(int ud, int v);
    GpibResult ibeot(int ud, int v);
    GpibResult ibclr(int ud);
    GpibResult ibwrt(int ud, const void *buf, long count);
    GpibResult ibrd(int ud, void *buf, long count);
    GpibResult ibeos(int ud, int v);
    GpibResult ibloc(int ud);
    GpibResult ibonl(int ud, int v);
    GpibResult ibstop(int ud);
    GpibResult ibwait(int ud, int mask);

    // A control request; false when refused (reply holds the reason).
    bool control(const std::string &request, std::string &reply);

private:
    friend class GpibControl;

    struct Device {
        bool used = false;
        int pad = 0, sad = 0, timo = 13, sendEoi = 1, eos = 0;
        int initialTimo = 13, initialSendEoi = 1, initialEos = 0;
    };
    struct Station {
        explicit Station(const std::string &identity, double load, std::size_t queue)
            : model(identity, load, queue) {}
        Instrument model;
        std::chrono::steady_clock::time_point readyAt{};
        int lateMs = 0;
        int lateCount = 0;
    };

    void applyConfig();
    Device *device(int ud);
    std::shared_ptr<Station> station(int pad);
    bool takeFailure(const std::string &call);
    void trace(const std::string &call, const std::string &detail, const GpibResult &result);
    GpibResult setField(const char *call, int ud, int Device::*field, bool valid, int value,
                        const std::string &detail);
    GpibResult toStation(const char *call, int ud, void (*act)(Instrument &));
    static GpibResult readAnswer(const Device &d, Station &s, void *buf, long count, std::string &data);
    std::string defaultIdentity(int pad) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    const GpibConfig initial_;
    GpibConfig config_;
    std::vector<Device> devices_;
    std::map<int, std::shared_ptr<Station>> stations_;
    std::map<std::string, int> failures_;  // call -> remaining (-1: until cleared)
    Trace trace_;
};

}  // namespace kt5241::sim
