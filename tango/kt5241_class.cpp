/*
 * Describes the Tango class to the library: which attributes, commands and devices it has, and
 * which device method serves them. The small wrapper classes hold or name a Kt5241 member function
 * and forward to it, so reading, writing and error handling stay in the device. Tango asks
 * is_allowed() first, and a wrapper that needs the instrument passes the question to
 * instrumentAllowed(), which keeps requests away from a device in FAULT. The factories at the end
 * fill Tango's lists; device_factory() creates the devices, which opens their instruments, before
 * it exports them.
 */
#include "kt5241_class.h"

#include "kt5241_device.h"

namespace kt5241::tango_server {

namespace {

using Reader = void (Kt5241::*)(Tango::Attribute &);
using Writer = void (Kt5241::*)(Tango::WAttribute &);

// The downcast is unchecked. It holds because device_factory() makes nothing but Kt5241 objects
// for this class; with another device type in the list these calls would be undefined.
Kt5241 &device(Tango::DeviceImpl *impl) { return *static_cast<Kt5241 *>(impl); }

// Instrument refuses the request while the device is in FAULT or the instrument is closed. Nothing
// is for the requests that have to work just then: reading LastError to learn the cause, and Reset
// to get out of it.
enum class Needs { Instrument, Nothing };

// One such object serves all devices of the class, so it stores no values, only the member
// functions to call on the device that comes with the request.
class ScalarAttribute : public Tango::Attr {
public:
    // A null writer makes the attribute read-only, and Tango then refuses a write before write()
    // could call through the null pointer. Identification and LastError rely on this.
    ScalarAttribute(const char *attributeName, long dataType, Reader reader, Writer writer,
                    Needs needs = Needs::Instrument)
        : Tango::Attr(attributeName, dataType, writer != nullptr ? Tango::READ_WRITE : Tango::READ),
          reader_(reader),
          writer_(writer),
          needs_(needs) {}

    void read(Tango::DeviceImpl *impl, Tango::Attribute &attribute) override { (device(impl).*reader_)(attribute); }
    void write(Tango::DeviceImpl *impl, Tango::WAttribute &attribute) override { (device(impl).*writer_)(attribute); }
    // The request type is ignored: reading and writing stand under the same condition.
    bool is_allowed(Tango::DeviceImpl *impl, Tango::AttReqType) override {
        return needs_ == Needs::Nothing || device(impl).instrumentAllowed();
    }

private:
    Reader reader_;
    Writer writer_;
    Needs needs_;
};

// A read-only list of texts with at most maxCount entries. Tango rejects a longer list when the
// reader sets it, so maxCount has to cover the longest one the device can produce.
class TextsAttribute : public Tango::SpectrumAttr {
public:
    TextsAttribute(const char *attributeName, long maxCount, Reader reader)
        : Tango::SpectrumAttr(attributeName, Tango::DEV_STRING, Tango::READ, maxCount), reader_(reader) {}

