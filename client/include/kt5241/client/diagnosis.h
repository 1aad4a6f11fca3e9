// Why opening an instrument failed, in lines a user can act on.  The
// driver's status says what failed; the client finds out the rest itself:
// whether the GPIB library loads (the same files, in the driver's order),
// which device a COM port is and what the system says on opening it, who
// else holds it, whether the line is still there, and whether something
// answered at all.  Every front end shows the same lines.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kt5241/client/connection.h"

namespace kt5241::client {

struct FailedOpening {
    Connection connection;
    int status = 0;
    double seconds = 0.0;  // how long the failed initialisation took
};

// What opening the instrument again with the other block check setting
// came to (the instrument is closed again when it opened).
struct ProbeResult {
    bool opened = false;
    std::string identification;
    int status = 0;
    double seconds = 0.0;
};
// Not given where other serial instruments are open: the setting holds for
// all of them.
using BlockCheckProbe = std::function<ProbeResult(const Connection &)>;

// Lines for a failed kt5241_init_gpib or kt5241_init_serial; empty when the
// client has nothing to add.
std::vector<std::string> diagnoseOpening(const FailedOpening &opening, const BlockCheckProbe &probe = {});

// The entry points the driver takes from the GPIB library.
const std::vector<std::string> &gpibLibraryEntries();

// Whether a serial initialisation that failed with 231 after `seconds` got a
// reply to its select: a silent address costs one time-out, a reply adds the
// driver's pause after it.
bool selectWasAnswered(const Connection &connection, double seconds);

}  // namespace kt5241::client
