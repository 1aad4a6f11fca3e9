/*
 * Runs one source as a Tango device. start() reads the properties, claims the line and opens the
 * instrument; a step that fails leaves the device in FAULT with a reason. Handlers that talk to
 * the instrument go through drive() or settle(), which note a DriverError in lastError_ and the
 * state and throw it on as a DevFailed. dev_state() revives a device in FAULT and otherwise
 * derives ON or ALARM from the instrument. Setpoints are read back after a write and published as
 * events. Values handed to Tango live in members, because it keeps pointers to them.
 */
#include "kt5241_device.h"

#include "line_registry.h"

#include <kt5241/client/status_words.h>

#include <ctime>

namespace kt5241::tango_server {

namespace {

// The questionable condition while the output is at a limit.
constexpr int kLimitBits = client::kVOLTAGE_LIMIT | client::kCURRENT_LIMIT;
constexpr double kMilliampsPerAmpere = 1000.0;

constexpr const char *kDescription = "a kt5241 programmable DC voltage and current source";

// A device whose instrument failed tries again after 1 s, then after twice
// the wait before, up to a minute: an instrument that is off costs its line
// one opening a minute.
constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLongestRetry{60};

// Retries are timed on the steady clock, which a change of the system time does not move; for
// display the distance from now is added to the wall clock. A try 5 s ahead at 12:00:00 gives
// "12:00:05".
std::string clockTime(std::chrono::steady_clock::time_point when) {
    using std::chrono::duration_cast;
    const auto wall = std::chrono::system_clock::now() +
                      duration_cast<std::chrono::system_clock::duration>(when - std::chrono::steady_clock::now());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::string joined(const std::vector<std::string> &texts) {
    std::string result;
    for (const std::string &text : texts) result += (result.empty() ? "" : ", ") + text;
    return result;
}

void addError(Tango::DevErrorList &errors, const std::string &reason, const std::string &desc,
              const std::string &origin) {
    // The old length is the index of the new entry: a list of 2 grows to 3 and the entry goes to
    // index 2. The fields own their strings, hence the copies.
    const CORBA::ULong at = errors.length();
    errors.length(at + 1);
    errors[at].reason = CORBA::string_dup(reason.c_str());
    errors[at].desc = CORBA::string_dup(desc.c_str());
    errors[at].origin = CORBA::string_dup(origin.c_str());
    errors[at].severity = Tango::ERR;
}

// The failure first; then the instrument's errors about it; then, apart,
// what its status held before the request (never this failure's); then
// what the client found out about a failed opening.
Tango::DevFailed devFailed(const char *origin, const DriverError &error) {
    Tango::DevErrorList errors;
    // The origin joins the device's request and the driver's call: "write Voltage" becomes
    // "Kt5241::write Voltage (...)" with the call in the brackets.
    addError(errors, error.reason(), error.statusText(), std::string("Kt5241::") + origin + " (" + error.call() + ")");
    for (const std::string &entry : error.instrumentErrors())
        addError(errors, "KT5241_INSTRUMENT_ERROR", entry, "the instrument's error queue (SYST:ERR?)");
    for (const std::string &entry : error.earlierErrors())
        addError(errors, "KT5241_EARLIER_ERROR", entry,
                 "the instrument's status before this request (*ESR?, SYST:ERR?): not this request's");
    for (const std::string &line : error.diagnosis())
        addError(errors, "KT5241_DIAGNOSIS", line, "what kt5241-tango found out about the failure");
    return Tango::DevFailed(errors);
}

// The value a client writes.
template <typename Value>
Value writtenValue(Tango::WAttribute &attribute) {
    Value value{};
    attribute.get_write_value(value);
    return value;
}

}  // namespace

// pointers_ refers to the characters inside texts_, so it is rebuilt after texts_ has its final
// content. What data() gives out is good until the next assign(), which is why each list attribute
// has a TextList of its own.
void TextList::assign(std::vector<std::string> texts) {
    texts_ = std::move(texts);
    pointers_.clear();
    for (std::string &text : texts_) pointers_.push_back(const_cast<char *>(text.c_str()));
    // Tango wants a valid pointer for an empty spectrum too.
    pointers_.reserve(1);
}

Kt5241::Kt5241(Tango::DeviceClass *deviceClass, std::string &name)
    : Tango::Device_5Impl(deviceClass, name.c_str(), kDescription) {
    // While this is set, publish() sends no events and refreshSetpoints() leaves the write values
    // pending, because Tango does not know the device yet.
    constructing_ = true;
    init_device();
    constructing_ = false;
}

Kt5241::~Kt5241() { delete_device(); }

// Runs from the constructor and from Tango's Init command, which calls delete_device() first, so
// the line is released before it is claimed again. Only this path can reset the instrument, and
// only if the property asks for it.
void Kt5241::init_device() {
    lastError_.clear();
    start(true);
}

void Kt5241::delete_device() { stop(); }

// Clears what an earlier run left, so that a new fault is logged afresh and the waits begin at 1 s
// again. Failures are not thrown: the caller finds them in the state, and a failed opening in
// openFailure_ too.
void Kt5241::start(bool resetAsConfigured) {
    voltageConfig_.reset();
    currentConfig_.reset();
    openFailure_.reset();
    fault_ = Fault::None;
    failedTries_ = 0;
    retryInterval_ = std::chrono::seconds(0);
    // Before readSettings(), so that a fault entered there already shows the warning about unknown
    // properties, often a misspelled name of the one that is missing.
    reportUnknownProperties();
    settings_ = readSettings();
    if (!settings_) return;
    // claim() returns the reason for a refusal and nothing when it grants the line. It comes
    // before open(), so that a device with other line settings does not disturb the ones already
    // using the line. The settings are kept for recover() to claim with later.
    if (auto why = lineRegistry().claim(get_name(), *settings_)) {
        enterFault(Fault::Line, *why + "; this device takes the line by itself once no other device of this "
                                      "server holds it with other settings: set the property on every device of "
                                      "the line, then run Init on each (or RestartServer on the admin device)");
        return;
    }
    open(resetAsConfigured && settings_->resetOnInit);
}

// Shared by start() and recover(). Success or failure is told by the state, not by an exception.
void Kt5241::open(bool reset) {
    try {
        instrument_.open(*settings_, reset);
        // Inside the try: an instrument that opens but does not answer these readings counts as
        // not opened.
        refreshSetpoints();
    } catch (const DriverError &error) {
        openFailure_ = error;
        lastError_ = error.describe();
        enterFault(Fault::Instrument, "the instrument at " + describeInstrument(*settings_) +
                                          " cannot be opened: " + lastError_);
        return;
    }
    showOn();
}

// The instrument is closed before the line is released, since another device may claim the line
// from then on.
void Kt5241::stop() {
    instrument_.close();
    lineRegistry().release(get_name());
}

// Returns nothing when the database fails or a value does not parse; the fault with its reason is
// then already entered, so the caller just stops.
std::optional<Settings> Kt5241::readSettings() {
    Tango::DbData data;
    for (const std::string &name : propertyNames()) data.push_back(Tango::DbDatum(name));
    try {
        get_db_device()->get_property(data);
    } catch (const Tango::DevFailed &failure) {
        enterFault(Fault::Properties,
                   std::string("the device properties cannot be read: ") + failure.errors[0].desc.in());
        return std::nullopt;
    }
    PropertyValues values;
    for (Tango::DbDatum &datum : data) {
        // A property without a stored value is left out of the map, so parseSettings() can tell it
        // from one that was set.
        if (!datum.is_empty()) values[datum.name] = datum.value_string;
    }
    auto parsed = parseSettings(values);
    if (const PropertyError *error = std::get_if<PropertyError>(&parsed)) {
        enterFault(Fault::Properties, error->message);
        return std::nullopt;
    }
    return std::get<Settings>(parsed);
}

// Works out the warning anew at each start, so it disappears after Init once the property is gone.
// Neither an unknown property nor a failure to list them stops the device.
void Kt5241::reportUnknownProperties() {
    propertyWarning_.clear();
    // A file database cannot list a device's properties.
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb) return;
    std::vector<std::string> stored;
    try {
        std::string name = get_name();
        Tango::Util::instance()->get_database()->get_device_property_list(name, "*", stored);
    } catch (const Tango::DevFailed &failure) {
        WARN_STREAM << get_name() << ": its properties cannot be listed: " << failure.errors[0].desc.in() << std::endl;
        return;
    }
    const std::vector<std::string> unknown = unknownProperties(stored);
    if (unknown.empty()) return;
    propertyWarning_ = std::string(unknown.size() == 1 ? "the device property " : "the device properties ") +
                       joined(unknown) + (unknown.size() == 1 ? " is" : " are") +
                       " not one of this server's and is ignored (its properties: " + joined(propertyNames()) + ")";
    WARN_STREAM << get_name() << ": " << propertyWarning_ << std::endl;
}

void Kt5241::enterFault(Fault fault, const std::string &why) {
    // Compared before the members are overwritten. An instrument that stays off with the same
    // reason is logged once and not at every retry, while its status still moves on.
    const bool logged = fault_ == fault && faultReason_ == why;
    fault_ = fault;
    faultReason_ = why;
    set_state(Tango::FAULT);
    // Before showFault(), whose text contains the time of the next try.
    if (fault == Fault::Instrument) scheduleRetry();
    showFault();
    if (!logged) ERROR_STREAM << get_name() << ": " << get_status() << std::endl;
}

void Kt5241::showFault() {
    set_status(withPropertyWarning("FAULT: " + faultReason_ + describeRetry()));
}

std::string Kt5241::withPropertyWarning(std::string status) const {
    if (!propertyWarning_.empty()) status += "\n" + propertyWarning_;
    return status;
}

Tango::ConstDevString Kt5241::dev_status() {
    // The time left until the next try, as of this request.
    if (get_state() == Tango::FAULT && fault_ == Fault::Instrument) showFault();
    return Tango::Device_5Impl::dev_status();
}

void Kt5241::scheduleRetry() {
    // The waits run 1, 2, 4, 8, 16, 32 and then 60 s, because twice 32 would pass the limit. An
    // interval of zero marks the first failure since the device last worked.
    retryInterval_ = retryInterval_.count() == 0 ? kFirstRetry : std::min(retryInterval_ * 2, kLongestRetry);
    nextTry_ = std::chrono::steady_clock::now() + retryInterval_;
}

std::string Kt5241::describeRetry() const {
    if (fault_ == Fault::Instrument) {
        // Rounded up, so 0.2 s left reads "in 1 s" and not 0. A try that is already due gives a
        // negative rest, which the next line shows as 0.
        const auto left = std::chrono::ceil<std::chrono::seconds>(nextTry_ - std::chrono::steady_clock::now());
        const long long seconds = std::max<long long>(0, left.count());
        return "; the next try is at " + clockTime(nextTry_) + " (in " + std::to_string(seconds) + " s; " +
               std::to_string(failedTries_) + " tried so far, at most one a minute), or run Init";
    }
    if (fault_ == Fault::Properties) return "; mend the property, then run Init";
    return {};
}

// Called from dev_state(), so the polling of State drives the retries and no thread of its own is
// needed. A fault of the properties is left alone: without settings there is nothing to open.
void Kt5241::recover() {
    if (fault_ == Fault::Line) {
        // A returned reason means that the line is still taken; the fault stays as it is and the
        // next State request asks again.
        if (lineRegistry().claim(get_name(), *settings_)) return;
        INFO_STREAM << get_name() << ": the line is free for " << describeLine(settings_->line) << std::endl;
        open(false);  // by itself: never a reset
        return;
    }
    if (fault_ != Fault::Instrument || std::chrono::steady_clock::now() < nextTry_) return;
    // Counted before the try, so that the status text written when it fails includes it.
    ++failedTries_;
    DEBUG_STREAM << get_name() << ": trying the instrument again" << std::endl;
    open(false);
    // open() does not throw on failure, so the state tells whether it worked. If it did not,
    // enterFault() has already set the next, longer wait.
    if (get_state() != Tango::FAULT) {
        INFO_STREAM << get_name() << ": the instrument answers again; " << get_status() << std::endl;
        fault_ = Fault::None;
        failedTries_ = 0;
        retryInterval_ = std::chrono::seconds(0);
    }
}

void Kt5241::showOn() {
    // Forgetting the fault also makes enterFault() log the same reason again if it comes back.
    fault_ = Fault::None;
    set_state(Tango::ON);
    set_status(withPropertyWarning("ON: " + instrument_.identification() + " at " + describeInstrument(*settings_)));
}

void Kt5241::showLimit(int condition) {
    set_state(Tango::ALARM);
    set_status(withPropertyWarning("ALARM: the output is at its limit (" +
                                   client::joinWords(client::conditionWords(condition)) + ") at " +
                                   describeInstrument(*settings_)));
}

// The gate behind the is_allowed() methods of the class file. The state is tested as well because
// a link failure enters FAULT without closing the instrument, so isOpen() alone could still let
// requests through.
bool Kt5241::instrumentAllowed() { return get_state() != Tango::FAULT && instrument_.isOpen(); }

// Runs one exchange with the instrument for a client and returns whatever the step returns, also
// void. `origin` names the request in the error the client sees. raise() ends by throwing, so
// there is no path without a result.
template <typename Step>
auto Kt5241::drive(const char *origin, Step &&step) -> decltype(step()) {
    try {
        return step();
    } catch (const DriverError &error) {
        raise(origin, error);
    }
}

// A broken link puts the device in FAULT and starts the retries; an output at its limit means
// ALARM. Another error, such as a refused value, changes only lastError_, since the instrument
// still works.
void Kt5241::record(const DriverError &error) {
    lastError_ = error.describe();
    if (error.linkFailed()) {
        enterFault(Fault::Instrument, lastError_);
    } else if (error.limitReached()) {
        set_state(Tango::ALARM);
        set_status("ALARM: " + lastError_);
    }
}

void Kt5241::raise(const char *origin, const DriverError &error) {
    record(error);
    throw devFailed(origin, error);
}

// For settings, whose step returns an Applied. Refusals and failures leave through drive() as
// exceptions. What comes back was carried out, so a limit or an earlier error is recorded and
// logged but not thrown: the client's write succeeds. If both are present, the limit is the one
// recorded here.
template <typename Step>
void Kt5241::settle(const char *origin, Step &&step) {
    const Applied applied = drive(origin, step);
    if (applied.limit) {
        record(*applied.limit);
    } else if (!applied.earlier.empty()) {
        lastError_ = std::string(origin) + " was carried out; " + earlierErrorsText(applied.earlier);
    } else {
        return;
    }
    WARN_STREAM << get_name() << ": " << origin << ": " << lastError_ << std::endl;
}

// A device in FAULT is tried again first; if that succeeds, the same request goes on to read the
// condition and answers with the fresh state. If not, the fault is returned without a query.
Tango::DevState Kt5241::dev_state() {
    if (get_state() == Tango::FAULT) recover();
    if (get_state() == Tango::FAULT || !instrument_.isOpen()) return get_state();
    int condition = 0;
    try {
        condition = instrument_.questionableCondition();
    } catch (const DriverError &error) {
        // Recorded but not thrown, so that State still answers: FAULT after a broken link,
        // otherwise the state as it was.
        record(error);
        return get_state();
    }
    // The alarm levels a client may have set on the attributes.
    set_state(Tango::ON);
    // Checks the attributes against their levels and sets ALARM when one is outside. As the state
    // was just put to ON, an ALARM seen afterwards does not stem from an earlier request.
    Tango::DeviceImpl::dev_state();
    // The limit of the output goes before an attribute alarm, so when both hold the status names
    // the limit. Without either, showOn() also replaces the text of an alarm that has passed.
    if ((condition & kLimitBits) != 0) {
        showLimit(condition);
    } else if (get_state() == Tango::ON) {
        showOn();
    } else {
        set_status("ALARM: an attribute is outside its alarm levels");
    }
    return get_state();
}

// Tango calls this once before it reads the attributes of a request. Dropping both configurations
// here lets VoltageRange, CurrentLimit and VoltageSense share one reading within a request, while
// the next request gets fresh values.
void Kt5241::read_attr_hardware(std::vector<long> &) {
    voltageConfig_.reset();
    currentConfig_.reset();
}

// Reads the configuration on first use and then serves it from the cache. If the reading throws,
// the cache stays empty and the next attribute tries again. The reference is good until the cache
// is reset.
const VoltageConfig &Kt5241::voltageConfig() {
    if (!voltageConfig_) {
        voltageConfig_ = drive("read the voltage configuration", [&] { return instrument_.voltageConfig(); });
    }
    return *voltageConfig_;
}

const CurrentConfig &Kt5241::currentConfig() {
    if (!currentConfig_) {
        currentConfig_ = drive("read the current configuration", [&] { return instrument_.currentConfig(); });
    }
    return *currentConfig_;
}

// The instrument takes range, limit and sense together, so the current three are read, `edit`
// changes one, and all are sent: a new range keeps the limit and the sense. They come from the
// instrument and not from the cache, which may be older than its last change. The cache is dropped
// first so that the last line publishes what the instrument holds afterwards.
template <typename Edit>
void Kt5241::changeVoltageConfig(const char *origin, Edit &&edit) {
    voltageConfig_.reset();
    settle(origin, [&] {
        VoltageConfig config = instrument_.voltageConfig();
        edit(config);
        return instrument_.setVoltageConfig(config);
    });
    publishVoltageConfig(voltageConfig());
}

// The same sequence for the current output, whose range and voltage limit are sent together: a new
// limit goes out with the range just read.
template <typename Edit>
void Kt5241::changeCurrentConfig(const char *origin, Edit &&edit) {
    currentConfig_.reset();
    settle(origin, [&] {
        CurrentConfig config = instrument_.currentConfig();
        edit(config);
        return instrument_.setCurrentConfig(config);
    });
    publishCurrentConfig(currentConfig());
}

template <typename Value>
void Kt5241::publish(const char *attribute, Value *value) {
    // A device being made is not yet known to Tango's event supplier (at
    // the start, RestartServer, the admin device's Init and DevRestart), and
    // a subscriber reads its first value anyway.
    if (constructing_) return;
    // Change and archive events have separate subscribers, so both are pushed. The pointer stays
    // the device's own: Tango is not asked to release it.
    push_change_event(attribute, value);
    push_archive_event(attribute, value);
}

void Kt5241::publishVoltageConfig(const VoltageConfig &config) {
    voltageRange_ = static_cast<Tango::DevShort>(config.range);
    currentLimit_ = config.currentLimitmA / kMilliampsPerAmpere;
    publish("VoltageRange", &voltageRange_);
    publish("CurrentLimit", &currentLimit_);
    // A sense of -1 is no index into the labels, so no event goes out and voltageSense_ keeps its
    // last value.
    if (config.sense >= 0) {
        voltageSense_ = static_cast<Tango::DevShort>(config.sense);
        publish("VoltageSense", &voltageSense_);
    }
}

void Kt5241::publishCurrentConfig(const CurrentConfig &config) {
    currentRange_ = static_cast<Tango::DevShort>(config.range);
    voltageLimit_ = config.voltageLimitV;
    publish("CurrentRange", &currentRange_);
    publish("VoltageLimit", &voltageLimit_);
}

// Reads all setpoints again after an opening or a message that may have changed them. It calls the
// instrument directly and lets a DriverError out, so callers wrap it: open() in its own try, the
// commands in drive().
void Kt5241::refreshSetpoints() {
    voltageConfig_.reset();
    currentConfig_.reset();
    Setpoints setpoints;
    setpoints.voltage = instrument_.voltage();
    setpoints.current = instrument_.current();
    setpoints.voltageSide = instrument_.voltageConfig();
    setpoints.currentSide = instrument_.currentConfig();
    // Members and events change only after all four readings have succeeded, so a failure halfway
    // does not publish a mixture of old and new values.
    voltage_ = setpoints.voltage;
    current_ = setpoints.current;
    publish("Voltage", &voltage_);
    publish("Current", &current_);
    publishVoltageConfig(setpoints.voltageSide);
    publishCurrentConfig(setpoints.currentSide);
    // Tango checks a write value against the device, which it finds by
    // name: not before the device is made.
    pendingWriteValues_ = setpoints;
    // During construction the values stay pending, and always_executed_hook() applies them at the
    // first request.
    if (!constructing_) applyWriteValues();
}

// Tango calls this before it serves a command or an attribute request, so a client does not see
// write values from before the opening.
void Kt5241::always_executed_hook() { applyWriteValues(); }

// Brings the set values that clients see next to the read values in line with the instrument.
// Nothing is sent: set_write_value() changes Tango's record only.
void Kt5241::applyWriteValues() {
    if (!pendingWriteValues_) return;
    const Setpoints setpoints = *pendingWriteValues_;
    // Cleared before the values are set, so a value that Tango rejects fails one request and not
    // every one after it.
    pendingWriteValues_.reset();
    Tango::MultiAttribute &attributes = *get_device_attr();
    const VoltageConfig &voltageSide = setpoints.voltageSide;
    const CurrentConfig &currentSide = setpoints.currentSide;
    attributes.get_w_attr_by_name("Voltage").set_write_value(setpoints.voltage);
    attributes.get_w_attr_by_name("Current").set_write_value(setpoints.current);
    attributes.get_w_attr_by_name("VoltageRange").set_write_value(static_cast<Tango::DevShort>(voltageSide.range));
    attributes.get_w_attr_by_name("CurrentLimit").set_write_value(voltageSide.currentLimitmA / kMilliampsPerAmpere);
    // Without a known sense there is no valid index to set, and the earlier write value stays.
    if (voltageSide.sense >= 0) {
        attributes.get_w_attr_by_name("VoltageSense").set_write_value(static_cast<Tango::DevShort>(voltageSide.sense));
    }
    attributes.get_w_attr_by_name("CurrentRange").set_write_value(static_cast<Tango::DevShort>(currentSide.range));
    attributes.get_w_attr_by_name("VoltageLimit").set_write_value(currentSide.voltageLimitV);
}

// ---- Attributes -------------------------------------------------------------

void Kt5241::readVoltage(Tango::Attribute &attribute) {
    // Tango keeps the pointer until the reply is sent, so the value has to be in a member; a local
    // variable would be gone by then.
    voltage_ = drive("read Voltage", [&] { return instrument_.voltage(); });
    attribute.set_value(&voltage_);
}

// The value read back is published, not the one written, so that subscribers see what the
// instrument made of it. If reading back fails the client gets an error although the setting was
// carried out; the origin "read Voltage back" tells the two apart.
void Kt5241::writeVoltage(Tango::WAttribute &attribute) {
    const auto volts = writtenValue<Tango::DevDouble>(attribute);
    settle("write Voltage", [&] { return instrument_.setVoltage(volts); });
    voltage_ = drive("read Voltage back", [&] { return instrument_.voltage(); });
    publish("Voltage", &voltage_);
}

void Kt5241::readCurrent(Tango::Attribute &attribute) {
    current_ = drive("read Current", [&] { return instrument_.current(); });
    attribute.set_value(&current_);
}

// Works as writeVoltage() does: set, read back, publish.
void Kt5241::writeCurrent(Tango::WAttribute &attribute) {
    const auto amperes = writtenValue<Tango::DevDouble>(attribute);
    settle("write Current", [&] { return instrument_.setCurrent(amperes); });
    current_ = drive("read Current back", [&] { return instrument_.current(); });
    publish("Current", &current_);
}

void Kt5241::readVoltageRange(Tango::Attribute &attribute) {
    // The range number serves directly as the index of the enum label: 3 shows as "1V".
    voltageRange_ = static_cast<Tango::DevShort>(voltageConfig().range);
    attribute.set_value(&voltageRange_);
}

void Kt5241::writeVoltageRange(Tango::WAttribute &attribute) {
    const auto range = writtenValue<Tango::DevShort>(attribute);
    changeVoltageConfig("write VoltageRange", [&](VoltageConfig &config) { config.range = range; });
}

void Kt5241::readCurrentLimit(Tango::Attribute &attribute) {
    currentLimit_ = voltageConfig().currentLimitmA / kMilliampsPerAmpere;
    attribute.set_value(&currentLimit_);
}

void Kt5241::writeCurrentLimit(Tango::WAttribute &attribute) {
    const auto amperes = writtenValue<Tango::DevDouble>(attribute);
    changeVoltageConfig("write CurrentLimit", [&](VoltageConfig &config) {
        config.currentLimitmA = Instrument::currentLimitmA(amperes);
    });
}

// Tango accepts a reading without set_value() only when its quality is invalid, so the early
// return has to set that first.
void Kt5241::readVoltageSense(Tango::Attribute &attribute) {
    const int sense = voltageConfig().sense;
    if (sense < 0) {
        // The instrument names neither sense: no value to show.
        attribute.set_quality(Tango::ATTR_INVALID);
        return;
    }
    voltageSense_ = static_cast<Tango::DevShort>(sense);
    attribute.set_value(&voltageSense_);
}

void Kt5241::writeVoltageSense(Tango::WAttribute &attribute) {
    const auto sense = writtenValue<Tango::DevShort>(attribute);
    changeVoltageConfig("write VoltageSense", [&](VoltageConfig &config) { config.sense = sense; });
}

void Kt5241::readCurrentRange(Tango::Attribute &attribute) {
    currentRange_ = static_cast<Tango::DevShort>(currentConfig().range);
    attribute.set_value(&currentRange_);
}

void Kt5241::writeCurrentRange(Tango::WAttribute &attribute) {
    const auto range = writtenValue<Tango::DevShort>(attribute);
    changeCurrentConfig("write CurrentRange", [&](CurrentConfig &config) { config.range = range; });
}

void Kt5241::readVoltageLimit(Tango::Attribute &attribute) {
    voltageLimit_ = currentConfig().voltageLimitV;
    attribute.set_value(&voltageLimit_);
}

// The conversion runs inside the edit, and so within settle(): a DriverError from it is recorded
// and reported like one from the setting itself.
void Kt5241::writeVoltageLimit(Tango::WAttribute &attribute) {
    const auto volts = writtenValue<Tango::DevDouble>(attribute);
    changeCurrentConfig("write VoltageLimit",
                        [&](CurrentConfig &config) { config.voltageLimitV = Instrument::voltageLimitV(volts); });
}

// The reading clears the register, so these bits go to one client only; another one that reads
// next finds just what has happened since.
void Kt5241::readEventStatus(Tango::Attribute &attribute) {
    eventStatus_.assign(
        client::eventStatusWords(drive("read EventStatus", [&] { return instrument_.eventStatus(); })));
    // With no bit set the size is 0, and data() still gives Tango a valid pointer.
    attribute.set_value(eventStatus_.data(), eventStatus_.size());
}

void Kt5241::readQuestionableCondition(Tango::Attribute &attribute) {
    // Shows the condition only: ON or ALARM is decided in dev_state(), though a failure here is
    // recorded like any other.
    const int condition = drive("read QuestionableCondition", [&] { return instrument_.questionableCondition(); });
    questionable_.assign(client::conditionWords(condition));
    attribute.set_value(questionable_.data(), questionable_.size());
}

void Kt5241::readIdentification(Tango::Attribute &attribute) {
    // A Tango string is handed over as a pointer to a char pointer, so both the text and the
    // pointer to it have to be members that outlive this call.
    identification_ = instrument_.identification();
    identificationRead_ = const_cast<char *>(identification_.c_str());
    attribute.set_value(&identificationRead_);
}

void Kt5241::readLastError(Tango::Attribute &attribute) {
    // A copy, because another attribute of the same request may fail after this one and assign
    // lastError_, which could free the text Tango still points to.
    lastErrorRead_ = lastError_;
    lastErrorPointer_ = const_cast<char *>(lastErrorRead_.c_str());
    attribute.set_value(&lastErrorPointer_);
}

// ---- Commands ---------------------------------------------------------------

void Kt5241::reset() {
    // The instrument is closed and the line given back before start() reads the properties, so
    // changed settings take effect and the new claim does not meet the old one.
    stop();
    lastError_.clear();
    start(false);  // never a reset: the settings stay
    // start() leaves its failures in the state, but a client of this command expects an exception.
    // openFailure_ was cleared by start(), so if it is set it belongs to this opening. Otherwise
    // missing settings point to the properties and present ones to the line.
    if (get_state() != Tango::FAULT) return;
    if (openFailure_) throw devFailed("Reset", *openFailure_);
    // Without an opening that failed, the start stopped at the properties
    // or at the claim of the link.
    Tango::Except::throw_exception(settings_ ? "KT5241_LINE_IN_USE" : "KT5241_PROPERTY", get_status(),
                                   "Kt5241::Reset");
}

void Kt5241::resetInstrument() {
    settle("ResetInstrument", [&] { return instrument_.send("*RST"); });
    drive("ResetInstrument: read the settings back", [&] { refreshSetpoints(); });
}

void Kt5241::local() {
    // The settings are present here, because the command is allowed only with an open instrument.
    // This refusal does not pass through record(), so LastError and the state stay as they were.
    if (settings_->link != Link::Gpib) {
        Tango::Except::throw_exception(
            "KT5241_NOT_GPIB", "Local returns a GPIB instrument to local operation; this device is on the serial line",
            "Kt5241::Local");
    }
    drive("Local", [&] { instrument_.local(); });
}

void Kt5241::lockKeys(bool locked) {
    // No setpoint depends on the key lock, so nothing is read back.
    settle("LockKeys", [&] { return instrument_.lockKeys(locked); });
}

void Kt5241::send(const std::string &message) {
    // A refused message throws here, and the settings are then not read again.
    settle("Send", [&] { return instrument_.send(message); });
    // The message may have changed any setting.
    drive("Send: read the settings back", [&] { refreshSetpoints(); });
}

std::string Kt5241::query(const std::string &message) {
    // An answer carries no Applied, so there is no limit or earlier error for settle() to handle
    // and drive() is enough.
    return drive("Query", [&] { return instrument_.query(message); });
}

std::vector<std::string> Kt5241::readErrors() {
    // Reading takes the entries out of the instrument's queue. They go to the caller alone and are
    // not copied to lastError_.
    return drive("ReadErrors", [&] { return instrument_.readErrors(); });
}

}  // namespace kt5241::tango_server