    void read(Tango::DeviceImpl *impl, Tango::Attribute &attribute) override { (device(impl).*reader_)(attribute); }
    bool is_allowed(Tango::DeviceImpl *impl, Tango::AttReqType) override { return device(impl).instrumentAllowed(); }

private:
    Reader reader_;
};

// An attribute's default properties, as Tango clients see them.
class Look {
public:
    // The setters return the object itself, so a whole look is built as one temporary inside the
    // call that uses it. A property that is not set keeps Tango's own default.
    Look(const char *label, const char *description) {
        props_.set_label(label);
        props_.set_description(description);
    }
    // The standard unit is the factor to the SI unit, given as text: "1" for a value that is
    // already in volts or amperes.
    Look &unit(const char *unit, const char *standardUnit) {
        props_.set_unit(unit);
        props_.set_display_unit(unit);
        props_.set_standard_unit(standardUnit);
        return *this;
    }
    Look &format(const char *format) {
        props_.set_format(format);
        return *this;
    }
    // Tango compares a written value with these bounds before the device's writer runs: with the
    // defaults below, 101 on Voltage is turned down without a word to the instrument.
    Look &limits(const char *min, const char *max) {
        props_.set_min_value(min);
        props_.set_max_value(max);
        return *this;
    }
    // The least change that makes a change (and archive) event.
    Look &change(const char *absolute) {
        props_.set_event_abs_change(absolute);
        props_.set_archive_event_abs_change(absolute);
        return *this;
    }
    // A label's position is the number the attribute carries, so the order has to match the
    // numbers in instrument.h: on VoltageRange, 2 is "100mV". The list is taken by value because
    // Tango wants one it may modify.
    Look &labels(std::vector<std::string> labels) {
        props_.set_enum_labels(labels);
        return *this;
    }
    // Tango takes the properties from a non-const reference.
    Tango::UserDefaultAttrProp &props() const { return props_; }

private:
    // Mutable because described() receives the temporary Look as const, while props() has to give
    // out a non-const reference.
    mutable Tango::UserDefaultAttrProp props_;
};

// Returns the pointer it was given, with its own type, so that the call can stand inside
// push_back() or polled(). The Look lives until the caller's statement ends, which covers this
// call.
template <typename Attribute>
Attribute *described(Attribute *attribute, const Look &look) {
    attribute->set_default_properties(look.props());
    return attribute;
}

// The driver's lowest current and voltage limit: the single-precision 0.1,
// written so that it reads back as exactly that double.
constexpr const char *kLowestLimit = "0.10000000149011612";

class VoidCommand : public Tango::Command {
public:
    using Action = void (Kt5241::*)();
    VoidCommand(const char *commandName, const char *description, Action action, Needs needs)
        : Tango::Command(commandName, Tango::DEV_VOID, Tango::DEV_VOID, "", description), action_(action), needs_(needs) {}

