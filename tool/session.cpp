/*
 * Opens and closes one instrument through the driver's C calls and turns a non-zero status into a
 * Failure that names the driver function. openSession fills the Session only once the driver call
 * has succeeded; closeSession uses up its id, so an id of 0 stands for nothing to close. Opening
 * over GPIB and closing run inside waited, while opening over serial calls the driver directly.
 * The other functions put a Connection into words or JSON, with different fields for each link.
 */
#include "session.h"

#include <kt5241.h>

#include "gpib_wait.h"

namespace kt5241::tool {

bool succeeded(const char *function, int status, Failure &failure) {
    if (status == 0) return true;
    failure = Failure{function, status};
    return false;
}

// Takes off line ends at the back only: "X\r\n" becomes "X", while blanks and inner line ends
// stay.
std::string trimAnswer(const char *answer) {
    std::string text(answer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool openSession(const Connection &connection, Session &session, Failure &failure) {
    // Zero-filled, so trimAnswer finds a terminated string even if the driver writes nothing.
    char identification[kt5241_MAX_CMD + 1] = {};
    int id = 0;
    const int reset = connection.reset ? 1 : 0;
    bool opened = false;
    if (connection.link == Link::Gpib) {
        opened = succeeded("kt5241_init_gpib",
                           waited(connection, "to answer *IDN?", reset ? 4 : 2,
                                  [&] { return kt5241_init_gpib(connection.gpibAddress, reset, identification, &id); }), failure);
    } else {
        opened = succeeded("kt5241_init_serial",
                           kt5241_init_serial(connection.comPort, connection.baud, connection.timeout,
                                              connection.blockCheck ? 1 : 0, connection.group, connection.user,
                                              identification, reset, &id),
                           failure);
    }
    // A failed opening leaves session as it was, so the caller may try again with the same object.
    if (!opened) return false;
    session.connection = connection;
    session.id = id;
    session.identification = trimAnswer(identification);
    return true;
}

bool closeSession(Session &session, Failure &failure) {
    if (session.id == 0) return true;
    const int id = session.id;
    // Cleared before the driver call, so the id is given to kt5241_close once; a second
    // closeSession returns true even when the first one failed.
    session.id = 0;
    return succeeded("kt5241_close", waited(session.connection, "to close", 1, [&] { return kt5241_close(id); }),
                     failure);
}

std::string describeConnection(const Connection &c) {
    if (c.link == Link::Gpib) return "GPIB address " + std::to_string(c.gpibAddress);
    return "COM" + std::to_string(c.comPort) + ", group " + std::to_string(c.group) + ", user " +
           std::to_string(c.user);
}

Json connectionJson(const Connection &c, bool simulated) {
    Json json = Json::object();
    if (c.link == Link::Gpib) {
        json["link"] = "gpib";
        json["address"] = c.gpibAddress;
    } else {
        json["link"] = "serial";
        json["port"] = c.comPort;
        json["baud"] = c.baud;
        json["timeout_s"] = jsonNumber(c.timeout);
        json["block_check"] = c.blockCheck;
        json["group"] = c.group;
        json["user"] = c.user;
    }
    json["simulated"] = simulated;
    return json;
}

}  // namespace kt5241::tool
