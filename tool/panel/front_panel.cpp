#include "front_panel.h"

#include <kt5241.h>

#include <cctype>
#include <cstdlib>

#include "arguments.h"
#include "status_text.h"

namespace kt5241::tool::panel {

using nlohmann::json;

namespace {

constexpr int kMostWaitingRequests = 4;
constexpr auto kReadingInterval = std::chrono::milliseconds(500);
constexpr auto kRetryInterval = std::chrono::seconds(1);
constexpr long long kHistoryMs = 10 * 60 * 1000;
constexpr std::size_t kMostSamples = 4000;
constexpr std::size_t kMostLogEntries = 50;
constexpr int kMostQueueEntries = 32;  // an instrument that never answers 0 cannot hold the panel

// IEEE 488.2 event status bits.
constexpr int kQueryError = 4, kDeviceError = 8, kExecutionError = 16, kCommandError = 32;
constexpr int kErrorBits = kQueryError | kDeviceError | kExecutionError | kCommandError;
// Questionable condition bits.
constexpr int kVoltageLimit = 1, kCurrentLimit = 2;

json failureJson(const Failure &failure) {
    json out = {{"function", failure.function},
                {"status", failure.status},
                {"text", statusText(failure.function, failure.status)},
                {"description", Printer::describe(failure)}};
    if (const char *name = statusName(failure.status)) out["name"] = name;
    return out;
}

json optional(const std::optional<double> &value) { return value ? json(*value) : json(nullptr); }

std::vector<std::string> eventWords(int bits) {
    static const std::pair<int, const char *> kWords[] = {
        {1, "operation complete"},     {kQueryError, "query error"}, {kDeviceError, "device-dependent error"},
        {kExecutionError, "execution error"}, {kCommandError, "command error"}, {64, "user request"},
        {128, "power on"}};
    std::vector<std::string> words;
    for (const auto &[bit, word] : kWords)
        if (bits & bit) words.push_back(word);
    return words;
}

json errorEntry(const std::string &entry) {
    json out = {{"entry", entry}};
    char *end = nullptr;
    const long code = std::strtol(entry.c_str(), &end, 10);
    if (end != entry.c_str()) {
        out["code"] = code;
        std::string message(end);
        if (!message.empty() && message.front() == ',') message.erase(0, 1);
        if (message.size() >= 2 && message.front() == '"' && message.back() == '"')
            message = message.substr(1, message.size() - 2);
        out["message"] = message;
    }
    return out;
}

std::optional<long> leadingInteger(const char *answer) {
    char *end = nullptr;
    const long value = std::strtol(answer, &end, 10);
    if (end == answer) return std::nullopt;
    return value;
}

// What a console message does to the output mode: the source is in the mode
// of the last level set.
enum class ModeChange { None, Voltage, Current, Unknown };

ModeChange modeAfterMessage(const std::string &message) {
    std::string text;
    for (char c : message) text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (text.find(';') != std::string::npos || text.rfind("*RST", 0) == 0) return ModeChange::Unknown;
    std::size_t i = text.front() == ':' ? 1 : 0;
    auto skip = [&](const char *longForm, std::size_t shortLength) {
        const std::string word(longForm);
        if (text.compare(i, word.size(), word) == 0) i += word.size();
        else if (text.compare(i, shortLength, word.substr(0, shortLength)) == 0) i += shortLength;
        else return false;
        return true;
    };
    if (skip("SOURCE", 4) && (i >= text.size() || text[i++] != ':')) return ModeChange::None;
    ModeChange change = ModeChange::None;
    if (skip("VOLTAGE", 4)) change = ModeChange::Voltage;
    else if (skip("CURRENT", 4)) change = ModeChange::Current;
    else return ModeChange::None;
    if (i < text.size() && text[i] == ':') {
        ++i;
        if (!skip("LEVEL", 3)) return ModeChange::None;
    }
    if (i >= text.size() || text[i] != ' ') return ModeChange::None;
    return change;
}

const char *modeName(OutputMode mode) { return mode == OutputMode::Voltage ? "voltage" : "current"; }

}  // namespace

FrontPanel::FrontPanel(Session &session, std::string simulator)
    : session_(session), simulator_(std::move(simulator)), gate_(kMostWaitingRequests) {}

FrontPanel::~FrontPanel() { stop(); }

long long FrontPanel::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void FrontPanel::start() { reader_ = std::thread([this] { readLoop(); }); }

void FrontPanel::stop() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    gate_.close();
    if (reader_.joinable()) reader_.join();
}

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
    std::lock_guard<std::mutex> lock(stateMutex_);
    const json before = snapshotLocked();
    change();
    if (snapshotLocked() != before) ++revision_;
}

