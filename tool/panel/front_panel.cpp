/*
 * Keeps a picture of the instrument for a panel page and carries out the page's requests. A reader
 * thread refreshes the configurations, levels and status registers in a cycle, while requests come
 * in from outside; both must hold gate_ before they talk to the session. A request that makes a
 * setting calls the driver, judges the result with verify(), usually reads values back, and ends
 * in finish(), which records the outcome. The shown state is guarded by stateMutex_ and changed
 * through update(), which counts a revision when the visible part differs. start() launches the
 * reader; stop(), which the destructor also calls, ends it.
 */
#include "front_panel.h"

#include <kt5241.h>

#include <cctype>

#include "arguments.h"

namespace kt5241::tool::panel {

namespace {

// Handed to the gate as its limit; a request that the gate does not admit returns nullopt without
// touching the instrument.
constexpr int kMostWaitingRequests = 4;
constexpr auto kReadingInterval = std::chrono::milliseconds(500);
constexpr auto kRetryInterval = std::chrono::seconds(1);
// Ten minutes, 600000 ms. Reading with a pause of 500 ms gives at most about 1200 samples in that
// time; level requests add more, and kMostSamples bounds the memory when there are many.
constexpr long long kHistoryMs = 10 * 60 * 1000;
constexpr std::size_t kMostSamples = 4000;
constexpr std::size_t kMostLogEntries = 50;

// The event status bits that say the instrument did not execute a message;
// a device-dependent error alone may be a limit it ran into, the level kept.
constexpr int kRefusalBits = kEventQueryError | kEventExecutionError | kEventCommandError;

// Null tells the page that a value has not been read, which 0 could not.
Json optional(const std::optional<double> &value) { return value ? jsonNumber(*value) : Json(nullptr); }

Json words(const std::vector<std::string> &list) {
    Json out = Json::array();
    for (const std::string &word : list) out.push_back(word);
    return out;
}

// What a console message does to the output mode: the source is in the mode
// of the last level set.
enum class ModeChange { None, Voltage, Current, Unknown };

// Example: ":sour:volt:lev 5" is put in capitals; the colon, SOUR and its colon move i to 6, VOLT
// to 10, the next colon and LEV to 14, where a space follows: Voltage. ":VOLT:RANG 1" fails at
// LEVEL and gives None, as it sets no level.
ModeChange modeAfterMessage(const std::string &message) {
    std::string text;
    for (char c : message) text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Several messages in one, or a reset, are not followed in detail; the mode counts as unknown
    // afterwards. rfind with position 0 tests for a beginning.
    if (text.find(';') != std::string::npos || text.rfind("*RST", 0) == 0) return ModeChange::Unknown;
    std::size_t i = text.front() == ':' ? 1 : 0;
    // Moves i past a keyword in its long or short form, or leaves it alone and returns false. The
    // long form is tried first: the short one is its beginning and would leave "AGE" of VOLTAGE
    // behind.
    auto skip = [&](const char *longForm, std::size_t shortLength) {
        const std::string word(longForm);
        if (text.compare(i, word.size(), word) == 0) i += word.size();
        else if (text.compare(i, shortLength, word.substr(0, shortLength)) == 0) i += shortLength;
        else return false;
        return true;
    };
    // SOURCE may be missing, but if it is there a colon must follow; i++ steps over that colon.
    if (skip("SOURCE", 4) && (i >= text.size() || text[i++] != ':')) return ModeChange::None;
    ModeChange change = ModeChange::None;
    if (skip("VOLTAGE", 4)) change = ModeChange::Voltage;
    else if (skip("CURRENT", 4)) change = ModeChange::Current;
    else return ModeChange::None;
    if (i < text.size() && text[i] == ':') {
        ++i;
        if (!skip("LEVEL", 3)) return ModeChange::None;
    }
    // A level is set only if a space and then a value follow the keyword. "VOLT?" has a question
    // mark here and changes nothing.
    if (i >= text.size() || text[i] != ' ') return ModeChange::None;
    return change;
}

const char *modeName(OutputMode mode) { return mode == OutputMode::Voltage ? "voltage" : "current"; }

}  // namespace

FrontPanel::FrontPanel(Session &session, std::string simulator, bool verify)
    : session_(session), simulator_(std::move(simulator)), verify_(verify), gate_(kMostWaitingRequests) {}

// The reader uses the members of this object and must have ended before they are destroyed.
FrontPanel::~FrontPanel() { stop(); }

// The times of samples, log entries and outcomes come from here as well as "time_ms" of the state,
// so the page can subtract one from another.
long long FrontPanel::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void FrontPanel::start() { reader_ = std::thread([this] { readLoop(); }); }

// May be called more than once: the join happens only while there is a thread to join.
void FrontPanel::stop() {
    {
        // Set under the mutex the reader waits with. Otherwise the flag could change between its
        // test and its sleep, and the notification would be lost.
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Closed before the join, because the reader may be waiting at the gate and not on wake_.
    gate_.close();
    if (reader_.joinable()) reader_.join();
}

// The flag keeps the wish while a cycle is still running: the reader finds it set when it gets to
// its wait and starts the next cycle at once.
void FrontPanel::wakeReading() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        wakeRequested_ = true;
    }
    wake_.notify_all();
}

