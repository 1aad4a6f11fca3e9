// The simulated kt5241 source, shared by the GPIB and the serial front
// ends: program messages in, answers out, a snapshot of its state.  It is
// built in three layers, as SCPI instruments are:
//   model/scpi.h      headers, numbers and booleans of program messages
//   model/ieee488.h   the event status register and the error queue
//   model/commands.h  the source's commands, one handler each, on
//                     model/source.h (its settings, ranges and limits)
// This class adds the message framing, the output queue, the log and the
// lock that makes it usable from several threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/ieee488.h"
#include "model/scpi.h"
#include "model/source.h"

namespace kt5241::sim {

// A snapshot of everything the instrument holds; SI units throughout.
struct InstrumentState {
    OutputMode mode = OutputMode::Voltage;
    double voltage = 0.0;             // programmed output voltage, V
    double current = 0.0;             // programmed output current, A
    bool voltageAutoRange = true;
    double voltageRange = 0.01;       // full scale in use (the automatic choice when auto), V
    bool currentAutoRange = true;
    double currentRange = 0.001;      // full scale in use, A
    double currentLimit1 = 0.1;       // SOUR:CURR:PROT1, A
    double currentLimit2 = 0.02;      // SOUR:CURR:PROT2, A (100 V range)
    double voltageLimit1 = 10.0;      // SOUR:VOLT:PROT1, V
    double voltageLimit2 = 10.0;      // SOUR:VOLT:PROT2, V (100 mA range)
    bool externalSense = false;       // SOUR:VOLT:ALC:SOUR EXT
    bool keysLocked = false;          // SYST:KLOC
    bool remote = false;              // addressed to remote by the GPIB controller
    int eventStatus = 0;              // *ESR, not cleared by reading the snapshot
    int questionableCondition = 0;    // STAT:QUES:COND
    std::vector<ErrorEntry> errors;   // oldest first
    double load = 1000.0;             // ohms; kOpenCircuit for no load
    unsigned deviceClears = 0;
};

class Instrument {
public:
    static constexpr std::size_t kDefaultErrorQueueSize = 10;

    explicit Instrument(std::string identity = "KT,5241 simulator,0,1.0", double loadOhms = 1000.0,
                        std::size_t errorQueueSize = kDefaultErrorQueueSize);

    Instrument(const Instrument &) = delete;
    Instrument &operator=(const Instrument &) = delete;

    // Feeds bytes as they arrive. Every line feed ends a program message;
    // end=true (GPIB EOI, the end of a serial block) ends one as well.
    void receive(std::string_view bytes, bool end);

    // Executes one complete program message (no terminator). Commands may be
    // joined with ';'. A new message discards any answer not yet read.
    void execute(std::string_view message);

    // Output queue: answers end with "\r\n".
    bool hasOutput() const;
    std::string peekOutput() const;
    std::string takeOutput();
    std::string readOutput(std::size_t maxBytes);  // takes at most maxBytes
    void clearOutput();

    // GPIB selected device clear: input and output queues emptied.
    void deviceClear();
    void setRemote(bool remote);

    void setLoad(double ohms);  // >= 0, or kOpenCircuit
    double load() const;

    const std::string &identity() const { return identity_; }
    void setIdentity(std::string identity);

    InstrumentState state() const;
    // Questionable condition bits for the present output and load.
    int questionableCondition() const;

    // Every program message executed, in order, without its terminator.
    std::vector<std::string> log() const;
    void clearLog();

    // Power cycle: *RST defaults, empty status, queues and log.
    void powerOn();

private:
    mutable std::mutex mutex_;
    std::string identity_;
    Source source_;
    StatusReporting status_;
    bool remote_ = false;
    unsigned deviceClears_ = 0;
    std::string input_;
    std::string output_;
    std::vector<std::string> log_;
};

using scpi::formatNr3;

}  // namespace kt5241::sim
