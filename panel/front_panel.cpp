/*
 * Keeps a live picture of one instrument and carries out the requests that change it. A reader
 * thread repeats readCycle(), while the request methods, apart from refresh(), enter the same
 * gate, talk to instrument_ and end in finish() or record(). The state shown goes through
 * update(), which raises revision_ when the snapshot differs; state() hands out that snapshot with
 * the history. Locks nest in one direction: the gate before stateMutex_, and wakeMutex_ before
 * stateMutex_, so nothing may take wakeMutex_ while it holds stateMutex_.
 */
#include "front_panel.h"

#include <kt5241.h>
#include <kt5241/client/units.h>
#include <kt5241/client/vocabulary.h>

#include <cctype>

namespace kt5241::panel {

namespace {

using client::formatQuantity;
using client::jsonNumber;
using client::jsonText;
using client::mergeInto;
using client::SettingOutcome;
using client::Verdict;

constexpr client::GateBounds kRequestBounds{4, std::chrono::minutes(2)};  // four may wait: then 503
constexpr client::GateBounds kReadingBounds{0, std::chrono::seconds(1)};  // the reading waits behind requests
constexpr auto kReadingInterval = std::chrono::milliseconds(500);
// Used after a cycle that failed or did not get the gate, so a dead or busy line is tried less
// often than a working one.
constexpr auto kRetryInterval = std::chrono::seconds(1);
constexpr long long kHistoryMs = 10LL * 60 * 1000;
// Ten minutes at one reading per 500 ms come to at most 1200 samples; setLevel() adds its own, and
// this cap bounds the history however many requests come.
constexpr std::size_t kMostSamples = 4000;
constexpr std::size_t kMostLogEntries = 50;

// An empty value becomes JSON null, so a level that was not read yet cannot be taken for 0.
Json optional(const std::optional<double> &value) { return value ? jsonNumber(*value) : Json(nullptr); }

// What a console message does to the output mode: the source is in the mode
// of the last level set.
enum class ModeChange { None, Voltage, Current, Unknown };

// Parses just enough of the message to tell a level setting from the rest. "sour:volt:lev 5" gives
// Voltage, "CURR 2" gives Current, while "VOLT:RANG 1" and "VOLT?" give None, because neither has
// a space right after the level keyword. The message must not be empty, since front() is called on
// it.
ModeChange modeAfterMessage(const std::string &message) {
    std::string text;
    for (char c : message) text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A semicolon can join several commands and a reset replaces the settings, so neither is
    // parsed further: the caller then forgets the mode instead of keeping one that may no longer
    // hold.
    if (text.find(';') != std::string::npos || text.rfind("*RST", 0) == 0) return ModeChange::Unknown;
    std::size_t i = text.front() == ':' ? 1 : 0;
    // Moves i past a keyword in its long or short form and leaves i alone when neither matches.
    // The long form is tried first because the short one is its beginning: on "VOLTAGE 5" the
    // short form would stop at "AGE". A longer unknown word such as "VOLTS" still passes here and
    // is turned down by the separator checks below.
    auto skip = [&](const char *longForm, std::size_t shortLength) {
        const std::string word(longForm);
        if (text.compare(i, word.size(), word) == 0) i += word.size();
        else if (text.compare(i, shortLength, word.substr(0, shortLength)) == 0) i += shortLength;
        else return false;
        return true;
    };
    // The SOURCE prefix may be left out, but when it is there a colon must follow. The condition
    // also steps over that colon, so "SOUR:VOLT 5" goes on with i = 5, at the V.
    if (skip("SOURCE", 4) && (i >= text.size() || text[i++] != ':')) return ModeChange::None;
    ModeChange change = ModeChange::None;
    if (skip("VOLTAGE", 4)) change = ModeChange::Voltage;
    else if (skip("CURRENT", 4)) change = ModeChange::Current;
    else return ModeChange::None;
    if (i < text.size() && text[i] == ':') {
        ++i;
        if (!skip("LEVEL", 3)) return ModeChange::None;
    }
    // Only a space, and so a parameter, makes it a setting; the end of the text or a question mark
    // here does not change the mode.
    if (i >= text.size() || text[i] != ' ') return ModeChange::None;
    return change;
}

const char *modeName(OutputMode mode) { return mode == OutputMode::Voltage ? "voltage" : "current"; }

// What the event status held, as far as the outcome tells: the client's own
// reading, or what the driver's 310/311/312 implies.
int eventsOf(const SettingOutcome &o) {
    // A negative status means that none was read, and 0 is a real reading without events, hence
    // the comparison with 0 and not a test for nonzero.
    if (o.eventStatus >= 0) return o.eventStatus;
    // Without a reading of its own the client can only infer events when the driver was the judge
    // and did not report success; otherwise nothing is claimed and no lamp lights.
    if (std::string(o.judgedBy) != "driver" || o.verdict == Verdict::APPLIED) return 0;
    return o.driverStatus == kt5241_ERR_EXECUTION ? client::kDEVICE_ERROR | client::kEXECUTION_ERROR
                                                 : client::kDEVICE_ERROR;
}

// What to show next to the field: empty when all went well.
std::string messageOf(const SettingOutcome &o, const std::string &what) {
    // A console query that got no answer, judged by the check after it.
    const bool judged = o.verdict != Verdict::FAILED && o.verdict != Verdict::UNKNOWN;
    // Comes before the switch because the verdict here belongs to the check, while the failure
    // belongs to the query. With APPLIED the switch would return an empty text and hide the
    // failure.
    if (o.failure.failed() && judged) {
        const std::string words = o.instrumentWords();
        return client::describe(o.failure) + (words.empty() ? "" : "; the instrument says: " + words);
    }
    switch (o.verdict) {
    case Verdict::APPLIED: return "";
    case Verdict::NOT_VERIFIED: return "sent, not verified (--no-verify)";
    case Verdict::APPLIED_AT_LIMIT:
        return what + " stands, and the " + o.limit() + " limit holds the output: " + o.instrumentWords();
    case Verdict::REFUSED: return o.instrumentWords();
    case Verdict::UNKNOWN:
        return "sent, but whether the instrument executed it is unknown: " + client::describe(o.failure);
    case Verdict::FAILED: return client::describe(o.failure);
    }
    return "";
}

}  // namespace

FrontPanel::FrontPanel(client::Instrument &instrument, std::string simulator, bool verify)
    : instrument_(instrument),
      simulator_(std::move(simulator)),
      verify_(verify),
      gate_(client::LineGate::of(client::lineOf(instrument.connection()))) {}

// The reader thread uses the members, so it has to be joined before they are destroyed. Calling
// stop() again after an earlier stop() does nothing more, as the thread is no longer joinable.
FrontPanel::~FrontPanel() { stop(); }

long long FrontPanel::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Call it once: assigning to reader_ while it still holds a running thread ends the program, and
// stopping_ is not reset after stop().
void FrontPanel::start() { reader_ = std::thread([this] { readLoop(); }); }

void FrontPanel::stop() {
    {
        // The flag is set under the mutex the reader waits with. Otherwise it could change between
        // the reader's test of the condition and its sleep, and the notification would be lost.
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for the step in progress and the rest of its cycle, since readLoop() looks at
    // stopping_ only between cycles.
    if (reader_.joinable()) reader_.join();
}

void FrontPanel::wakeReading() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        // The request is remembered as a flag, so one that arrives while a cycle is running makes
        // the next wait end at once.
        wakeRequested_ = true;
    }
    wake_.notify_all();
}

