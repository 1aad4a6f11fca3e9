/*
 * Turns a stream of bytes into program messages, runs them on the source and holds the answers
 * until they are read. receive collects bytes in input_ until a message is complete and hands it
 * to execute, which passes each unit to executeUnit and puts the joined answers in output_. mutex_
 * guards this shared state and is not recursive, so a method that holds it must not call another
 * one that locks it.
 */
#include "model/instrument.h"

#include "model/commands.h"

namespace kt5241::sim {

Instrument::Instrument(std::string identity, double loadOhms, std::size_t errorQueueSize)
    : identity_(std::move(identity)), status_(errorQueueSize) {
    source_.load = loadOhms;
}

// Keeps identity_, and does all its steps under one lock so that no other thread sees a
// half-finished restart.
void Instrument::powerOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    source_.reset();
    status_.clear();
    remote_ = false;
    deviceClears_ = 0;
    input_.clear();
    output_.clear();
    log_.clear();
}

void Instrument::receive(std::string_view bytes, bool end) {
    std::string message;
    for (;;) {
        {
            // The lock covers only the cutting out of one message; it has to be free again before
            // execute, which takes it.
            std::lock_guard<std::mutex> lock(mutex_);
            std::size_t lf = bytes.find('\n');
            if (lf == std::string_view::npos) {
                input_.append(bytes);
                // Bytes without an end wait in input_ for the next call; an end with nothing
                // waiting runs no message.
                if (!end || input_.empty()) return;
                message.swap(input_);
                bytes = {};
                end = false;
            } else {
                // For VOLT 1, a line feed and CURR? with end set, this pass runs VOLT 1 and the
                // next one runs CURR? by the branch above.
                input_.append(bytes.substr(0, lf));
                message.swap(input_);
                input_.clear();
                bytes.remove_prefix(lf + 1);
                // A line feed at the very end already ends the message with EOI.
                if (bytes.empty()) end = false;
            }
        }
        execute(message);
        message.clear();
    }
}

void Instrument::execute(std::string_view message) {
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    std::lock_guard<std::mutex> lock(mutex_);
    log_.emplace_back(message);
    output_.clear();
    std::string answer;
    // A refused unit does not stop the ones after it; they all share the same answer string.
    scpi::forEachUnit(message, [&](std::string_view unit) { executeUnit(unit, source_, status_, identity_, answer); });
    if (!answer.empty()) output_ = answer + "\r\n";
}

bool Instrument::hasOutput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !output_.empty();
}

std::string Instrument::peekOutput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

std::string Instrument::takeOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    out.swap(output_);
    return out;
}

std::string Instrument::readOutput(std::size_t maxBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = output_.substr(0, maxBytes);
    // Erases what was copied, which may be less than maxBytes: of five bytes waiting,
    // readOutput(3) takes three and the next call the other two.
    output_.erase(0, out.size());
    return out;
}

void Instrument::clearOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.clear();
}

void Instrument::deviceClear() {
    std::lock_guard<std::mutex> lock(mutex_);
    input_.clear();
    output_.clear();
    ++deviceClears_;
}

void Instrument::setRemote(bool remote) {
    std::lock_guard<std::mutex> lock(mutex_);
    remote_ = remote;
}

void Instrument::setLoad(double ohms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The old bits are masked out of the new ones below: going from 1 to 3 leaves 2 and reports,
    // while going from 3 to 1 leaves 0 and does not.
    const int before = source_.condition();
    source_.load = ohms;
    // Only a limit newly reached by the load change is an event.
    if (source_.condition() & ~before) source_.reportLimits(status_);
}

double Instrument::load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return source_.load;
}

void Instrument::setIdentity(std::string identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = std::move(identity);
}

InstrumentState Instrument::state() const {
    // One lock spans the whole copy, so the fields belong to the same moment. The ranges come from
    // rangeInUse, not from the stored setting, which auto may not be using.
    std::lock_guard<std::mutex> lock(mutex_);
    const SourceSettings &settings = source_.settings;
    InstrumentState copy;
    copy.mode = settings.mode;
    copy.voltage = settings.voltage;
    copy.current = settings.current;
    copy.voltageAutoRange = settings.voltageAutoRange;
    copy.voltageRange = source_.rangeInUse(kVoltage);
    copy.currentAutoRange = settings.currentAutoRange;
    copy.currentRange = source_.rangeInUse(kCurrent);
    copy.currentLimit1 = settings.currentLimit1;
    copy.currentLimit2 = settings.currentLimit2;
    copy.voltageLimit1 = settings.voltageLimit1;
    copy.voltageLimit2 = settings.voltageLimit2;
    copy.externalSense = settings.externalSense;
    copy.keysLocked = settings.keysLocked;
    copy.remote = remote_;
    copy.eventStatus = status_.eventStatus();
    copy.questionableCondition = source_.condition();
    copy.errors = status_.errors();
    copy.load = source_.load;
    copy.deviceClears = deviceClears_;
    return copy;
}

int Instrument::questionableCondition() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return source_.condition();
}

// Returns a copy, since a reference would be read after the lock is released.
std::vector<std::string> Instrument::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void Instrument::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

}  // namespace kt5241::sim
