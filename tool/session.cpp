/*
 * Opens an instrument with the tool's wait line attached, closes it, and describes its connection
 * in JSON. A failed opening comes back inside the outcome, which openOrDiagnose prints and a
 * direct caller of openInstrument has to handle itself.
 */
#include "session.h"

#include "gpib_wait.h"

namespace kt5241::tool {

client::OpenOutcome openInstrument(const Connection &connection, bool reset, bool diagnose) {
    client::OpenOptions options;
    options.reset = reset;
    options.watcher = &gpibWaitLine();
    options.diagnose = diagnose;
    return Instrument::open(connection, options);
}

std::unique_ptr<Instrument> openOrDiagnose(const Invocation &invocation, const Printer &printer,
                                           const std::string &command) {
    client::OpenOutcome opened = openInstrument(invocation.connection, invocation.reset);
    if (!opened.instrument) printer.failure(command, opened.failure);
    // The move is required: a member of a local is not moved implicitly, and a unique_ptr cannot
    // be copied. After a failure it is null.
    return std::move(opened.instrument);
}

bool closeInstrument(Instrument &instrument, const Printer &printer, const std::string &command) {
    const Failure failure = instrument.close();
    if (!failure.failed()) return true;
    printer.failure(command, failure);
    return false;
}

// The link decides the members: GPIB has only its address, serial its port and line settings.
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
