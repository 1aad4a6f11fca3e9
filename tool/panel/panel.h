// The panel command: a soft front panel in the browser.  A build without
// the panel's libraries has the command too and says what it lacks.
#pragma once

#include <optional>
#include <string>

#include "cli.h"
#include "commands.h"
#include "output.h"

namespace kt5241::tool {

class Simulator;

std::optional<std::string> preparePanel(const CommandCall &call, const Invocation &invocation, Prepared &out);
// Serves until Ctrl-C; returns the exit status.
int runPanel(const Invocation &invocation, Simulator *simulator, const Printer &printer);

}  // namespace kt5241::tool