json FrontPanel::snapshotLocked() const {
    json out;
    out["instrument"] = {{"identification", session_.identification},
                         {"connection", describeConnection(session_.connection)},
                         {"link", gpib() ? "gpib" : "serial"},
                         {"simulator", simulator_.empty() ? json(nullptr) : json(simulator_)}};
    out["reading"] = {{"state", paused_ ? "paused" : linkFailure_ ? "failing" : "running"},
                      {"failure", linkFailure_ ? failureJson(*linkFailure_) : json(nullptr)},
                      {"last_read_ms", lastReadMs_}};
    out["mode"] = mode_ ? json(modeName(*mode_)) : json(nullptr);
    if (voltageConfig_) {
        out["voltage_config"] = {{"range", voltageRangeName(voltageConfig_->range)},
                                 {"range_index", voltageConfig_->range},
                                 {"current_limit_mA", voltageConfig_->currentLimitmA},
                                 {"current_limit_text", formatQuantity(voltageConfig_->currentLimitmA / 1000.0, "A")},
                                 {"sense", senseWord(voltageConfig_->sense)},
                                 {"sense_index", voltageConfig_->sense}};
    } else {
        out["voltage_config"] = nullptr;
    }
    if (currentConfig_) {
        out["current_config"] = {{"range", currentRangeName(currentConfig_->range)},
                                 {"range_index", currentConfig_->range},
                                 {"voltage_limit_V", currentConfig_->voltageLimitV},
                                 {"voltage_limit_text", formatQuantity(currentConfig_->voltageLimitV, "V")}};
    } else {
        out["current_config"] = nullptr;
    }
    out["voltage_V"] = optional(voltageV_);
    out["current_mA"] = optional(currentmA_);
    // As the tool prints them, so that the page need not know how.
    out["voltage_text"] = voltageV_ ? formatQuantity(*voltageV_, "V") : "\u2013";
    out["current_text"] = currentmA_ ? formatQuantity(*currentmA_ / 1000.0, "A") : "\u2013";
    out["questionable"] = questionable_ ? json(*questionable_) : json(nullptr);
    auto condition = [this](int bit) { return questionable_ ? json((*questionable_ & bit) != 0) : json(nullptr); };
    out["lamps"] = {{"voltage_limit", condition(kVoltageLimit)},
                    {"current_limit", condition(kCurrentLimit)},
                    {"execution_error", (eventsSinceDrain_ & kExecutionError) != 0},
                    {"device_error", (eventsSinceDrain_ & kDeviceError) != 0},
                    {"command_error", (eventsSinceDrain_ & kCommandError) != 0},
                    {"query_error", (eventsSinceDrain_ & kQueryError) != 0}};
    out["events_since_drain"] = eventsSinceDrain_;
    out["events"] = eventWords(eventsSinceDrain_);
    out["keys_locked"] = keysLocked_ ? json(*keysLocked_) : json(nullptr);
    out["errors"] = json(errorLog_);
    out["console"] = json(consoleLog_);
    out["outcomes"] = json(outcomes_);
    return out;
}

json FrontPanel::state(std::uint64_t historyAfter) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    json out = snapshotLocked();
    out["revision"] = revision_;
    out["time_ms"] = nowMs();
    json samples = json::array();
    for (const Sample &s : history_) {
        if (s.sequence <= historyAfter) continue;
        samples.push_back({s.sequence, s.timeMs, optional(s.voltageV), optional(s.currentmA),
                           s.questionable ? json(*s.questionable) : json(nullptr)});
    }
    out["history"] = {{"samples", samples}, {"last", nextSample_ - 1}, {"kept_ms", kHistoryMs}};
    json voltageRanges = json::array(), currentRanges = json::array();
    for (int i = 0; i <= 5; ++i) voltageRanges.push_back(voltageRangeName(i));
    for (int i = 0; i <= 3; ++i) currentRanges.push_back(currentRangeName(i));
    out["choices"] = {{"voltage_ranges", voltageRanges}, {"current_ranges", currentRanges}, {"senses", {"int", "ext"}}};
    return out;
}