// ---- the state --------------------------------------------------------------

template <class Change>
void FrontPanel::update(Change change) {
    // The change runs with stateMutex_ held. It must not call update(), state() or anything else
    // that locks this mutex, or the thread would wait for itself.
    std::lock_guard<std::mutex> lock(stateMutex_);
    const Json before = snapshotLocked();
    change();
    // Comparing whole snapshots means that no caller has to say what it changed. Writing the same
    // values again leaves the revision alone, and so does a new sample, as the history is not in
    // the snapshot.
    if (snapshotLocked() != before) ++revision_;
}

// The caller must hold stateMutex_. Whatever has not been read yet appears as null or as a dash,
// so the page can tell it from a real value. Members added here count towards the revision, so a
// value that differs on every call, such as the current time, must stay out.
Json FrontPanel::snapshotLocked() const {
    Json out = Json::object();
    out["instrument"] = {{"identification", jsonText(session_.identification)},
                         {"connection", describeConnection(session_.connection)},
                         {"link", gpib() ? "gpib" : "serial"},
                         {"simulator", simulator_.empty() ? Json(nullptr) : jsonText(simulator_)},
                         {"verifies", verify_}};
    // A pause takes precedence over an earlier failure in "state", though "failure" still shows
    // that failure.
    out["reading"] = {{"state", paused_ ? "paused" : linkFailure_ ? "failing" : "running"},
                      {"failure", linkFailure_ ? Printer::errorObject(*linkFailure_) : Json(nullptr)},
                      {"last_read_ms", lastReadMs_}};
    out["mode"] = mode_ ? Json(modeName(*mode_)) : Json(nullptr);
    if (voltageConfig_) {
        out["voltage_config"] = {{"range", voltageRangeName(voltageConfig_->range)},
                                 {"range_index", voltageConfig_->range},
                                 {"current_limit_mA", jsonNumber(voltageConfig_->currentLimitmA)},
                                 {"current_limit_text", formatQuantity(voltageConfig_->currentLimitmA / 1000.0, "A")},
                                 {"sense", senseWord(voltageConfig_->sense)},
                                 {"sense_index", voltageConfig_->sense}};
    } else {
        out["voltage_config"] = nullptr;
    }
    if (currentConfig_) {
        out["current_config"] = {{"range", currentRangeName(currentConfig_->range)},
                                 {"range_index", currentConfig_->range},
                                 {"voltage_limit_V", jsonNumber(currentConfig_->voltageLimitV)},
                                 {"voltage_limit_text", formatQuantity(currentConfig_->voltageLimitV, "V")}};
    } else {
        out["current_config"] = nullptr;
    }
    // Currents are kept in mA, as the driver gives them, but printed from amperes: 50 mA is passed
    // to formatQuantity() as 0.05.
    out["voltage_V"] = optional(voltageV_);
    out["current_mA"] = optional(currentmA_);
    // As the tool prints them, so that the page need not know how.
    out["voltage_text"] = voltageV_ ? formatQuantity(*voltageV_, "V") : "\u2013";
    out["current_text"] = currentmA_ ? formatQuantity(*currentmA_ / 1000.0, "A") : "\u2013";
    out["questionable"] = questionable_ ? Json(*questionable_) : Json(nullptr);
    out["questionable_words"] = questionable_ ? words(describeQuestionable(*questionable_)) : Json(nullptr);
    auto condition = [this](int bit) { return questionable_ ? Json((*questionable_ & bit) != 0) : Json(nullptr); };
    // The two limit lamps follow the condition last read and are null before that. The four error
    // lamps stay lit once their bit was seen, until drainErrors() clears the collected events.
    out["lamps"] = {{"voltage_limit", condition(kQuestionableVoltage)},
                    {"current_limit", condition(kQuestionableCurrent)},
                    {"execution_error", (eventsSinceDrain_ & kEventExecutionError) != 0},
                    {"device_error", (eventsSinceDrain_ & kEventDeviceError) != 0},
                    {"command_error", (eventsSinceDrain_ & kEventCommandError) != 0},
                    {"query_error", (eventsSinceDrain_ & kEventQueryError) != 0}};
    out["events_since_drain"] = eventsSinceDrain_;
    out["event_words"] = words(describeEventStatus(eventsSinceDrain_));
    out["keys_locked"] = keysLocked_ ? Json(*keysLocked_) : Json(nullptr);
    out["errors"] = Json(errorLog_);
    out["console"] = Json(consoleLog_);
    Json outcomes = Json::object();
    // One outcome per field: a new request on the same field replaces the last one.
    for (const auto &[field, outcome] : outcomes_) outcomes[field] = outcome;
    out["outcomes"] = outcomes;
    return out;
}