// An empty hold means that the line was not won within the bounds; the request methods then return
// nullopt without having sent anything.
client::GateHold FrontPanel::enterForRequest() { return gate_->enter(client::GatePriority::Request, kRequestBounds); }

// ---- the state --------------------------------------------------------------

template <class Change>
void FrontPanel::update(Change change) {
    // Runs the change and compares the whole snapshot before and after, so setting a value to what
    // it already was leaves revision_ alone. The mutex is not recursive: the change may call the
    // methods ending in Locked, but not update() or anything that uses it, such as noteEvents() or
    // logErrors().
    std::lock_guard<std::mutex> lock(stateMutex_);
    const Json before = snapshotLocked();
    change();
    if (snapshotLocked() != before) ++revision_;
}

// The caller holds stateMutex_. Everything put in here takes part in the comparison in update(),
// so a value that moves by itself, such as the current time, belongs in state(); here it would
// raise the revision on each update.
Json FrontPanel::snapshotLocked() const {
    Json out = Json::object();
    out["instrument"] = {{"identification", jsonText(instrument_.identification())},
                         {"connection", client::describe(instrument_.connection())},
                         {"link", gpib() ? "gpib" : "serial"},
                         {"simulator", simulator_.empty() ? Json(nullptr) : jsonText(simulator_)},
                         {"verifies", verify_}};
    // A pause hides a failure in the state word, but the failure itself is still given in the next
    // field.
    out["reading"] = {{"state", paused_ ? "paused" : linkFailure_ ? "failing" : "running"},
                      {"failure", linkFailure_ ? client::failureJson(*linkFailure_) : Json(nullptr)},
                      {"last_read_ms", lastReadMs_}};
    out["mode"] = mode_ ? Json(modeName(*mode_)) : Json(nullptr);
    if (voltageConfig_) {
        out["voltage_config"] = {{"range", client::voltageRangeName(voltageConfig_->range)},
                                 {"range_index", voltageConfig_->range},
                                 {"current_limit_mA", jsonNumber(voltageConfig_->currentLimitmA)},
                                 {"current_limit_text", formatQuantity(voltageConfig_->currentLimitmA / 1000.0, "A")},
                                 {"sense", client::senseWord(voltageConfig_->sense)},
                                 {"sense_index", voltageConfig_->sense}};
    } else {
        out["voltage_config"] = nullptr;
    }
    if (currentConfig_) {
        out["current_config"] = {{"range", client::currentRangeName(currentConfig_->range)},
                                 {"range_index", currentConfig_->range},
                                 {"voltage_limit_V", jsonNumber(currentConfig_->voltageLimitV)},
                                 {"voltage_limit_text", formatQuantity(currentConfig_->voltageLimitV, "V")}};
    } else {
        out["current_config"] = nullptr;
    }
    out["voltage_V"] = optional(voltageV_);
    out["current_mA"] = optional(currentmA_);
    // As the tool prints them, so that the page need not know how.
    out["voltage_text"] = voltageV_ ? formatQuantity(*voltageV_, "V") : "\u2013";
    out["current_text"] = currentmA_ ? formatQuantity(*currentmA_ / 1000.0, "A") : "\u2013";
    out["questionable"] = questionable_ ? Json(*questionable_) : Json(nullptr);
    out["questionable_words"] =
        questionable_ ? client::wordsJson(client::conditionWords(*questionable_)) : Json(nullptr);
    // Stays null until a condition was read, so an unlit limit lamp differs from an unknown one.
    // The error lamps below have no such third state, as they come from the collected event bits.
    auto condition = [this](int bit) { return questionable_ ? Json((*questionable_ & bit) != 0) : Json(nullptr); };
    out["lamps"] = {{"voltage_limit", condition(client::kVOLTAGE_LIMIT)},
                    {"current_limit", condition(client::kCURRENT_LIMIT)},
                    {"execution_error", (eventsSinceDrain_ & client::kEXECUTION_ERROR) != 0},
                    {"device_error", (eventsSinceDrain_ & client::kDEVICE_ERROR) != 0},
                    {"command_error", (eventsSinceDrain_ & client::kCOMMAND_ERROR) != 0},
                    {"query_error", (eventsSinceDrain_ & client::kQUERY_ERROR) != 0}};
    out["events_since_drain"] = eventsSinceDrain_;
    out["event_words"] = client::wordsJson(client::eventStatusWords(eventsSinceDrain_));
    out["keys_locked"] = keysLocked_ ? Json(*keysLocked_) : Json(nullptr);
    out["errors"] = Json(errorLog_);
    out["console"] = Json(consoleLog_);
    Json outcomes = Json::object();
    for (const auto &[field, outcome] : outcomes_) outcomes[field] = outcome;
    out["outcomes"] = outcomes;
    return out;
}

