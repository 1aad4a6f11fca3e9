/*
 * Runs one instrument as a Tango device: opens it from the device's properties, serves attributes
 * and commands, and turns failures into states and DevFailed exceptions. start reads the
 * properties, claims the link in the registry and then opens the instrument; stop closes first and
 * releases last. Attribute and command calls that talk to the instrument go through drive, which
 * records a DriverError in lastError_ and perhaps the state before throwing it on. dev_state
 * queries the output's limits itself, unless the device is in FAULT or closed. The two
 * configurations are cached for one read request and dropped before they are changed.
 */
#include "kt5241_device.h"

#include "line_registry.h"

namespace kt5241::tango_server {

namespace {

// The questionable condition while the output is at a limit.
constexpr int kLimitBits = kVoltageLimit | kCurrentLimit;
// VoltageSense's label for an instrument that names neither sense.
constexpr Tango::DevShort kSenseUnknown = 2;

std::string joined(const std::vector<std::string> &texts) {
    std::string result;
    for (const std::string &text : texts) result += (result.empty() ? "" : ", ") + text;
    return result;
}

// Element 0 carries the driver's own status and the queue entries follow, so two entries give a
// list of length 3 with the entries at 1 and 2. The list frees its strings itself, hence a
// string_dup copy for each field.
Tango::DevFailed devFailed(const char *origin, const DriverError &error) {
    const std::vector<std::string> &entries = error.instrumentErrors();
    Tango::DevErrorList errors;
    errors.length(static_cast<CORBA::ULong>(1 + entries.size()));
    const std::string where = std::string("Kt5241::") + origin + " (" + error.call() + ")";
    errors[0].reason = CORBA::string_dup(error.reason().c_str());
    errors[0].desc = CORBA::string_dup(error.statusText().c_str());
    errors[0].origin = CORBA::string_dup(where.c_str());
    errors[0].severity = Tango::ERR;
    for (size_t i = 0; i < entries.size(); ++i) {
        Tango::DevError &entry = errors[static_cast<CORBA::ULong>(i + 1)];
        entry.reason = CORBA::string_dup("KT5241_INSTRUMENT_ERROR");
        entry.desc = CORBA::string_dup(entries[i].c_str());
        entry.origin = CORBA::string_dup("the instrument's error queue (SYST:ERR?)");
        entry.severity = Tango::ERR;
    }
    return Tango::DevFailed(errors);
}

// The value a client writes.
template <typename Value>
Value writtenValue(Tango::WAttribute &attribute) {
    // The type of value picks the get_write_value overload, so Value has to be the attribute's
    // exact Tango type, such as DevShort for a range.
    Value value{};
    attribute.get_write_value(value);
    return value;
}

}  // namespace

void TextList::assign(std::vector<std::string> texts) {
    texts_ = std::move(texts);
    pointers_.clear();
    // The pointers point into texts_, so they are taken after the move and stay valid until the
    // next assign. The casts drop const for Tango's signature; the texts are not to be written
    // through them.
    for (std::string &text : texts_) pointers_.push_back(const_cast<char *>(text.c_str()));
    // Tango wants a valid pointer for an empty spectrum too.
    pointers_.reserve(1);
}

// The instrument is opened during construction. A failure that start handles ends in FAULT instead
// of an exception, so the device still exists and Init can try again.
Kt5241::Kt5241(Tango::DeviceClass *deviceClass, std::string &name) : Tango::Device_5Impl(deviceClass, name) {
    init_device();
}

Kt5241::~Kt5241() { delete_device(); }

void Kt5241::init_device() {
    lastError_.clear();
    start(std::nullopt);
}

void Kt5241::delete_device() { stop(); }

// An empty reset leaves the choice to the resetOnInit property, as for Init; Reset passes true and
// overrides it. Each way out sets the state: FAULT with its reason, or ON. The properties are read
// anew each time, so a changed one takes effect at the next Init or Reset.
void Kt5241::start(std::optional<bool> reset) {
    voltageConfig_.reset();
    currentConfig_.reset();
    openFailure_.reset();
    settings_ = readSettings();
    if (!settings_) return;
    // The claim comes before the open, so a device that is refused never touches the driver.
    if (auto why = lineRegistry().claim(get_name(), *settings_)) {
        enterFault(*why);
        return;
    }
    try {
        instrument_.open(*settings_, reset.value_or(settings_->resetOnInit));
    } catch (const DriverError &error) {
        // Kept whole so that reset can throw it with its queue entries; Init just leaves the
        // device in FAULT. The claim is held on after a failed open, until stop releases it.
        openFailure_ = error;
        lastError_ = error.describe();
        enterFault("the instrument at " + describeInstrument(*settings_) + " cannot be opened: " + lastError_ +
                   "; run Init or Reset to try again");
        return;
    }
    showOn();
}

// Closing comes first: once the claim is gone, another device of this server may take the link.
// Without a claim the release changes nothing, so this also suits a start that was refused.
void Kt5241::stop() {
    instrument_.close();
    lineRegistry().release(get_name());
}

std::optional<Settings> Kt5241::readSettings() {
    Tango::DbData data;
    for (const std::string &name : propertyNames()) data.push_back(Tango::DbDatum(name));
    try {
        get_db_device()->get_property(data);
    } catch (const Tango::DevFailed &failure) {
        enterFault(std::string("the device properties cannot be read: ") + failure.errors[0].desc.in());
        return std::nullopt;
    }
    PropertyValues values;
    for (Tango::DbDatum &datum : data) {
        // An empty datum is a property without a value. Its name is left out of the map, so
        // parseSettings sees it as absent rather than as an empty text.
        if (!datum.is_empty()) values[datum.name] = datum.value_string;
    }
    auto parsed = parseSettings(values);
    if (const PropertyError *error = std::get_if<PropertyError>(&parsed)) {
        enterFault(error->message);
        return std::nullopt;
    }
    return std::get<Settings>(parsed);
}

void Kt5241::enterFault(const std::string &why) {
    set_state(Tango::FAULT);
    set_status("FAULT: " + why);
}

void Kt5241::showOn() {
    set_state(Tango::ON);
    set_status("ON: " + instrument_.identification() + " at " + describeInstrument(*settings_));
}

void Kt5241::showLimit(int condition) {
    set_state(Tango::ALARM);
    set_status("ALARM: the output is at its limit (" + joined(questionableNames(condition)) + ") at " +
               describeInstrument(*settings_));
}

// Looks at the stored state and sends no query. Both tests are needed: record sets FAULT after a
// link failure without closing the instrument.
bool Kt5241::instrumentAllowed() { return get_state() != Tango::FAULT && instrument_.isOpen(); }

// Returns whatever the step returns, void included. The catch needs no return because raise never
// comes back. Exceptions other than DriverError pass through unrecorded.
template <typename Step>
auto Kt5241::drive(const char *origin, Step &&step) -> decltype(step()) {
    try {
        return step();
    } catch (const DriverError &error) {
        raise(origin, error);
    }
}

// A failed link takes precedence over a reached limit. Any other error changes LastError alone and
// leaves state and status as they were.
void Kt5241::record(const DriverError &error) {
    lastError_ = error.describe();
    if (error.linkFailed()) {
        enterFault(lastError_ + "; run Init or Reset to open the instrument again");
    } else if (error.limitReached()) {
        set_state(Tango::ALARM);
        set_status("ALARM: " + lastError_);
    }
}

void Kt5241::raise(const char *origin, const DriverError &error) {
    record(error);
    throw devFailed(origin, error);
}

// Works out the state afresh from the questionable condition and the attributes' alarm levels. If
// the query fails, record decides whether the state changes, and the state then stored is
// returned.
Tango::DevState Kt5241::dev_state() {
    // A fault stays until Init or Reset opens the instrument again.
    if (get_state() == Tango::FAULT || !instrument_.isOpen()) return get_state();
    int condition = 0;
    try {
        condition = instrument_.questionableCondition();
    } catch (const DriverError &error) {
        record(error);
        return get_state();
    }
    // The alarm levels a client may have set on the attributes.
    set_state(Tango::ON);
    // Starting from ON drops an ALARM left by an earlier call; the base class can then raise it
    // again from the attribute levels. A limit bit is tested afterwards and wins, so its status
    // text replaces the one for the levels.
    Tango::DeviceImpl::dev_state();
    if ((condition & kLimitBits) != 0) {
        showLimit(condition);
    } else if (get_state() == Tango::ON) {
        showOn();
    } else {
        set_status("ALARM: an attribute is outside its alarm levels");
    }
    return get_state();
}

// Tango calls this before the read functions of a request, so values cached for an earlier request
// are not served again.
void Kt5241::read_attr_hardware(std::vector<long> &) {
    voltageConfig_.reset();
    currentConfig_.reset();
}

// The first attribute that needs it fetches the configuration: VoltageRange, CurrentLimit and
// VoltageSense read together cost one fetch. If drive throws, the cache stays empty and the next
// attribute tries again.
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

// The cache is dropped before the exchange, so even a write that fails halfway leaves no old value
// for a later read. A new CurrentLimit goes out with the range and sense just read; if that read
// fails, nothing is sent.
template <typename Edit>
void Kt5241::changeVoltageConfig(const char *origin, Edit &&edit) {
    voltageConfig_.reset();
    drive(origin, [&] {
        VoltageConfig config = instrument_.voltageConfig();
        edit(config);
        instrument_.setVoltageConfig(config);
    });
}

template <typename Edit>
void Kt5241::changeCurrentConfig(const char *origin, Edit &&edit) {
    currentConfig_.reset();
    drive(origin, [&] {
        CurrentConfig config = instrument_.currentConfig();
        edit(config);
        instrument_.setCurrentConfig(config);
    });
}

// ---- Attributes -------------------------------------------------------------

void Kt5241::readVoltage(Tango::Attribute &attribute) {
    voltage_ = drive("read Voltage", [&] { return instrument_.voltage(); });
    attribute.set_value(&voltage_);
}

void Kt5241::writeVoltage(Tango::WAttribute &attribute) {
    const auto volts = writtenValue<Tango::DevDouble>(attribute);
    drive("write Voltage", [&] { instrument_.setVoltage(volts); });
}

void Kt5241::readCurrent(Tango::Attribute &attribute) {
    current_ = drive("read Current", [&] { return instrument_.current(); });
    attribute.set_value(&current_);
}

void Kt5241::writeCurrent(Tango::WAttribute &attribute) {
    const auto amperes = writtenValue<Tango::DevDouble>(attribute);
    drive("write Current", [&] { instrument_.setCurrent(amperes); });
}

void Kt5241::readVoltageRange(Tango::Attribute &attribute) {
    voltageRange_ = static_cast<Tango::DevShort>(voltageConfig().range);
    attribute.set_value(&voltageRange_);
}

void Kt5241::writeVoltageRange(Tango::WAttribute &attribute) {
    const auto range = writtenValue<Tango::DevShort>(attribute);
    changeVoltageConfig("write VoltageRange", [&](VoltageConfig &config) { config.range = range; });
}

void Kt5241::readCurrentLimit(Tango::Attribute &attribute) {
    currentLimit_ = voltageConfig().currentLimitmA;
    attribute.set_value(&currentLimit_);
}

void Kt5241::writeCurrentLimit(Tango::WAttribute &attribute) {
    const auto milliamps = writtenValue<Tango::DevDouble>(attribute);
    changeVoltageConfig("write CurrentLimit", [&](VoltageConfig &config) { config.currentLimitmA = milliamps; });
}

void Kt5241::readVoltageSense(Tango::Attribute &attribute) {
    const int sense = voltageConfig().sense;
    // A negative sense stands for neither label: -1 is shown as 2, while 0 and 1 pass unchanged.
    voltageSense_ = sense < 0 ? kSenseUnknown : static_cast<Tango::DevShort>(sense);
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

void Kt5241::writeVoltageLimit(Tango::WAttribute &attribute) {
    const auto volts = writtenValue<Tango::DevDouble>(attribute);
    changeCurrentConfig("write VoltageLimit", [&](CurrentConfig &config) { config.voltageLimitV = volts; });
}

void Kt5241::readEventStatus(Tango::Attribute &attribute) {
    eventStatus_.assign(eventStatusNames(drive("read EventStatus", [&] { return instrument_.eventStatus(); })));
    attribute.set_value(eventStatus_.data(), eventStatus_.size());
}

void Kt5241::readQuestionableCondition(Tango::Attribute &attribute) {
    const int condition = drive("read QuestionableCondition", [&] { return instrument_.questionableCondition(); });
    questionable_.assign(questionableNames(condition));
    attribute.set_value(questionable_.data(), questionable_.size());
}

void Kt5241::readIdentification(Tango::Attribute &attribute) {
    identification_ = instrument_.identification();
    identificationRead_ = const_cast<char *>(identification_.c_str());
    attribute.set_value(&identificationRead_);
}

void Kt5241::readLastError(Tango::Attribute &attribute) {
    // Tango reads the text after this returns, and a failing read in the same request may replace
    // lastError_ meanwhile. The copy keeps the pointer valid.
    lastErrorRead_ = lastError_;
    lastErrorPointer_ = const_cast<char *>(lastErrorRead_.c_str());
    attribute.set_value(&lastErrorPointer_);
}

// ---- Commands ---------------------------------------------------------------

void Kt5241::reset() {
    // The old claim has to go before start claims again: the registry compares with every held
    // claim, so a GPIB device would be refused because of its own.
    stop();
    lastError_.clear();
    start(true);
    if (get_state() != Tango::FAULT) return;
    if (openFailure_) throw devFailed("Reset", *openFailure_);
    // Without an opening that failed, the start stopped at the properties
    // or at the claim of the link.
    Tango::Except::throw_exception(settings_ ? "KT5241_LINE_IN_USE" : "KT5241_PROPERTY", get_status(),
                                   "Kt5241::Reset");
}

void Kt5241::local() {
    // Refused ahead of drive, so LastError and the state stay untouched.
    if (settings_->link != Link::Gpib) {
        Tango::Except::throw_exception(
            "KT5241_NOT_GPIB", "Local returns a GPIB instrument to local operation; this device is on the serial line",
            "Kt5241::Local");
    }
    drive("Local", [&] { instrument_.local(); });
}

void Kt5241::lockKeys(bool locked) {
    drive("LockKeys", [&] { instrument_.lockKeys(locked); });
}

// A message may change settings behind the cached configurations; read_attr_hardware drops them
// before the next read.
void Kt5241::send(const std::string &message) {
    drive("Send", [&] { instrument_.send(message); });
}

std::string Kt5241::query(const std::string &message) {
    return drive("Query", [&] { return instrument_.query(message); });
}

std::vector<std::string> Kt5241::readErrors() {
    return drive("ReadErrors", [&] { return instrument_.readErrors(); });
}

}  // namespace kt5241::tango_server