// The caller passes the "last" it got before and receives just the newer samples: with samples up
// to 10 and historyAfter 8, those numbered 9 and 10. Everything is taken under one lock, so
// revision, values and history belong together.
Json FrontPanel::state(std::uint64_t historyAfter) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    Json out = Json::object();
    // Revision and time are added outside the snapshot; within it they would make each comparison
    // in update() depend on themselves or on the clock.
    out["revision"] = revision_;
    out["time_ms"] = nowMs();
    mergeInto(out, snapshotLocked());
    Json samples = Json::array();
    for (const Sample &s : history_) {
        if (s.sequence <= historyAfter) continue;
        // To save space a sample is an array and not an object; the page relies on the order:
        // number, time, volts, milliamperes, questionable bits.
        samples.push_back({s.sequence, s.timeMs, optional(s.voltageV), optional(s.currentmA),
                           s.questionable ? Json(*s.questionable) : Json(nullptr)});
    }
    out["history"] = {{"samples", samples}, {"last", nextSample_ - 1}, {"kept_ms", kHistoryMs}};
    Json voltageRanges = Json::array(), currentRanges = Json::array();
    // The position in these lists is the range index that the driver takes, 0 to 5 for voltage and
    // 0 to 3 for current.
    for (int i = 0; i <= 5; ++i) voltageRanges.push_back(voltageRangeName(i));
    for (int i = 0; i <= 3; ++i) currentRanges.push_back(currentRangeName(i));
    out["choices"] = {{"voltage_ranges", voltageRanges}, {"current_ranges", currentRanges}, {"senses", {"int", "ext"}}};
    return out;
}

// The caller holds stateMutex_, in practice by calling this inside update().
void FrontPanel::sampleLocked() {
    const long long now = nowMs();
    history_.push_back(Sample{nextSample_++, now, voltageV_, currentmA_, questionable_});
    // The oldest samples are at the front, so trimming stops at the first one that is young enough
    // once the number fits too.
    while (!history_.empty() && (history_.size() > kMostSamples || history_.front().timeMs < now - kHistoryMs))
        history_.pop_front();
}

// -1 stands for a register that was not read and has all bits set; without the test it would light
// every error lamp. Bits are added and not replaced, because reading the register clears it in the
// instrument.
void FrontPanel::noteEvents(int eventStatus) {
    if (eventStatus > 0) update([&] { eventsSinceDrain_ |= eventStatus; });
}

