// The links the devices of this server use.  The driver's interface and its
// serial line settings are process-wide, and its lock serializes every call,
// so a server drives one GPIB instrument or the instruments of one serial
// line with one setting; a device that asks for anything else is refused.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings.h"

namespace kt5241::tango_server {

class LineRegistry {
public:
    // Empty when `device` may use its link in this process (and it is then
    // recorded); otherwise why it may not.  A device releases its claim
    // before it claims again.
    std::optional<std::string> claim(const std::string &device, const Settings &settings);
    // Nothing when `device` holds no claim.
    void release(const std::string &device);

private:
    struct Claim {
        std::string device;
        Settings settings;
    };
    std::mutex mutex_;
    std::vector<Claim> claims_;
};

// The one registry of the process.
LineRegistry &lineRegistry();

}  // namespace kt5241::tango_server