void FrontPanel::sampleLocked() {
    const long long now = nowMs();
    history_.push_back(Sample{nextSample_++, now, voltageV_, currentmA_, questionable_});
    while (!history_.empty() && (history_.size() > kMostSamples || history_.front().timeMs < now - kHistoryMs))
        history_.pop_front();
}

// ---- reading ----------------------------------------------------------------

std::optional<Failure> FrontPanel::readVoltageConfig() {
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

std::optional<Failure> FrontPanel::readCondition() {
    char answer[kt5241_MAX_CMD + 1] = {};
    Failure failure;
    if (!succeeded("kt5241_receive_scpi", kt5241_receive_scpi(session_.id, "STAT:QUES:COND?", answer), failure))
        return failure;
    const std::optional<long> condition = leadingInteger(answer);
    update([&] { questionable_ = condition ? std::optional<int>(static_cast<int>(*condition)) : std::nullopt; });
    return std::nullopt;
}

std::optional<Failure> FrontPanel::readEventStatus() {
    char answer[kt5241_MAX_CMD + 1] = {};
    Failure failure;
    if (!succeeded("kt5241_receive_scpi", kt5241_receive_scpi(session_.id, "*ESR?", answer), failure))
        return failure;
    if (const std::optional<long> bits = leadingInteger(answer)) noteEvents(static_cast<int>(*bits));
    return std::nullopt;
}

void FrontPanel::noteEvents(int eventStatus) {
    update([&] { eventsSinceDrain_ |= eventStatus & 0xff; });
}

void FrontPanel::readAfterRequest(std::initializer_list<Step> steps) {
    for (Step step : steps) {
        if (std::optional<Failure> failure = (this->*step)()) {
            update([&] { linkFailure_ = failure; });
            return;
        }
    }
}

bool FrontPanel::readCycle() {
    static const Step kSteps[] = {&FrontPanel::readVoltageConfig, &FrontPanel::readCurrentConfig,
                                  &FrontPanel::readLevels, &FrontPanel::readCondition,
                                  &FrontPanel::readEventStatus};
    for (Step step : kSteps) {
        GateHold hold(gate_, gate_.enterForReading());
        if (!hold) return false;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            if (paused_) return true;
        }
        if (std::optional<Failure> failure = (this->*step)()) {
            update([&] { linkFailure_ = failure; });
            return false;
        }
    }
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
        std::unique_lock<std::mutex> lock(wakeMutex_);
        if (stopping_) return;
        bool paused;
        {
            std::lock_guard<std::mutex> stateLock(stateMutex_);
            paused = paused_;
        }
        if (paused) {
            wake_.wait(lock, [this] { return stopping_ || wakeRequested_; });
        } else {
            wake_.wait_for(lock, read ? kReadingInterval : kRetryInterval,
                           [this] { return stopping_ || wakeRequested_; });
        }
        wakeRequested_ = false;
        if (stopping_) return;
    }
}

// ---- verification -----------------------------------------------------------

std::optional<Failure> FrontPanel::readErrorQueue(std::vector<json> &entries) {
    for (int n = 0; n < kMostQueueEntries; ++n) {
        char text[kt5241_MAX_CMD + 1] = {};
        Failure failure;
        if (!succeeded("kt5241_system_error", kt5241_system_error(session_.id, text), failure)) return failure;
        json entry = errorEntry(trimAnswer(text));
        if (!entry.contains("code") || entry["code"] == 0) break;
        entries.push_back(entry);
    }
    return std::nullopt;
}