void FrontPanel::logErrors(const std::vector<InstrumentError> &errors, long long timeMs) {
    if (errors.empty()) return;
    // The entries come from one reading of the queue and share its time. Beyond 50 the oldest go
    // first.
    update([&] {
        for (Json entry : errorsJson(errors)) {
            entry["time_ms"] = timeMs;
            errorLog_.push_back(entry);
        }
        while (errorLog_.size() > kMostLogEntries) errorLog_.pop_front();
    });
}

// ---- reading ----------------------------------------------------------------

std::optional<Failure> FrontPanel::readVoltageConfig() {
    // The results go to local variables and reach the state only after the call succeeded, so a
    // failed read leaves the last known configuration in place. No lock is held during the call,
    // and the page can fetch the state meanwhile.
    int range = kUnread, sense = kUnread;
    double limitmA = 0.0;
    Failure failure;
    if (!succeeded("kt5241_get_volt_config", kt5241_get_volt_config(session_.id, &range, &limitmA, &sense), failure))
        return failure;
    update([&] { voltageConfig_ = VoltageConfig{range, limitmA, sense}; });
    return std::nullopt;
}

std::optional<Failure> FrontPanel::readCurrentConfig() {
    int range = kUnread;
    double limitV = 0.0;
    Failure failure;
    if (!succeeded("kt5241_get_curr_config", kt5241_get_curr_config(session_.id, &range, &limitV), failure))
        return failure;
    update([&] { currentConfig_ = CurrentConfig{range, limitV}; });
    return std::nullopt;
}

// Both levels are stored in one change: if the second call fails, the first value is dropped too,
// and the page does not see a new voltage beside an old current.
std::optional<Failure> FrontPanel::readLevels() {
    double volts = 0.0, milliamperes = 0.0;
    Failure failure;
    if (!succeeded("kt5241_get_volt_value", kt5241_get_volt_value(session_.id, &volts), failure)) return failure;
    if (!succeeded("kt5241_get_curr_value", kt5241_get_curr_value(session_.id, &milliamperes), failure))
        return failure;
    update([&] {
        voltageV_ = volts;
        currentmA_ = milliamperes;
    });
    return std::nullopt;
}

// The event status (for the lamps; reading it clears it) and the
// questionable condition, without touching the error queue.
std::optional<Failure> FrontPanel::readStatusRegisters() {
    // A limit of 0 entries leaves the error queue to the user's request to drain it.
    const InstrumentStatus status = readStatus(session_, 0);
    // Noted before any failure is looked at: the register was cleared by reading it, so its bits
    // would be lost if a later query failed.
    noteEvents(status.eventStatus);
    if (status.questionable >= 0) update([&] { questionable_ = status.questionable; });
    if (status.failure.status != 0) return status.failure;
    if (!status.problem.empty()) return Failure::withMessage(status.problem);
    return std::nullopt;
}

// Runs while the caller holds the gate. A failure here concerns the reading, not the setting, so
// it goes to linkFailure_ and not into the verdict. Success does not clear an earlier failure; a
// complete cycle of the reader does.
void FrontPanel::readAfterRequest(std::initializer_list<Step> steps) {
    for (Step step : steps) {
        if (std::optional<Failure> failure = (this->*step)()) {
            update([&] { linkFailure_ = failure; });
            return;
        }
    }
}

// Returns false when the reading failed or the gate gave no entry, so that the loop waits longer.
// Being paused counts as true.
bool FrontPanel::readCycle() {
    static const Step kSteps[] = {&FrontPanel::readVoltageConfig, &FrontPanel::readCurrentConfig,
                                  &FrontPanel::readLevels, &FrontPanel::readStatusRegisters};
    for (Step step : kSteps) {
        // The gate is taken anew for each step and released at its end, so a request waits for one
        // step at most and not for the whole cycle.
        GateHold hold(gate_, gate_.enterForReading());
        if (!hold) return false;
        {
            // Tested after the gate is held: goToLocal() sets the pause while holding it, so no
            // step can slip in a message behind it.
            std::lock_guard<std::mutex> lock(stateMutex_);
            if (paused_) return true;
        }
        if (std::optional<Failure> failure = (this->*step)()) {
            update([&] { linkFailure_ = failure; });
            return false;
        }
    }
    // Reached after the four steps succeeded. A sample is thus never taken from a cycle that broke
    // off halfway.
    update([&] {
        linkFailure_.reset();
        lastReadMs_ = nowMs();
        sampleLocked();
    });
    return true;
}

