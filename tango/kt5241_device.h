// The Tango device of one kt5241 source (class Kt5241).
//
// States: ON once the instrument is open; ALARM while its output is at a
// limit; FAULT when a property is missing or out of range, when this server
// cannot drive the link the device asks for, when the instrument cannot be
// opened, or after the link failed.  Init or Reset open it again; a device
// whose instrument failed also tries again by itself from the State poll,
// at growing intervals, and one refused its line takes it as soon as the
// line is free.  Every non-zero status of the driver is thrown as a
// DevFailed whose reason is KT5241_<code> and whose description is the
// status text; the instrument's error queue entries, where it gave any,
// follow as further errors, and after them, apart, the errors its status
// held before the request (never this request's).  A setting that leaves
// the output at its limit (310, 311) stands: it succeeds, and the device is
// in ALARM.  The verdicts, the earlier errors, the units and the diagnosis
// of a failed opening are the instrument client's (client/, instrument.h).
//
// The write value of every writable attribute is the instrument's setting
// once the device has opened it; every successful setting pushes change and
// archive events of what the instrument then holds.
#pragma once

// tango.h brings `using namespace std;` into every unit that includes it:
// the driver's header, and any name of ours that std:: also has (`byte`),
// stay in the units that do not (instrument.cpp, driver_error.cpp).
#include <tango.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "instrument.h"
#include "settings.h"

namespace kt5241::tango_server {

// Texts as a string spectrum attribute hands them to Tango.
class TextList {
public:
    void assign(std::vector<std::string> texts);
    Tango::DevString *data() { return pointers_.data(); }
    long size() const { return static_cast<long>(texts_.size()); }

private:
    std::vector<std::string> texts_;
    std::vector<Tango::DevString> pointers_;
};

class Kt5241 : public Tango::Device_5Impl {
public:
    Kt5241(Tango::DeviceClass *deviceClass, std::string &name);
    ~Kt5241() override;

    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;
    void always_executed_hook() override;
    void read_attr_hardware(std::vector<long> &attributes) override;

    // Attributes
    void readVoltage(Tango::Attribute &attribute);
    void writeVoltage(Tango::WAttribute &attribute);
    void readCurrent(Tango::Attribute &attribute);
    void writeCurrent(Tango::WAttribute &attribute);
    void readVoltageRange(Tango::Attribute &attribute);
    void writeVoltageRange(Tango::WAttribute &attribute);
    void readCurrentLimit(Tango::Attribute &attribute);
    void writeCurrentLimit(Tango::WAttribute &attribute);
    void readVoltageSense(Tango::Attribute &attribute);
    void writeVoltageSense(Tango::WAttribute &attribute);
    void readCurrentRange(Tango::Attribute &attribute);
    void writeCurrentRange(Tango::WAttribute &attribute);
    void readVoltageLimit(Tango::Attribute &attribute);
    void writeVoltageLimit(Tango::WAttribute &attribute);
    void readEventStatus(Tango::Attribute &attribute);
    void readQuestionableCondition(Tango::Attribute &attribute);
    void readIdentification(Tango::Attribute &attribute);
    void readLastError(Tango::Attribute &attribute);

    // Attributes that talk to the instrument are refused while it is not
    // open; the others are always allowed.
    bool instrumentAllowed();

    // Commands
    void reset();
    void resetInstrument();
    void local();
    void lockKeys(bool locked);
    void send(const std::string &message);
    std::string query(const std::string &message);
    std::vector<std::string> readErrors();

private:
    // Why the device is in FAULT, which decides how it gets out.
    enum class Fault {
        None,
        Properties,  // Init, after the properties are mended
        Line,        // by itself, once no other device holds the line otherwise
        Instrument,  // by itself, tried again at growing intervals
    };

    // Reads the properties, claims the link and opens the instrument; with
    // `resetAsConfigured` resetting it when ResetOnInit says so.
    void start(bool resetAsConfigured);
    void stop();
    // Opens the instrument with the settings and claim held.
    void open(bool reset);
    std::optional<Settings> readSettings();
    void reportUnknownProperties();
    void enterFault(Fault fault, const std::string &why);
    void showFault();
    void showOn();
    std::string withPropertyWarning(std::string status) const;
    void showLimit(int condition);
    // What the State poll does while the device is in FAULT.
    void recover();
    void scheduleRetry();
    std::string describeRetry() const;

    // Reads every setpoint from the instrument: the write values become its
    // settings, and subscribers get them as events.
    void refreshSetpoints();
    void applyWriteValues();
    void publishVoltageConfig(const VoltageConfig &config);
    void publishCurrentConfig(const CurrentConfig &config);
    template <typename Value>
    void publish(const char *attribute, Value *value);

    // Runs one step with the instrument; a DriverError is recorded and
    // thrown on as a DevFailed.
    template <typename Step>
    auto drive(const char *origin, Step &&step) -> decltype(step());
    // Runs one setting: a limit it reached is recorded (ALARM), a refusal
    // thrown as by drive().
    template <typename Step>
    void settle(const char *origin, Step &&step);
    [[noreturn]] void raise(const char *origin, const DriverError &error);
    // A failure becomes LastError, and the device's state where it says
    // something about the link or the output.
    void record(const DriverError &error);

    const VoltageConfig &voltageConfig();
    const CurrentConfig &currentConfig();
    // Reads the configuration from the instrument, lets `edit` change one
    // field, sends all of it, and publishes what the instrument then holds.
    template <typename Edit>
    void changeVoltageConfig(const char *origin, Edit &&edit);
    template <typename Edit>
    void changeCurrentConfig(const char *origin, Edit &&edit);

    Instrument instrument_;
    std::optional<Settings> settings_;
    std::string lastError_;
    // Why the latest start could not open the instrument.
    std::optional<DriverError> openFailure_;
    Fault fault_ = Fault::None;
    // The FAULT text without the time of the next try.
    std::string faultReason_;
    // The next try of a device whose instrument failed, and the wait after it.
    std::chrono::steady_clock::time_point nextTry_{};
    std::chrono::seconds retryInterval_{0};
    int failedTries_ = 0;
    struct Setpoints {
        double voltage = 0.0;
        double current = 0.0;
        VoltageConfig voltageSide;
        CurrentConfig currentSide;
    };
    // The instrument's settings read while the device was made, for the
    // write values at the first request.
    std::optional<Setpoints> pendingWriteValues_;
    // While the constructor runs: no events then.
    bool constructing_ = false;
    // Unknown device properties, named in every Status.
    std::string propertyWarning_;

    // Each configuration is read once per request of the client, whichever
    // of its attributes it asks for.
    std::optional<VoltageConfig> voltageConfig_;
    std::optional<CurrentConfig> currentConfig_;

    // What the read functions hand to Tango: it takes the values after they
    // return.
    Tango::DevDouble voltage_ = 0.0;
    Tango::DevDouble current_ = 0.0;
    Tango::DevDouble currentLimit_ = 0.0;
    Tango::DevDouble voltageLimit_ = 0.0;
    Tango::DevShort voltageRange_ = 0;
    Tango::DevShort voltageSense_ = 0;
    Tango::DevShort currentRange_ = 0;
    TextList eventStatus_;
    TextList questionable_;
    // Tango keeps the address of a string attribute's pointer until the
    // request is answered: one pointer each.
    std::string identification_;
    Tango::DevString identificationRead_ = nullptr;
    std::string lastErrorRead_;
    Tango::DevString lastErrorPointer_ = nullptr;
};

}  // namespace kt5241::tango_server