FrontPanel::Verdict FrontPanel::verify(const char *function, int status) {
    Verdict verdict;
    const bool checkedByDriver = status == kt5241_ERR_VOLTAGE || status == kt5241_ERR_CURRENT ||
                                 status == kt5241_ERR_EXECUTION;
    if (status != 0) {
        verdict.failure = Failure{function, status};
        if (!checkedByDriver) return verdict;
        // The driver read the event status itself; the queue holds the text.
        verdict.eventStatus = status == kt5241_ERR_EXECUTION ? kDeviceError | kExecutionError : kDeviceError;
    } else {
        char answer[kt5241_MAX_CMD + 1] = {};
        Failure failure;
        if (!succeeded("kt5241_receive_scpi", kt5241_receive_scpi(session_.id, "*ESR?", answer), failure)) {
            verdict.failure = failure;
            return verdict;
        }
        verdict.eventStatus = static_cast<int>(leadingInteger(answer).value_or(0));
    }
    noteEvents(verdict.eventStatus);
    if (verdict.eventStatus & kErrorBits) {
        if (std::optional<Failure> failure = readErrorQueue(verdict.errors)) verdict.failure = failure;
    }
    return verdict;
}

json FrontPanel::finish(const std::string &field, const std::string &requested, const Verdict &verdict,
                       json readBack) {
    json outcome = {{"field", field},
                    {"ok", !verdict.refused() && !(verdict.eventStatus & kErrorBits)},
                    {"requested", requested},
                    {"time_ms", nowMs()},
                    {"event_status", verdict.eventStatus},
                    {"events", eventWords(verdict.eventStatus)},
                    {"errors", verdict.errors},
                    {"failure", verdict.failure ? failureJson(*verdict.failure) : json(nullptr)},
                    {"read_back", std::move(readBack)}};
    std::string message;
    for (const json &entry : verdict.errors) message += (message.empty() ? "" : "; ") + entry["entry"].get<std::string>();
    if (message.empty() && verdict.failure) message = Printer::describe(*verdict.failure);
    if (message.empty() && (verdict.eventStatus & kErrorBits)) {
        for (const std::string &word : eventWords(verdict.eventStatus & kErrorBits))
            message += (message.empty() ? "the instrument reports: " : ", ") + word;
    }
    outcome["message"] = message;
    update([&] {
        outcomes_[field] = outcome;
        for (const json &entry : verdict.errors) {
            json logged = entry;
            logged["time_ms"] = outcome["time_ms"];
            errorLog_.push_back(logged);
        }
        while (errorLog_.size() > kMostLogEntries) errorLog_.pop_front();
        paused_ = false;
    });
    return outcome;
}

// ---- requests ---------------------------------------------------------------

std::optional<json> FrontPanel::setLevel(const LevelRequest &request) {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    const bool voltage = request.mode == OutputMode::Voltage;
    const char *function = voltage ? "kt5241_set_volt_value" : "kt5241_set_curr_value";
    const int status = voltage ? kt5241_set_volt_value(session_.id, request.value.number, request.value.unit.index)
                               : kt5241_set_curr_value(session_.id, request.value.number, request.value.unit.index);
    // Over GPIB the driver checks a value itself; over the serial line an
    // acknowledged message only says that it arrived.
    const Verdict verdict = gpib() && status == 0 ? Verdict{} : verify(function, status);
    const bool executed = !verdict.failure || verdict.failure->status == kt5241_ERR_VOLTAGE ||
                          verdict.failure->status == kt5241_ERR_CURRENT;
    const bool refused = (verdict.eventStatus & (kExecutionError | kCommandError | kQueryError)) != 0;
    if (executed && !refused) update([&] { mode_ = request.mode; });
    readAfterRequest({&FrontPanel::readLevels, &FrontPanel::readCondition});
    update([&] { sampleLocked(); });
    json readBack;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        readBack = voltage ? json{{"voltage_V", optional(voltageV_)}} : json{{"current_mA", optional(currentmA_)}};
    }
    return finish(voltage ? "voltage" : "current",
                  formatQuantity(request.si, voltage ? "V" : "A"), verdict, readBack);
}

std::optional<json> FrontPanel::configureVoltage(const VoltageConfigRequest &request) {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    const int status = kt5241_set_volt_config(session_.id, request.range, request.currentLimitmA, request.sense);
    const Verdict verdict = verify("kt5241_set_volt_config", status);
    readAfterRequest({&FrontPanel::readVoltageConfig, &FrontPanel::readLevels, &FrontPanel::readCondition});
    json readBack;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        readBack = snapshotLocked()["voltage_config"];
    }
    const std::string requested = "range " + voltageRangeName(request.range) + ", current limit " +
                                  formatQuantity(request.currentLimitmA / 1000.0, "A") + ", sense " +
                                  senseName(request.sense);
    return finish("voltage_config", requested, verdict, readBack);
}