// Reads first and waits afterwards, so the panel has values soon after start(). A cycle that ended
// because the gate closed is followed by the test of stopping_.
void FrontPanel::readLoop() {
    for (;;) {
        const bool read = readCycle();
        std::unique_lock<std::mutex> lock(wakeMutex_);
        if (stopping_) return;
        bool paused;
        {
            // Here stateMutex_ is locked while wakeMutex_ is held. Code that holds stateMutex_
            // must therefore not lock wakeMutex_, or the two threads could block each other; this
            // is why wakeReading() is called outside update().
            std::lock_guard<std::mutex> stateLock(stateMutex_);
            paused = paused_;
        }
        if (paused) {
            // No time limit while paused: a timed wake-up would have nothing to read.
            wake_.wait(lock, [this] { return stopping_ || wakeRequested_; });
        } else {
            // Half a second after a good cycle, a full second after a failed one, unless somebody
            // asks sooner.
            wake_.wait_for(lock, read ? kReadingInterval : kRetryInterval,
                           [this] { return stopping_ || wakeRequested_; });
        }
        // Reset under the same lock as the wait, so a wish that arrives from now on counts for the
        // next wait.
        wakeRequested_ = false;
        if (stopping_) return;
    }
}

// ---- verification -----------------------------------------------------------

bool FrontPanel::Verdict::ok() const {
    // Any failure decides, also one that means the output reached its limit.
    if (failure) return false;
    // Without the panel's own check, a call that returned no failure is taken as good. With
    // verification off, ok therefore says that the setting was delivered, not that it was
    // executed.
    if (std::string(by) != "panel") return true;
    return verification.checked && verification.executed;
}

// Narrower than "not ok". Event status 8, a device error alone, shares no bit with kRefusalBits
// (4, 16 and 32) and is no refusal; 24 contains 16 and is one. The test for above 0 keeps out -1,
// a register that was not read.
bool FrontPanel::Verdict::refused() const {
    if (failure && failure->status == kt5241_ERR_EXECUTION) return true;
    return verification.eventStatus > 0 && (verification.eventStatus & kRefusalBits) != 0;
}

// Must run right after the driver call, with the gate still held, or the event status might tell
// of some other message. `driverChecks` says that a status of 0 already proves execution, which
// saves the queries.
FrontPanel::Verdict FrontPanel::verify(const char *function, int status, bool driverChecks) {
    Verdict verdict;
    if (status == kt5241_ERR_VOLTAGE || status == kt5241_ERR_CURRENT || status == kt5241_ERR_EXECUTION) {
        // The driver's own check read the event status (and so cleared it);
        // what it found follows from its code, and the queue holds the text.
        verdict.by = "driver";
        verdict.failure = Failure(function, status);
        Verification &v = verdict.verification;
        v.checked = true;
        // Example: an execution error is entered as 8 + 16 = 24, a limit as 8 alone. That
        // difference is what refused() later goes by.
        v.eventStatus = status == kt5241_ERR_EXECUTION ? kEventDeviceError | kEventExecutionError : kEventDeviceError;
        v.eventWords = describeEventStatus(v.eventStatus);
        if (status != kt5241_ERR_EXECUTION) {
            v.questionable = status == kt5241_ERR_VOLTAGE ? kQuestionableVoltage : kQuestionableCurrent;
            v.questionableWords = describeQuestionable(v.questionable);
        }
        // The queue is still full at this point, as the driver's status carries no text.
        // `executed` stays false, which makes finish() use these entries as its message.
        const ErrorQueue queue = readErrorQueue(session_);
        v.errors = queue.errors;
        v.failure = queue.failure;
    } else if (status != 0) {
        // For other failures the instrument is not asked: by "nobody" makes finish() describe the
        // driver's status and leave the details of a check out.
        verdict.failure = Failure(function, status);
        verdict.by = "nobody";
        return verdict;
    } else if (driverChecks) {
        // No register was read here, so there are no events to note and the function can return at
        // once.
        verdict.by = "driver";
        verdict.verification.checked = verdict.verification.executed = true;
        return verdict;
    } else if (!verify_) {
        verdict.by = "nobody";
        return verdict;
    } else {
        verdict.verification = verifySetting(session_);
    }
    // The check has cleared the register in the instrument; the lamps would miss these bits if
    // they were not kept here.
    noteEvents(verdict.verification.eventStatus);
    if (verdict.verification.questionable >= 0)
        update([&] { questionable_ = verdict.verification.questionable; });
    return verdict;
}