// Returns the snapshot plus what must not count as a change. The caller passes the "last" of its
// previous answer as historyAfter and gets only newer samples: with 120 it gets 121 onwards.
Json FrontPanel::state(std::uint64_t historyAfter) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    Json out = Json::object();
    out["revision"] = revision_;
    out["time_ms"] = nowMs();
    mergeInto(out, snapshotLocked());
    Json samples = Json::array();
    for (const Sample &s : history_) {
        if (s.sequence <= historyAfter) continue;
        // Each sample is an array read by position: sequence, time, volts, milliamperes,
        // questionable condition. Changing the order changes what the receiver must expect.
        samples.push_back({s.sequence, s.timeMs, optional(s.voltageV), optional(s.currentmA),
                           s.questionable ? Json(*s.questionable) : Json(nullptr)});
    }
    out["history"] = {{"samples", samples}, {"last", nextSample_ - 1}, {"kept_ms", kHistoryMs}};
    Json voltageRanges = Json::array(), currentRanges = Json::array();
    // The position in each list equals the range_index of the configuration blocks, so the order
    // must follow the driver's range numbers, 0 to 5 for voltage and 0 to 3 for current.
    for (int i = 0; i <= 5; ++i) voltageRanges.push_back(client::voltageRangeName(i));
    for (int i = 0; i <= 3; ++i) currentRanges.push_back(client::currentRangeName(i));
    out["choices"] = {{"voltage_ranges", voltageRanges}, {"current_ranges", currentRanges}, {"senses", {"int", "ext"}}};
    return out;
}

