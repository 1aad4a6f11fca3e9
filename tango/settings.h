// A device's connection, from its device properties.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kt5241::tango_server {

enum class Link { Gpib, Serial };

// Set by parseSettings from the properties and their declared defaults.
struct SerialLine {
    int comPort = 0;
    int baudRate = 0;
    double timeoutSeconds = 0.0;
    bool blockCheck = false;

    bool operator==(const SerialLine &other) const;
    bool operator!=(const SerialLine &other) const { return !(*this == other); }
};

struct Settings {
    Link link = Link::Gpib;
    int gpibAddress = 0;
    SerialLine line;
    int groupAddress = 0;
    int userAddress = 0;
    bool resetOnInit = false;
};

// A property that is missing or out of range, named in `message`.
struct PropertyError {
    std::string message;
};

// The properties as the database holds them: every value a list of lines;
// a property that is not set is absent.
using PropertyValues = std::map<std::string, std::vector<std::string>>;

// A device property as the class declares it to Tango (the Jive and Astor
// wizards show these): its name, what it is, and its default, empty where
// the property is required (for its link).  The parser takes a property
// that is not set as its default from here: the line's defaults are the
// instrument client's, as the tool's are.
struct PropertyDeclaration {
    const char *name;
    const char *description;
    std::string fallback;
};

// Every device property, in the order a device reads them.
const std::vector<PropertyDeclaration> &propertyDeclarations();
std::vector<std::string> propertyNames();

// The names among `stored` (a device's properties in the database) that are
// neither this server's nor Tango's own (polled_attr, logging_level, ...),
// compared without case as the database compares them.
std::vector<std::string> unknownProperties(const std::vector<std::string> &stored);

std::variant<Settings, PropertyError> parseSettings(const PropertyValues &values);

// "GPIB address 5"; "COM1, group 1, user 2".
std::string describeInstrument(const Settings &settings);
// "COM1 at 9600 baud, port time-out 1 s, block check on".
std::string describeLine(const SerialLine &line);

}  // namespace kt5241::tango_server