// The common end of the requests that have a verdict: it words the message, builds the outcome for
// the page, logs the errors and stores the outcome under its field. The message stays empty when
// the setting was checked and executed.
Json FrontPanel::finish(const std::string &field, const std::string &requested, const Verdict &verdict,
                        Json readBack) {
    const Verification &v = verdict.verification;
    const long long now = nowMs();
    std::string message;
    // In this case the instrument's own words say more than the driver's status, so the first
    // branch is skipped and refusalText() supplies the message. The status still appears under
    // "error".
    const bool driverRefusal = verdict.failure && std::string(verdict.by) == "driver";
    if (verdict.failure && !driverRefusal) {
        message = Printer::describe(*verdict.failure);
        // A query the instrument could not answer leaves its reason in the queue.
        if (v.checked && !v.errors.empty()) message += "; the instrument says: " + refusalText(v);
    } else if (std::string(verdict.by) == "nobody") {
        message = "sent, not verified (--no-verify)";
    } else if (!v.checked) {
        message = "sent, but whether the instrument executed it is unknown: " +
                  (v.failure.status != 0 ? Printer::describe(v.failure) : v.problem);
    } else if (!v.executed) {
        message = refusalText(v);
    }
    Json verification = Json{{"by", verdict.by}};
    // With nobody checking, members such as "executed": false would look like a finding, so just
    // "by" is given.
    if (std::string(verdict.by) != "nobody") mergeInto(verification, verificationJson(v));
    Json outcome = Json::object();
    outcome["field"] = field;
    outcome["ok"] = verdict.ok();
    outcome["refused"] = verdict.refused();
    outcome["requested"] = requested;
    outcome["time_ms"] = now;
    outcome["message"] = jsonText(message);
    outcome["verification"] = verification;
    if (verdict.failure) outcome["error"] = Printer::errorObject(*verdict.failure);
    outcome["read_back"] = std::move(readBack);
    // Called before the update() below and not inside it, since both lock stateMutex_.
    logErrors(v.errors, now);
    // The outcome is stored and the reading allowed again in one change. goToLocal() has to set
    // its pause after this call.
    update([&] {
        outcomes_[field] = outcome;
        paused_ = false;
    });
    return outcome;
}

// ---- requests ---------------------------------------------------------------

std::optional<Json> FrontPanel::setLevel(const LevelRequest &request) {
    // Held until the function returns, so that setting, check and read-back follow one another
    // without a message of the reader or of another request in between.
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    // The mode picks the driver function, the unit of the text and the member read back; the unit
    // index passed on must belong to the same mode.
    const bool voltage = request.mode == OutputMode::Voltage;
    const char *function = voltage ? "kt5241_set_volt_value" : "kt5241_set_curr_value";
    const int status = voltage ? kt5241_set_volt_value(session_.id, request.value.number, request.value.unit.index)
                               : kt5241_set_curr_value(session_.id, request.value.number, request.value.unit.index);
    // Over GPIB the driver checks a value itself; over the serial line an
    // acknowledged message only says that it arrived.
    const Verdict verdict = verify(function, status, gpib());
    // A level the output holds at a limit is still the level set.
    const bool executed = !verdict.failure || status == kt5241_ERR_VOLTAGE || status == kt5241_ERR_CURRENT;
    // The mode follows the last level the instrument accepted. After a refusal the source is still
    // in its former mode, and the panel goes on showing that one.
    if (executed && !verdict.refused()) update([&] { mode_ = request.mode; });
    // Read back even after a refusal, so that the page shows what the output really does.
    readAfterRequest({&FrontPanel::readLevels, &FrontPanel::readStatusRegisters});
    // Taken at once, so the history shows the step without waiting for the next cycle.
    update([&] { sampleLocked(); });
    Json readBack = Json::object();
    {
        // The values come from the state and not from the driver: if reading back failed, the last
        // known ones are reported and the failure stands in linkFailure_.
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (voltage) readBack["voltage_V"] = optional(voltageV_);
        else readBack["current_mA"] = optional(currentmA_);
    }
    return finish(voltage ? "voltage" : "current", formatQuantity(request.si, voltage ? "V" : "A"), verdict,
                  readBack);
}