// Call it inside update(), which holds the lock. It stores the values last read, then drops old
// samples from the front by count and by age. The history is not part of the snapshot, so a sample
// alone does not raise the revision.
void FrontPanel::sampleLocked() {
    const long long now = nowMs();
    history_.push_back(Sample{nextSample_++, now, voltageV_, currentmA_, questionable_});
    while (!history_.empty() && (history_.size() > kMostSamples || history_.front().timeMs < now - kHistoryMs))
        history_.pop_front();
}

void FrontPanel::noteEvents(int eventStatus) {
    // Bits are added and not replaced, because reading the register clears it in the instrument:
    // an event seen once stays lit until drainErrors() succeeds. Negative values, meaning not
    // read, and 0 are skipped.
    if (eventStatus > 0) update([&] { eventsSinceDrain_ |= eventStatus; });
}

// Appends entries with the time they were found; "earlier" marks those that were already waiting
// before the setting and so are not its fault. The oldest go first once there are more than 50.
void FrontPanel::logErrors(const std::vector<client::QueueEntry> &errors, long long timeMs, bool earlier) {
    if (errors.empty()) return;
    update([&] {
        for (Json entry : client::queueJson(errors)) {
            entry["time_ms"] = timeMs;
            if (earlier) entry["earlier"] = true;
            errorLog_.push_back(entry);
        }
        while (errorLog_.size() > kMostLogEntries) errorLog_.pop_front();
    });
}

// ---- reading ----------------------------------------------------------------

Failure FrontPanel::readVoltageConfig() {
    client::VoltageConfig config;
    Failure failure = instrument_.readVoltageConfig(config);
    // The configuration is replaced only after a good read, so a failure leaves the last known one
    // in place.
    if (!failure.failed()) update([&] { voltageConfig_ = config; });
    return failure;
}

Failure FrontPanel::readCurrentConfig() {
    client::CurrentConfig config;
    Failure failure = instrument_.readCurrentConfig(config);
    if (!failure.failed()) update([&] { currentConfig_ = config; });
    return failure;
}

Failure FrontPanel::readLevels() {
    double volts = 0.0, milliamperes = 0.0;
    Failure failure = instrument_.readVoltage(volts);
    if (!failure.failed()) failure = instrument_.readCurrentmA(milliamperes);
    if (failure.failed()) return failure;
    // Both levels are stored together and only when both reads succeeded, so a new voltage is
    // never shown beside a current from an older reading.
    update([&] {
        voltageV_ = volts;
        currentmA_ = milliamperes;
    });
    return failure;
}

// The event status (for the lamps; reading it clears it) and the
// questionable condition, without touching the error queue.
Failure FrontPanel::readStatusRegisters() {
    const client::StatusReading status = instrument_.readStatus(0);
    // What was read is stored before the failure is returned. The read has already cleared the
    // event bits in the instrument, so dropping them here would lose them for good.
    noteEvents(status.registers.eventStatus);
    if (status.registers.condition >= 0) update([&] { questionable_ = status.registers.condition; });
    return status.failure();
}

// The caller already holds the gate, so the steps run without entering it again. The first failure
// ends the list and is shown as the link failure; it does not change the outcome of the request,
// and only a full readCycle() clears it.
void FrontPanel::readAfterRequest(std::initializer_list<Step> steps) {
    for (Step step : steps) {
        const Failure failure = (this->*step)();
        if (failure.failed()) {
            update([&] { linkFailure_ = failure; });
            return;
        }
    }
}