    // A failure leaves the action as an exception and passes through to Tango, so the empty answer
    // is returned only after success.
    CORBA::Any *execute(Tango::DeviceImpl *impl, const CORBA::Any &) override {
        (device(impl).*action_)();
        return insert();
    }
    bool is_allowed(Tango::DeviceImpl *impl, const CORBA::Any &) override {
        return needs_ == Needs::Nothing || device(impl).instrumentAllowed();
    }

private:
    Action action_;
    Needs needs_;
};

// Base of the commands that carry data to or from the instrument. The condition under which they
// may run is kept here once; a subclass adds its types and execute().
class InstrumentCommand : public Tango::Command {
public:
    using Tango::Command::Command;
    bool is_allowed(Tango::DeviceImpl *impl, const CORBA::Any &) override { return device(impl).instrumentAllowed(); }
};

class LockKeysCommand : public InstrumentCommand {
public:
    LockKeysCommand()
        : InstrumentCommand("LockKeys", Tango::DEV_BOOLEAN, Tango::DEV_VOID,
                            "true locks the front panel keys, false unlocks them", "") {}
    CORBA::Any *execute(Tango::DeviceImpl *impl, const CORBA::Any &in) override {
        Tango::DevBoolean locked = false;
        // Throws when the argument has another type, so a wrong call does not touch the keys.
        extract(in, locked);
        device(impl).lockKeys(locked);
        return insert();
    }
};

class SendCommand : public InstrumentCommand {
public:
    SendCommand()
        : InstrumentCommand("Send", Tango::DEV_STRING, Tango::DEV_VOID,
                            "a SCPI message (at most 100 characters, no line feed); refused with the "
                            "instrument's error text when it does not carry it out",
                            "") {}
    CORBA::Any *execute(Tango::DeviceImpl *impl, const CORBA::Any &in) override {
        const char *message = nullptr;
        // The pointer refers to text owned by `in` and is good during this call only; the device
        // receives a std::string made from it.
        extract(in, message);
        device(impl).send(message);
        return insert();
    }
};

class QueryCommand : public InstrumentCommand {
public:
    QueryCommand()
        : InstrumentCommand("Query", Tango::DEV_STRING, Tango::DEV_STRING,
                            "a SCPI query (at most 100 characters, no line feed)",
                            "the instrument's answer, without its line end") {}
    CORBA::Any *execute(Tango::DeviceImpl *impl, const CORBA::Any &in) override {
        const char *message = nullptr;
        extract(in, message);
        const std::string answer = device(impl).query(message);
        return insert(CORBA::string_dup(answer.c_str()));
    }
};

class ReadErrorsCommand : public InstrumentCommand {
public:
    ReadErrorsCommand()
        : InstrumentCommand("ReadErrors", Tango::DEV_VOID, Tango::DEVVAR_STRINGARRAY, "",
                            "the instrument's error queue, oldest first, read until it is empty") {}
    CORBA::Any *execute(Tango::DeviceImpl *impl, const CORBA::Any &) override {
        const std::vector<std::string> entries = device(impl).readErrors();
        auto *result = new Tango::DevVarStringArray();
        // The length comes first, because indexing does not enlarge a CORBA sequence. An empty
        // queue gives length 0, which is a valid answer. The elements take over the string_dup()
        // copies, so `entries` may go when the function ends.
        result->length(static_cast<CORBA::ULong>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            (*result)[static_cast<CORBA::ULong>(i)] = CORBA::string_dup(entries[i].c_str());
        }
        // The returned Any takes over the sequence, so it is not deleted here.
        return insert(result);
    }
};

}  // namespace

Kt5241Class *Kt5241Class::instance_ = nullptr;

Kt5241Class::Kt5241Class(std::string &className) : Tango::DeviceClass(className) {}

Kt5241Class *Kt5241Class::init(const char *name) {
    if (instance_ == nullptr) {
        std::string className(name);
        instance_ = new Kt5241Class(className);
    }
    return instance_;
}

void Kt5241Class::command_factory() {
    // Allowed in FAULT, because it lets a client get a failed device going without waiting for the
    // next try.
    command_list.push_back(new VoidCommand("Reset", "opens the instrument again, with a reset", &Kt5241::reset,
                                           Needs::Nothing));
    command_list.push_back(
        new VoidCommand("Local", "returns the GPIB instrument to local operation", &Kt5241::local, Needs::Instrument));
    command_list.push_back(new LockKeysCommand());
    command_list.push_back(new SendCommand());
    command_list.push_back(new QueryCommand());
    command_list.push_back(new ReadErrorsCommand());

    // The state follows the questionable condition: polled, so that its
    // change events need no configuration.
    get_cmd_by_name("State").set_polling_period(kStatePollingMs);
}

void Kt5241Class::attribute_factory(std::vector<Tango::Attr *> &attributes) {
    // Voltage and Current go through this. The other attributes get no polling period here, so
    // they put no regular queries on the line.
    auto polled = [](Tango::Attr *attribute) {
        attribute->set_polling_period(kSetpointPollingMs);
        return attribute;
    };

    // Setpoints as the instrument reads them back.  The change criteria are
    // the finest step the driver sends: 1 uV, 1 nA.
    attributes.push_back(polled(described(
        new ScalarAttribute("Voltage", Tango::DEV_DOUBLE, &Kt5241::readVoltage, &Kt5241::writeVoltage),
        Look("Voltage", "output voltage setpoint; writing it selects the voltage output")
            .unit("V", "1")
            .format("%.6f")
            .limits("-100", "100")
            .change("1e-6"))));
    // Nine decimals show the finest step, 1 nA, as 0.000000001; the six of Voltage do the same for
    // 1 uV.
    attributes.push_back(polled(described(
        new ScalarAttribute("Current", Tango::DEV_DOUBLE, &Kt5241::readCurrent, &Kt5241::writeCurrent),
        Look("Current", "output current setpoint; writing it selects the current output")
            .unit("A", "1")
            .format("%.9f")
            .limits("-0.1", "0.1")
            .change("1e-9"))));

    // Voltage output configuration; writing one of them sends all three.
    attributes.push_back(described(
        new ScalarAttribute("VoltageRange", Tango::DEV_ENUM, &Kt5241::readVoltageRange, &Kt5241::writeVoltageRange),
        Look("Voltage range", "voltage output range").labels({"AUTO", "10mV", "100mV", "1V", "10V", "100V"})));
    attributes.push_back(described(
        new ScalarAttribute("CurrentLimit", Tango::DEV_DOUBLE, &Kt5241::readCurrentLimit, &Kt5241::writeCurrentLimit),
        Look("Current limit", "current limit of the voltage output (at most 20 mA on the 100 V range)")
            .unit("mA", "0.001")
            .format("%.4f")
            .limits(kLowestLimit, "200")));
    attributes.push_back(described(
        new ScalarAttribute("VoltageSense", Tango::DEV_ENUM, &Kt5241::readVoltageSense, &Kt5241::writeVoltageSense),
        Look("Voltage sense", "where the output voltage is sensed (UNKNOWN: the instrument names neither)")
            .labels({"INTERNAL", "EXTERNAL", "UNKNOWN"})));

    // Current output configuration; writing one of them sends both.
    attributes.push_back(described(
        new ScalarAttribute("CurrentRange", Tango::DEV_ENUM, &Kt5241::readCurrentRange, &Kt5241::writeCurrentRange),
        Look("Current range", "current output range").labels({"AUTO", "1mA", "10mA", "100mA"})));
    // 180 is the bound outside the 100 mA range. The lower one depends on another attribute, so it
    // cannot be stated here: 50 V passes Tango's test on every range and is left to the driver's.
    attributes.push_back(described(
        new ScalarAttribute("VoltageLimit", Tango::DEV_DOUBLE, &Kt5241::readVoltageLimit, &Kt5241::writeVoltageLimit),
        Look("Voltage limit", "voltage limit of the current output (at most 20 V on the 100 mA range)")
            .unit("V", "1")
            .format("%.4f")
            .limits(kLowestLimit, "180")));

    // A register of eight bits has at most eight set, hence the 8. It has no polling period: a
    // poll would clear the register before a client saw the bits.
    attributes.push_back(described(
        new TextsAttribute("EventStatus", 8, &Kt5241::readEventStatus),
        Look("Event status", "the bits set in the event status register (*ESR?); reading it clears the register")));
    attributes.push_back(described(new TextsAttribute("QuestionableCondition", 8, &Kt5241::readQuestionableCondition),
                                   Look("Questionable condition", "the limits the output is at (STAT:QUES:COND?)")));
    // The text dates from the opening, yet the attribute needs the instrument, so a device in
    // FAULT does not show the identity of an instrument it has lost.
    attributes.push_back(described(
        new ScalarAttribute("Identification", Tango::DEV_STRING, &Kt5241::readIdentification, nullptr),
        Look("Identification", "the instrument's answer to *IDN? when it was opened")));
    attributes.push_back(described(
        new ScalarAttribute("LastError", Tango::DEV_STRING, &Kt5241::readLastError, nullptr, Needs::Nothing),
        Look("Last error", "the latest failure of this device: the call, its status code and text, and the "
                           "instrument's error texts; empty after Init until something fails")));
}

// Creates all the named devices first and exports them in a second pass, so that clients reach
// none of them until the constructors, which open the instruments, have run.
void Kt5241Class::device_factory(const Tango::DevVarStringArray *names) {
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        std::string deviceName((*names)[i].in());
        device_list.push_back(new Kt5241(this, deviceName));
    }
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        // The new devices are the last names->length() entries, since the list may already hold
        // others: with 5 entries after adding 2, the indexes are 5 - 2 + 0 = 3 and then 4.
        Tango::DeviceImpl *created = device_list[device_list.size() - names->length() + i];
        // With a database server the export registers the device there. Without one, or with a
        // file database, it is exported under its own name, by which clients then address it
        // directly.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb) {
            export_device(created);
        } else {
            export_device(created, created->get_name().c_str());
        }
    }
}

}  // namespace kt5241::tango_server
