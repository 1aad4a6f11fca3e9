/*
 * Decides which devices of this process may use the driver together. claim compares the wanted
 * settings with each one held and records them if none conflicts; release removes them. One mutex
 * guards the list, so check and entry are a single step.
 */
#include "line_registry.h"

#include <algorithm>

namespace kt5241::tango_server {

namespace {

const char *linkName(Link link) { return link == Link::Gpib ? "GPIB" : "the serial line"; }

// The link is compared first, since later tests read fields of one link type. Two GPIB devices
// conflict whatever their addresses. On one serial line with equal settings, group 1 user 2 and
// group 1 user 3 can coexist; the same pair twice cannot.
std::optional<std::string> conflict(const std::string &holder, const Settings &held, const Settings &wanted) {
    if (held.link != wanted.link) {
        return "this server's device " + holder + " uses " + linkName(held.link) + " (" + describeInstrument(held) +
               "); the driver reaches every open instrument through the interface opened last, so a server "
               "runs one interface: start another server for " +
               describeInstrument(wanted);
    }
    if (held.link == Link::Gpib) {
        return "this server already drives the GPIB instrument at address " + std::to_string(held.gpibAddress) +
               " (device " + holder +
               "); the driver serializes every call and each GPIB read waits 50 ms, so run one server per GPIB "
               "instrument";
    }
    if (held.line != wanted.line) {
        return "device " + holder + " of this server uses " + describeLine(held.line) + "; this device asks for " +
               describeLine(wanted.line) +
               "; the driver's serial settings are shared by the whole process, so run one server per serial "
               "line, all its devices with the same settings";
    }
    if (held.groupAddress == wanted.groupAddress && held.userAddress == wanted.userAddress) {
        return "device " + holder + " of this server already is the instrument at " + describeInstrument(held);
    }
    return std::nullopt;
}

}  // namespace

// The device's own earlier claim counts as a conflict too, and a refusal leaves the list
// unchanged.
std::optional<std::string> LineRegistry::claim(const std::string &device, const Settings &settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Claim &held : claims_) {
        if (auto why = conflict(held.device, held.settings, settings)) return why;
    }
    claims_.push_back(Claim{device, settings});
    return std::nullopt;
}

void LineRegistry::release(const std::string &device) {
    std::lock_guard<std::mutex> lock(mutex_);
    claims_.erase(std::remove_if(claims_.begin(), claims_.end(), [&](const Claim &c) { return c.device == device; }),
                  claims_.end());
}

LineRegistry &lineRegistry() {
    // Built at the first call, which C++ makes safe between threads.
    static LineRegistry registry;
    return registry;
}

}  // namespace kt5241::tango_server