bool FrontPanel::readCycle() {
    static const Step kSteps[] = {&FrontPanel::readVoltageConfig, &FrontPanel::readCurrentConfig,
                                  &FrontPanel::readLevels, &FrontPanel::readStatusRegisters};
    for (Step step : kSteps) {
        // The gate is entered anew for each step and left at the end of the loop body, so a
        // request waits for one step at most and not for the whole cycle.
        client::GateHold hold = gate_->enter(client::GatePriority::Background, kReadingBounds);
        if (!hold) return false;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            // Checked after the gate is won: goToLocal() sets paused_ while it still holds the
            // gate, so no step can slip in after it and make the instrument remote again. The
            // result is true because a pause is not a failure.
            if (paused_) return true;
        }
        const Failure failure = (this->*step)();
        if (failure.failed()) {
            update([&] { linkFailure_ = failure; });
            return false;
        }
    }
    // Reached only when all four steps succeeded. The sample is taken last so that it holds the
    // values of this cycle, and the new last_read_ms makes the revision move even if the levels
    // stood still.
    update([&] {
        linkFailure_.reset();
        lastReadMs_ = nowMs();
        sampleLocked();
    });
    return true;
}

void FrontPanel::readLoop() {
    for (;;) {
        const bool read = readCycle();
        // Held from the look at stopping_ until the wait. refresh() clears paused_ before it sets
        // wakeRequested_, so if the old paused_ is read here, the flag still ends the wait.
        std::unique_lock<std::mutex> lock(wakeMutex_);
        if (stopping_) return;
        bool paused;
        {
            std::lock_guard<std::mutex> stateLock(stateMutex_);
            paused = paused_;
        }
        if (paused) {
            // No timeout while paused: the thread sleeps until someone wakes or stops it, and no
            // message goes out meanwhile.
            wake_.wait(lock, [this] { return stopping_ || wakeRequested_; });
        } else {
            wake_.wait_for(lock, read ? kReadingInterval : kRetryInterval,
                           [this] { return stopping_ || wakeRequested_; });
        }
        wakeRequested_ = false;
        if (stopping_) return;
    }
}

// ---- outcomes -----------------------------------------------------------------

void FrontPanel::noteOutcome(const SettingOutcome &o) {
    // Events found before the setting light the lamps too, since that check has cleared them in
    // the instrument as well.
    noteEvents(o.earlier.eventStatus);
    noteEvents(eventsOf(o));
    if (o.eventStatus >= 0 && o.condition >= 0) update([&] { questionable_ = o.condition; });
    const long long now = nowMs();
    logErrors(o.earlier.queue.errors, now, true);
    logErrors(o.queue.errors, now, false);
}

// Keeps the latest outcome per field and lifts the pause. A caller that wants the reading to rest
// must therefore set paused_ after this call, as goToLocal() does.
Json FrontPanel::record(const std::string &field, Json outcome) {
    update([&] {
        outcomes_[field] = outcome;
        paused_ = false;
    });
    return outcome;
}

// Common end of the verified requests: notes events and errors, builds the answer and records it.
// It takes stateMutex_ through update(), so callers must have released that lock.
Json FrontPanel::finish(const std::string &field, const std::string &requested, const SettingOutcome &o,
                        Json readBack) {
    noteOutcome(o);
    Json verification = client::settingJson(o);
    // To the client library the check was its own; seen from the page, it is the panel that
    // checked.
    if (verification["by"] == "client") verification["by"] = "panel";
    Json outcome = Json::object();
    outcome["field"] = field;
    outcome["ok"] = o.asAsked();
    outcome["verdict"] = client::verdictName(o.verdict);
    outcome["refused"] = o.verdict == Verdict::REFUSED;
    outcome["requested"] = requested;
    outcome["time_ms"] = nowMs();
    outcome["message"] = jsonText(messageOf(o, field == "voltage" || field == "current" ? "the level" : "the setting"));
    outcome["verification"] = verification;
    // With UNKNOWN the failure is told in the message only, because the setting may have been
    // executed after all.
    if (o.failure.failed() && o.verdict != Verdict::UNKNOWN) outcome["error"] = client::failureJson(o.failure);
    // A driver verdict replaces an error set just above, so the answer carries the driver's
    // function and status.
    if (std::string(o.judgedBy) == "driver" && o.verdict != Verdict::APPLIED)
        outcome["error"] = client::failureJson(Failure(o.function, o.driverStatus));
    outcome["read_back"] = std::move(readBack);
    return record(field, outcome);
}

