// Why opening an instrument failed, in lines a user can act on.  The
// driver's status says what failed; the tool finds out the rest itself:
// whether the GPIB library loads (the same files, in the driver's order),
// which device a COM port is and what the system says on opening it, who
// else holds it, and what to check when nobody answers.
#pragma once

#include <string>
#include <vector>

#include "cli.h"
#include "output.h"
#include "session.h"

namespace kt5241::tool {

// Lines for a failed kt5241_init_gpib or kt5241_init_serial with `status`;
// empty when the tool has nothing to add.
std::vector<std::string> diagnoseOpening(const Connection &connection, int status);

// Opens the instrument of `connection` for `command`; when it cannot, prints
// the failure with these lines and returns false.
bool openOrDiagnose(const Connection &connection, Session &session, const Printer &printer,
                    const std::string &command);

// The entry points the driver takes from the GPIB library.
const std::vector<std::string> &gpibLibraryEntries();

}  // namespace kt5241::tool