std::optional<json> FrontPanel::configureCurrent(const CurrentConfigRequest &request) {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    const int status = kt5241_set_curr_config(session_.id, request.range, request.voltageLimitV);
    const Verdict verdict = verify("kt5241_set_curr_config", status);
    readAfterRequest({&FrontPanel::readCurrentConfig, &FrontPanel::readLevels, &FrontPanel::readCondition});
    json readBack;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        readBack = snapshotLocked()["current_config"];
    }
    const std::string requested = "range " + currentRangeName(request.range) + ", voltage limit " +
                                  formatQuantity(request.voltageLimitV, "V");
    return finish("current_config", requested, verdict, readBack);
}

std::optional<json> FrontPanel::lockKeys(bool locked) {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    const Verdict verdict = verify("kt5241_system_keyboard", kt5241_system_keyboard(session_.id, locked ? 1 : 0));
    // The driver cannot read the lock back: the panel knows what it set.
    update([&] { keysLocked_ = verdict.refused() ? std::nullopt : std::optional<bool>(locked); });
    return finish("lock", locked ? "keys locked" : "keys unlocked", verdict, json{{"keys_locked", locked}});
}

std::optional<json> FrontPanel::goToLocal() {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    Verdict verdict;
    Failure failure;
    if (!succeeded("kt5241_local_gpib", kt5241_local_gpib(session_.id), failure)) verdict.failure = failure;
    json outcome = finish("local", "go to local", verdict, json::object());
    // Any message would make the instrument remote again: the reading
    // rests until the next request.
    if (!verdict.failure) update([&] { paused_ = true; });
    return outcome;
}

std::optional<json> FrontPanel::drainErrors() {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    Verdict verdict;
    verdict.failure = readErrorQueue(verdict.errors);
    if (!verdict.failure) update([&] { eventsSinceDrain_ = 0; });
    json outcome = finish("errors", "drain the error queue", verdict, json{{"drained", verdict.errors.size()}});
    // Entries drained are what was asked for, not a failure.
    outcome["ok"] = !verdict.failure.has_value();
    update([&] { outcomes_["errors"] = outcome; });
    return outcome;
}

std::optional<json> FrontPanel::console(const std::string &message) {
    GateHold hold(gate_, gate_.enterForRequest());
    if (!hold) return std::nullopt;
    const bool query = message.back() == '?';
    std::optional<std::string> answer;
    Verdict verdict;
    if (query) {
        char text[kt5241_MAX_CMD + 1] = {};
        const int status = kt5241_receive_scpi(session_.id, message.c_str(), text);
        if (status == 0) answer = trimAnswer(text);
        verdict = verify("kt5241_receive_scpi", 0);
        if (status != 0) verdict.failure = Failure{"kt5241_receive_scpi", status};
    } else {
        verdict = verify("kt5241_send_scpi", kt5241_send_scpi(session_.id, message.c_str()));
        if (!verdict.refused() && !(verdict.eventStatus & kErrorBits)) {
            switch (modeAfterMessage(message)) {
            case ModeChange::None: break;
            case ModeChange::Voltage: update([&] { mode_ = OutputMode::Voltage; }); break;
            case ModeChange::Current: update([&] { mode_ = OutputMode::Current; }); break;
            case ModeChange::Unknown: update([&] { mode_.reset(); }); break;
            }
        }
    }
    json readBack = answer ? json{{"answer", *answer}} : json::object();
    json outcome = finish("console", message, verdict, readBack);
    update([&] {
        consoleLog_.push_back({{"time_ms", outcome["time_ms"]},
                               {"message", message},
                               {"answer", answer ? json(*answer) : json(nullptr)},
                               {"ok", outcome["ok"]},
                               {"text", outcome["message"]}});
        while (consoleLog_.size() > kMostLogEntries) consoleLog_.pop_front();
    });
    wakeReading();
    return outcome;
}

std::optional<json> FrontPanel::refresh() {
    update([&] { paused_ = false; });
    wakeReading();
    return json{{"field", "refresh"}, {"ok", true}, {"message", "reading the instrument again"}};
}

}  // namespace kt5241::tool::panel