std::optional<Json> FrontPanel::configureVoltage(const VoltageConfigRequest &request) {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    // The limit goes to the driver in mA, as it came in the request; the text below converts it to
    // amperes, so 50 is shown from 0.05.
    const int status = kt5241_set_volt_config(session_.id, request.range, request.currentLimitmA, request.sense);
    const Verdict verdict = verify("kt5241_set_volt_config", status);
    // The levels are read as well as the configuration, because a new range or limit can change
    // what the output delivers.
    readAfterRequest({&FrontPanel::readVoltageConfig, &FrontPanel::readLevels, &FrontPanel::readStatusRegisters});
    Json readBack;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Taken from the snapshot so that the read-back has the same members as "voltage_config"
        // in the state; it is null if no configuration has ever been read.
        readBack = snapshotLocked()["voltage_config"];
    }
    const std::string requested = "range " + voltageRangeName(request.range) + ", current limit " +
                                  formatQuantity(request.currentLimitmA / 1000.0, "A") + ", sense " +
                                  senseName(request.sense);
    return finish("voltage_config", requested, verdict, readBack);
}

// Follows the same order as configureVoltage(): gate, setting, check, read-back, outcome.
std::optional<Json> FrontPanel::configureCurrent(const CurrentConfigRequest &request) {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    const int status = kt5241_set_curr_config(session_.id, request.range, request.voltageLimitV);
    const Verdict verdict = verify("kt5241_set_curr_config", status);
    readAfterRequest({&FrontPanel::readCurrentConfig, &FrontPanel::readLevels, &FrontPanel::readStatusRegisters});
    Json readBack;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        readBack = snapshotLocked()["current_config"];
    }
    // The voltage limit is already in volts and needs no conversion, unlike the current limit of
    // the voltage configuration.
    const std::string requested = "range " + currentRangeName(request.range) + ", voltage limit " +
                                  formatQuantity(request.voltageLimitV, "V");
    return finish("current_config", requested, verdict, readBack);
}

std::optional<Json> FrontPanel::lockKeys(bool locked) {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    // The driver takes 1 for locked and 0 for free. If the verdict is not ok the lock becomes
    // unknown, which the page sees as null and not as the old value.
    const Verdict verdict = verify("kt5241_system_keyboard", kt5241_system_keyboard(session_.id, locked ? 1 : 0));
    // The driver cannot read the lock back: the panel knows what it set.
    update([&] { keysLocked_ = verdict.ok() ? std::optional<bool>(locked) : std::nullopt; });
    return finish("lock", locked ? "lock the keys" : "unlock the keys", verdict,
                  Json{{"keys_locked", verdict.ok() ? Json(locked) : Json(nullptr)}});
}

std::optional<Json> FrontPanel::goToLocal() {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    Verdict verdict;
    // A check would itself send messages, which this request has to avoid; success rests on the
    // driver's status alone, and nothing is read back.
    verdict.by = "nobody";
    Failure failure;
    if (!succeeded("kt5241_local_gpib", kt5241_local_gpib(session_.id), failure)) verdict.failure = failure;
    // finish() ends any pause, so it has to come before the pause is set below. After a failure
    // there is no pause and the reading continues.
    Json outcome = finish("local", "go to local", verdict, Json::object());
    // Any message would make the instrument remote again: the reading
    // rests until the next request.
    if (!verdict.failure) update([&] { paused_ = true; });
    return outcome;
}