// ---- requests ---------------------------------------------------------------

std::optional<Json> FrontPanel::setLevel(const LevelRequest &request) {
    client::GateHold hold = enterForRequest();
    if (!hold) return std::nullopt;
    const bool voltage = request.mode == OutputMode::Voltage;
    const SettingOutcome outcome = instrument_.setValue(request.value, verify_);
    // A level the output holds at a limit is still the level set.
    if (outcome.executed() || outcome.verdict == Verdict::NOT_VERIFIED) update([&] { mode_ = request.mode; });
    readAfterRequest({&FrontPanel::readLevels, &FrontPanel::readStatusRegisters});
    update([&] { sampleLocked(); });
    Json readBack = Json::object();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (voltage) readBack["voltage_V"] = optional(voltageV_);
        else readBack["current_mA"] = optional(currentmA_);
    }
    return finish(voltage ? "voltage" : "current", formatQuantity(request.value.si.toDouble(), voltage ? "V" : "A"),
                  outcome, readBack);
}

std::optional<Json> FrontPanel::configureVoltage(const client::VoltageConfig &request) {
    client::GateHold hold = enterForRequest();
    if (!hold) return std::nullopt;
    const SettingOutcome outcome = instrument_.configureVoltage(request, verify_);
    // The levels are read again as well, because a new range or limit can change what the output
    // delivers.
    readAfterRequest({&FrontPanel::readVoltageConfig, &FrontPanel::readLevels, &FrontPanel::readStatusRegisters});
    Json readBack;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Taken from the snapshot, so that the answer has the same form as the block in state(),
        // or null if the configuration was never read.
        readBack = snapshotLocked()["voltage_config"];
    }
    const std::string requested = "range " + client::voltageRangeName(request.range) + ", current limit " +
                                  formatQuantity(request.currentLimitmA / 1000.0, "A") + ", sense " +
                                  client::senseName(request.sense);
    return finish("voltage_config", requested, outcome, readBack);
}

std::optional<Json> FrontPanel::configureCurrent(const client::CurrentConfig &request) {
    client::GateHold hold = enterForRequest();
    if (!hold) return std::nullopt;
    const SettingOutcome outcome = instrument_.configureCurrent(request, verify_);
    readAfterRequest({&FrontPanel::readCurrentConfig, &FrontPanel::readLevels, &FrontPanel::readStatusRegisters});
    Json readBack;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        readBack = snapshotLocked()["current_config"];
    }
    const std::string requested = "range " + client::currentRangeName(request.range) + ", voltage limit " +
                                  formatQuantity(request.voltageLimitV, "V");
    return finish("current_config", requested, outcome, readBack);
}

std::optional<Json> FrontPanel::lockKeys(bool locked) {
    client::GateHold hold = enterForRequest();
    if (!hold) return std::nullopt;
    const SettingOutcome outcome = instrument_.lockKeys(locked, verify_);
    // The driver cannot read the lock back: the panel knows what it set.
    const bool known = outcome.asAsked();
    // When the outcome is not as asked, the old value is dropped too: the lock may or may not have
    // changed, and null says so.
    update([&] { keysLocked_ = known ? std::optional<bool>(locked) : std::nullopt; });
    return finish("lock", locked ? "lock the keys" : "unlock the keys", outcome,
                  Json{{"keys_locked", known ? Json(locked) : Json(nullptr)}});
}

std::optional<Json> FrontPanel::goToLocal() {
    client::GateHold hold = enterForRequest();
    if (!hold) return std::nullopt;
    const Failure failure = instrument_.goToLocal();
    Json outcome = Json::object();
    outcome["field"] = "local";
    outcome["ok"] = !failure.failed();
    outcome["refused"] = false;
    outcome["requested"] = "go to local";
    outcome["time_ms"] = nowMs();
    outcome["message"] = jsonText(failure.failed() ? client::describe(failure) : "");
    // Nothing is read back to confirm this request, as a check would itself be a message and undo
    // it.
    outcome["verification"] = Json{{"by", "nobody"}};
    if (failure.failed()) outcome["error"] = client::failureJson(failure);
    outcome["read_back"] = Json::object();
    outcome = record("local", outcome);
    // Any message would make the instrument remote again: the reading
    // rests until the next request.
    if (!failure.failed()) update([&] { paused_ = true; });
    return outcome;
}

