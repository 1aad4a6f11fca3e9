// Opening and closing the instrument of the command line through the
// client, with the tool's wait line, and printing why an opening failed.
#pragma once

#include <kt5241/client/instrument.h>

#include <memory>
#include <string>

#include "cli.h"
#include "output.h"

namespace kt5241::tool {

using client::Instrument;

// Opens the instrument of `connection`; with the client's diagnosis in the
// failure when it cannot.
client::OpenOutcome openInstrument(const Connection &connection, bool reset, bool diagnose = true);

// Opens the instrument of the invocation for `command`; when it cannot,
// prints the failure with its diagnosis and returns nullptr.
std::unique_ptr<Instrument> openOrDiagnose(const Invocation &invocation, const Printer &printer,
                                           const std::string &command);

// Closes it; prints a failure for `command`; false then.
bool closeInstrument(Instrument &instrument, const Printer &printer, const std::string &command);

Json connectionJson(const Connection &connection, bool simulated);

}  // namespace kt5241::tool
