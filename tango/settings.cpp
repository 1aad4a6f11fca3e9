/*
 * Turns the text values of a device's properties into a checked Settings, or into one error that
 * names the property at fault. One table of declarations supplies the property names, their
 * descriptions and their defaults, and the parser looks its defaults up in that same table.
 * parseSettings() reads the link kind first, then only the properties that link needs, through a
 * Reader that keeps the first failure and skips the reads after it. The remaining functions find
 * stored property names nobody declares, compare serial lines, and word an instrument or a line
 * for messages.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

#include <kt5241/client/connection.h>
#include <kt5241/client/instrument.h>
#include <kt5241/client/units.h>

namespace kt5241::tango_server {

namespace {

// The rates the driver's port opens at; another one within 1200..19200
// passes the driver's range test and is refused only by the port.
constexpr int kBaudRates[] = {1200, 1800, 2400, 4800, 9600, 19200};
// Upper bound in seconds, inclusive: seconds() accepts 72000 itself and refuses anything above it.
constexpr double kLongestPortTimeout = 72000.0;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Text of nothing but blanks becomes an empty string; the early return keeps npos out of the
// substr arithmetic below.
std::string trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The classic locale keeps the decimal point a point and adds no digit grouping, whatever the
// global locale is: 72000.0 gives "72000" and 0.5 gives "0.5".
std::string formatSeconds(double seconds) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << seconds;
    return out.str();
}

// Reads one property; every step fails with the property's name.
class Reader {
public:
    // Only a reference is kept, so the values must outlive the Reader.
    explicit Reader(const PropertyValues &values) : values_(values) {}

    // The one value of `name`, trimmed; when the property is not set its
    // declared default, or empty for a required one.
    std::optional<std::string> text(const std::string &name) {
        const auto found = values_.find(name);
        // A property stored with no value at all counts as not set and gets its default. One
        // stored as a blank string does not: it is returned as "" and then refused by the integer,
        // boolean and seconds parsers.
        if (found == values_.end() || found->second.empty()) return fallbackOf(name);
        if (found->second.size() > 1) {
            fail(name, "has " + std::to_string(found->second.size()) + " values; it takes one");
            return std::nullopt;
        }
        return trimmed(found->second.front());
    }

    // After a first failure every read through here returns nothing, so parseSettings() can call
    // one after another without checking in between. The second test of `error` tells a missing
    // property from one that text() already refused for having several values.
    std::optional<std::string> required(const std::string &name, const std::string &what) {
        if (error) return std::nullopt;
        auto value = text(name);
        if (!value && !error) fail(name, "is missing: " + what);
        return value;
    }

    // `out` changes only on success; the bounds are inclusive.
    void integer(const std::string &name, const std::string &what, int low, int high, int &out) {
        const auto value = required(name, what);
        if (!value) return;
        int number = 0;
        const char *end = value->data() + value->size();
        const auto [rest, problem] = std::from_chars(value->data(), end, number);
        // from_chars stops at the first character it cannot use, so `rest != end` is what refuses
        // trailing text: "12x" parses as 12 but leaves "x". It takes no leading plus sign either,
        // so "+5" fails, and a number too large for int is reported through `problem`.
        if (problem != std::errc() || rest != end || number < low || number > high) {
            fail(name, "is \"" + *value + "\", not " + what);
            return;
        }
        out = number;
    }

    void boolean(const std::string &name, const std::string &what, bool &out) {
        const auto value = required(name, what);
        if (!value) return;
        // Case does not matter, so "TRUE" and "On" both count as true; the message below still
        // quotes the value as it was given.
        const std::string word = lowered(*value);
        if (word == "true" || word == "1" || word == "yes" || word == "on") {
            out = true;
        } else if (word == "false" || word == "0" || word == "no" || word == "off") {
            out = false;
        } else {
            fail(name, "is \"" + *value + "\", not " + what);
        }
    }

    void seconds(const std::string &name, double &out) {
        const auto value = required(name, "a port time-out in seconds");
        if (!value) return;
        double number = 0.0;
        const char *end = value->data() + value->size();
        // from_chars also reads "inf" and "nan" as numbers, which is why the test below includes
        // isfinite.
        const auto [rest, problem] = std::from_chars(value->data(), end, number);
        // A time-out of 0 s would end every read before the instrument could
        // answer.
        if (problem != std::errc() || rest != end || !std::isfinite(number) || number <= 0.0 ||
            number > kLongestPortTimeout) {
            fail(name, "is \"" + *value + "\", not a port time-out in seconds (above 0, at most " +
                           formatSeconds(kLongestPortTimeout) + ")");
            return;
        }
        out = number;
    }

    // The first failure stands; its message names the property.
    void fail(const std::string &name, const std::string &problem) {
        if (!error) error = PropertyError{"the property " + name + " " + problem};
    }

    // Empty while every read so far has succeeded. parseSettings() tests it between steps and
    // returns it in place of the settings.
    std::optional<PropertyError> error;

private:
    // An empty fallback in the table marks a required property, so it yields nothing here and
    // required() reports it as missing.
    static std::optional<std::string> fallbackOf(const std::string &name) {
        for (const PropertyDeclaration &declaration : propertyDeclarations())
            if (name == declaration.name && !declaration.fallback.empty()) return declaration.fallback;
        return std::nullopt;
    }

    const PropertyValues &values_;
};

// Spelled the way boolean() reads it, because a default takes the same path as a value from the
// database.
std::string booleanText(bool value) { return value ? "true" : "false"; }

// The line's defaults are the instrument client's, as the tool's are.
std::vector<PropertyDeclaration> declareProperties() {
    // Default-constructed only to read their initial values; nothing is opened here.
    const client::Connection line;
    const client::OpenOptions opening;
    return std::vector<PropertyDeclaration>{
        {"Interface", "gpib or serial: the link to the instrument", ""},
        {"GpibAddress", "the instrument's GPIB primary address, 0 to 30 (required for gpib)", ""},
        {"ComPort",
         "the serial line, 1 to 4: the driver's COMn (on Linux the device that KT5241_COMn names, else "
         "/dev/ttyS(n-1)) (required for serial)",
         ""},
        {"GroupAddress", "the instrument's group address on the serial line, 0 to 15 (required for serial)", ""},
        {"UserAddress", "the instrument's user address on the serial line, 0 to 15 (required for serial)", ""},
        {"BaudRate", "the serial line's baud rate: 1200, 1800, 2400, 4800, 9600 or 19200; the same for every "
                     "device of the line",
         std::to_string(line.baud)},
        {"PortTimeout", "the serial port time-out in seconds, above 0 and at most 72000; the same for every "
                        "device of the line",
         client::shortestDouble(line.timeout)},
        {"BlockCheck", "true or false: a block check character in every frame, as the instruments of the line "
                       "are set; the same for every device of the line",
         booleanText(line.blockCheck)},
        {"ResetOnInit", "true or false: reset the instrument (*RST; over GPIB after a device clear) when Init or "
                        "the start of the server opens it",
         booleanText(opening.reset)},
    };
}

}  // namespace

// The group and user addresses are in Settings, not in SerialLine, so two instruments at different
// addresses on one line compare equal here when port, baud rate, time-out and block check match.
// The time-outs are compared exactly, as parsed: "3" and "3.0" are equal.
bool SerialLine::operator==(const SerialLine &other) const {
    return comPort == other.comPort && baudRate == other.baudRate && timeoutSeconds == other.timeoutSeconds &&
           blockCheck == other.blockCheck;
}

const std::vector<PropertyDeclaration> &propertyDeclarations() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid; C++ makes this initialization happen once even with several threads.
    static const std::vector<PropertyDeclaration> declarations = declareProperties();
    return declarations;
}

std::vector<std::string> propertyNames() {
    std::vector<std::string> names;
    for (const PropertyDeclaration &declaration : propertyDeclarations()) names.emplace_back(declaration.name);
    return names;
}

// Returns the names that neither this server nor Tango uses, in the order and spelling they were
// stored.
std::vector<std::string> unknownProperties(const std::vector<std::string> &stored) {
    // Device properties that libtango itself keeps in the database.
    static const char *const tangoOwn[] = {
        "polled_attr",          "polled_cmd",        "non_auto_polled_attr", "non_auto_polled_cmd",
        "poll_ring_depth",      "poll_old_factor",   "min_poll_period",      "cmd_min_poll_period",
        "attr_min_poll_period", "cmd_poll_ring_depth", "attr_poll_ring_depth", "logging_level",
        "logging_target",       "logging_rft",       "logging_path",         "description"};
    std::vector<std::string> unknown;
    for (const std::string &name : stored) {
        // Names are compared in lower case, so "baudrate" is recognized as BaudRate and not
        // reported.
        const std::string key = lowered(name);
        // Tango's own are lower case with underscores, some begin with two.
        bool known = key.rfind("__", 0) == 0;
        for (const PropertyDeclaration &declaration : propertyDeclarations()) {
            known = known || key == lowered(declaration.name);
        }
        for (const char *own : tangoOwn) known = known || key == own;
        if (!known) unknown.push_back(name);
    }
    return unknown;
}

// The settings come back only if every property read was accepted; otherwise the first error does,
// and the partly filled Settings is dropped.
std::variant<Settings, PropertyError> parseSettings(const PropertyValues &values) {
    Reader read(values);
    Settings settings;
    const auto link = read.required("Interface", "gpib or serial");
    if (link) {
        const std::string word = lowered(*link);
        if (word == "gpib") {
            settings.link = Link::Gpib;
        } else if (word == "serial") {
            settings.link = Link::Serial;
        } else {
            read.fail("Interface", "is \"" + *link + "\", not gpib or serial");
        }
    }
    // If Interface was refused, `link` still has its initial value, and going on would ask for the
    // properties of a link nobody chose.
    if (!read.error) {
        // Only the chosen link's properties are read: with gpib a missing ComPort or a bad
        // BaudRate raises no error, and the line settings keep their initial values.
        if (settings.link == Link::Gpib) {
            read.integer("GpibAddress", "a GPIB primary address (0 to 30)", 0, 30, settings.gpibAddress);
        } else {
            read.integer("ComPort", "a COM port number (1 to 4)", 1, 4, settings.line.comPort);
            read.integer("GroupAddress", "a group address (0 to 15)", 0, 15, settings.groupAddress);
            read.integer("UserAddress", "a user address (0 to 15)", 0, 15, settings.userAddress);
            read.integer("BaudRate", "a baud rate (1200, 1800, 2400, 4800, 9600 or 19200)", 1200, 19200,
                         settings.line.baudRate);
            // The range check in integer() lets through rates between the listed ones: 2000 lies
            // within 1200 to 19200 but is not in the table, so it is refused here.
            if (!read.error && std::find(std::begin(kBaudRates), std::end(kBaudRates), settings.line.baudRate) ==
                                   std::end(kBaudRates)) {
                read.fail("BaudRate", "is " + std::to_string(settings.line.baudRate) +
                                          ", not a baud rate (1200, 1800, 2400, 4800, 9600 or 19200)");
            }
            read.seconds("PortTimeout", settings.line.timeoutSeconds);
            read.boolean("BlockCheck", "true or false (the instrument's block check setting)",
                         settings.line.blockCheck);
        }
    }
    // Applies to both links, so it is read outside the branch; after an earlier failure it does
    // nothing.
    read.boolean("ResetOnInit", "true or false", settings.resetOnInit);
    if (read.error) return *read.error;
    return settings;
}

// Gives, for example, "GPIB address 5" or "COM2, group 0, user 3".
std::string describeInstrument(const Settings &settings) {
    if (settings.link == Link::Gpib) return "GPIB address " + std::to_string(settings.gpibAddress);
    return "COM" + std::to_string(settings.line.comPort) + ", group " + std::to_string(settings.groupAddress) +
           ", user " + std::to_string(settings.userAddress);
}

std::string describeLine(const SerialLine &line) {
    return "COM" + std::to_string(line.comPort) + " at " + std::to_string(line.baudRate) + " baud, port time-out " +
           formatSeconds(line.timeoutSeconds) + " s, block check " + (line.blockCheck ? "on" : "off");
}

}  // namespace kt5241::tango_server
