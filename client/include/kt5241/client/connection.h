// Where an instrument is: a GPIB primary address, or a group and user
// address on a COM port with the line's settings.
#pragma once

#include <string>

namespace kt5241::client {

enum class Link { Gpib, Serial };

struct Connection {
    Link link = Link::Gpib;
    int gpibAddress = 5;
    int comPort = 1;
    int baud = 9600;
    double timeout = 1.0;  // seconds, serial only
    bool blockCheck = true;
    int group = 1;
    int user = 2;
};

// "GPIB address 5", "COM1, group 1, user 2".
std::string describe(const Connection &connection);

// The line an instrument is on: the GPIB bus, or one COM port.  Exchanges
// on one line go one at a time (gate.h).
struct LineKey {
    Link link = Link::Gpib;
    int port = 0;  // the COM port; 0 for GPIB

    bool operator<(const LineKey &other) const {
        return link != other.link ? link < other.link : port < other.port;
    }
};
LineKey lineOf(const Connection &connection);

}  // namespace kt5241::client
