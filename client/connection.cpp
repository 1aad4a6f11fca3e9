/*
 * Names a connection for messages and gives the key of the line it runs over.
 */
#include "kt5241/client/connection.h"

namespace kt5241::client {

std::string describe(const Connection &c) {
    if (c.link == Link::Gpib) return "GPIB address " + std::to_string(c.gpibAddress);
    return "COM" + std::to_string(c.comPort) + ", group " + std::to_string(c.group) + ", user " +
           std::to_string(c.user);
}

LineKey lineOf(const Connection &c) {
    // All GPIB addresses share one key; serial connections differ by port alone, not by group or
    // user.
    return c.link == Link::Gpib ? LineKey{Link::Gpib, 0} : LineKey{Link::Serial, c.comPort};
}

}  // namespace kt5241::client
