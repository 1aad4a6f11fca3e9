// The instrument end of the addressed RS-232 block protocol, on a new
// pseudo-terminal or a given serial device, run by a background thread.
// It is made of three parts:
//   serial/frame_responder.h  the protocol on bytes: frames in, replies out
//   serial/paced_line.h       the pseudo-terminal or device, and the pacing
//   common/control.h          the text control requests, shared with GPIB
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/trace.h"
#include "model/instrument.h"
#include "serial/frame_responder.h"
#include "serial/paced_line.h"
#include "serial/serial_faults.h"

namespace kt5241::sim {

struct SerialOptions {
    std::string device;  // empty: create a pseudo-terminal
    int baud = 0;        // > 0: every byte takes 10 bit times, and the device gets this speed
    std::vector<SerialInstrumentConfig> instruments{SerialInstrumentConfig{}};
    std::string trace = "off";
    // The line's thread checks for bytes and due times without ever going to
    // sleep, so that its own wake-ups (tens of microseconds on a virtual
    // machine) do not lengthen the turns of the line.  It takes a whole CPU:
    // for wall-time benchmarks only.
    bool busyWait = false;
};

class SerialSimulator {
public:
    explicit SerialSimulator(SerialOptions options = {});
    ~SerialSimulator();
    SerialSimulator(const SerialSimulator &) = delete;
    SerialSimulator &operator=(const SerialSimulator &) = delete;

    // Opens the line and starts the protocol thread; throws std::system_error.
    void start() { line_.start(); }
    void stop() { line_.stop(); }
    bool running() const { return line_.running(); }

    // The slave side of the pseudo-terminal (or the given device).
    const std::string &devicePath() const { return line_.path(); }

    // The instrument at a pair of addresses; throws std::out_of_range.
    Instrument &instrument(int group, int user);
    // Throws std::invalid_argument for a taken pair or addresses outside 0..15.
    Instrument &addInstrument(const SerialInstrumentConfig &config);
    bool removeInstrument(int group, int user);
    bool setBlockCheck(int group, int user, bool on);

    void inject(const SerialFault &fault);
    void clearFaults();
    bool setTrace(const std::string &target);

    // Text control requests (see docs/simulator.md); false when refused.
    bool control(const std::string &request, std::string &reply);

private:
    SerialOptions options_;
    Trace trace_;
    FrameResponder responder_;
    PacedLine line_;
};

}  // namespace kt5241::sim