std::optional<Json> FrontPanel::drainErrors() {
    client::GateHold hold = enterForRequest();
    if (!hold) return std::nullopt;
    const client::QueueReading queue = instrument_.readErrorQueue();
    const long long now = nowMs();
    logErrors(queue.errors, now, false);
    // The lamps go dark only after the queue was read without failure. Entries read before a
    // failure are logged above in either case, since reading them has taken them out of the queue.
    if (!queue.failure.failed()) update([&] { eventsSinceDrain_ = 0; });
    Json outcome = Json::object();
    outcome["field"] = "errors";
    outcome["ok"] = !queue.failure.failed();
    outcome["requested"] = "drain the error queue";
    outcome["time_ms"] = now;
    outcome["errors"] = client::queueJson(queue.errors);
    outcome["complete"] = queue.complete;
    std::string message;
    // A queue that was not emptied still counts as ok, but the message says how far it got, for
    // instance "stopped after 20 entries".
    if (queue.failure.failed()) message = client::describe(queue.failure);
    else if (!queue.complete) message = "stopped after " + std::to_string(queue.errors.size()) + " entries";
    outcome["message"] = jsonText(message);
    if (queue.failure.failed()) outcome["error"] = client::failureJson(queue.failure);
    return record("errors", outcome);
}

std::optional<Json> FrontPanel::console(const std::string &message) {
    client::GateHold hold = enterForRequest();
    if (!hold) return std::nullopt;
    // The last character decides between ask() and send(), so the message must not be empty and a
    // trailing space makes a query a plain command.
    const bool query = message.back() == '?';
    std::optional<std::string> answer;
    SettingOutcome outcome;
    if (query) {
        client::QueryOutcome asked;
        outcome = instrument_.ask(message, verify_, asked);
        if (asked.failure.failed()) {
            // The check tells why a query got no answer; the failure is the query's.
            outcome.failure = asked.failure;
            // A check that found nothing wrong does not make up for a missing answer. REFUSED is
            // left standing, so messageOf() can give both the failure and the instrument's words.
            if (outcome.verdict == Verdict::APPLIED || outcome.verdict == Verdict::NOT_VERIFIED)
                outcome.verdict = Verdict::FAILED;
        } else {
            answer = asked.answer;
            if (asked.completeness == client::Completeness::Cut) {
                // The part that arrived is still returned and logged, but the request counts as
                // failed so that nobody takes it for the full answer.
                outcome.verdict = Verdict::FAILED;
                outcome.failure = Failure::withMessage("the answer was cut: the instrument sent more than the " +
                                                       std::to_string(asked.deliveredAtMost) +
                                                       " bytes the driver delivers");
            }
        }
    } else {
        outcome = instrument_.send(message, verify_);
        // The mode follows the message only if it took effect; a refused "VOLT 5" leaves mode_ as
        // it was.
        if (outcome.asAsked()) {
            switch (modeAfterMessage(message)) {
            case ModeChange::None: break;
            case ModeChange::Voltage: update([&] { mode_ = OutputMode::Voltage; }); break;
            case ModeChange::Current: update([&] { mode_ = OutputMode::Current; }); break;
            case ModeChange::Unknown: update([&] { mode_.reset(); }); break;
            }
        }
    }
    Json readBack = Json::object();
    if (answer) readBack["answer"] = jsonText(*answer);
    Json result = finish("console", message, outcome, readBack);
    // Logged after finish(), because the entry copies the time, the ok flag and the text from the
    // finished result.
    update([&] {
        consoleLog_.push_back({{"time_ms", result["time_ms"]},
                               {"message", jsonText(message)},
                               {"answer", answer ? jsonText(*answer) : Json(nullptr)},
                               {"ok", result["ok"]},
                               {"text", result["message"]}});
        while (consoleLog_.size() > kMostLogEntries) consoleLog_.pop_front();
    });
    // Anything may have changed.
    wakeReading();
    return result;
}

std::optional<Json> FrontPanel::refresh() {
    // Must come before the wake-up: a reader woken while paused_ is still set would find the pause
    // in its first step and go back to sleep. No gate is needed, as nothing is sent from here.
    update([&] { paused_ = false; });
    wakeReading();
    return Json{{"field", "refresh"}, {"ok", true}, {"message", "reading the instrument again"}};
}

}  // namespace kt5241::panel