// Has no setting to judge, so it builds its outcome without verify() and finish(), and stores it
// and ends the pause itself.
std::optional<Json> FrontPanel::drainErrors() {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    // Reading empties the queue in the instrument; the entries live on in the error log and in
    // this outcome.
    const ErrorQueue queue = readErrorQueue(session_);
    const long long now = nowMs();
    logErrors(queue.errors, now);
    // The error lamps go out even when reading stopped at the limit of entries, but stay lit if a
    // query failed.
    if (queue.failure.status == 0) update([&] { eventsSinceDrain_ = 0; });
    Json outcome = Json::object();
    outcome["field"] = "errors";
    outcome["ok"] = queue.failure.status == 0;
    outcome["requested"] = "drain the error queue";
    outcome["time_ms"] = now;
    outcome["errors"] = errorsJson(queue.errors);
    outcome["complete"] = queue.complete;
    std::string message;
    // A failed query takes precedence over the remark that the reading stopped early; a queue read
    // to its end needs no message.
    if (queue.failure.status != 0) message = Printer::describe(queue.failure);
    else if (!queue.complete) message = "stopped after " + std::to_string(queue.errors.size()) + " entries";
    outcome["message"] = jsonText(message);
    if (queue.failure.status != 0) outcome["error"] = Printer::errorObject(queue.failure);
    update([&] {
        outcomes_["errors"] = outcome;
        paused_ = false;
    });
    return outcome;
}

// The message must not be empty: its last character decides whether an answer is expected.
std::optional<Json> FrontPanel::console(const std::string &message) {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    const bool query = message.back() == '?';
    std::optional<std::string> answer;
    Verdict verdict;
    if (query) {
        // One byte more than the longest command, for the end of the string, and filled with zeros
        // from the start.
        char text[kt5241_MAX_CMD + 1] = {};
        const int status = kt5241_receive_scpi(session_.id, message.c_str(), text);
        if (status == 0) answer = trimAnswer(text);
        // A query the instrument did not understand leaves an error, and perhaps no answer.
        verdict = verify("kt5241_receive_scpi", 0);
        // Added after the check, which was given 0 so that it would ask the instrument even when
        // no answer came. finish() can then join the failed call with the reason found in the
        // queue.
        if (status != 0) verdict.failure = Failure("kt5241_receive_scpi", status);
    } else {
        verdict = verify("kt5241_send_scpi", kt5241_send_scpi(session_.id, message.c_str()));
        // The message is examined for its effect on the mode only if the verdict is ok; one that
        // was turned down leaves the mode as it was.
        if (verdict.ok()) {
            switch (modeAfterMessage(message)) {
            case ModeChange::None: break;
            case ModeChange::Voltage: update([&] { mode_ = OutputMode::Voltage; }); break;
            case ModeChange::Current: update([&] { mode_ = OutputMode::Current; }); break;
            case ModeChange::Unknown: update([&] { mode_.reset(); }); break;
            }
        }
    }
    Json readBack = Json::object();
    // The member is missing when there was no answer, whereas the console log below has null in
    // that place.
    if (answer) readBack["answer"] = jsonText(*answer);
    Json outcome = finish("console", message, verdict, readBack);
    update([&] {
        // Time, result and text are copied from the outcome, so that the log and the last outcome
        // cannot disagree.
        consoleLog_.push_back({{"time_ms", outcome["time_ms"]},
                               {"message", jsonText(message)},
                               {"answer", answer ? jsonText(*answer) : Json(nullptr)},
                               {"ok", outcome["ok"]},
                               {"text", outcome["message"]}});
        while (consoleLog_.size() > kMostLogEntries) consoleLog_.pop_front();
    });
    // Anything may have changed.
    wakeReading();
    return outcome;
}

// Sends nothing itself and so needs no gate. The pause has to end before the reader is woken, or
// it would find itself still paused and go back to waiting. The reply says that reading was asked
// for, not that it succeeded.
std::optional<Json> FrontPanel::refresh() {
    update([&] { paused_ = false; });
    wakeReading();
    return Json{{"field", "refresh"}, {"ok", true}, {"message", "reading the instrument again"}};
}

}  // namespace kt5241::tool::panel
