// What --sim needs of the system: the environment, where the program lies,
// loading the simulated GPIB library, and the simulated serial line where
// the system has one.  One implementation per system (sim_system_posix.cpp,
// sim_system_win32.cpp).
#pragma once

#include <memory>
#include <string>

#include "sim_mode.h"

namespace kt5241::tool::sim_system {

// The separator of the paths the program is given and makes.
char pathSeparator();

bool setVariable(const std::string &name, const std::string &value);

// The running program's file; empty when the system does not say.
std::string programFile();

// Loads `library`, which stays loaded, and returns its entry `name`;
// nullptr when either is missing.
void *loadEntry(const std::string &library, const char *name);

// A simulated line with the instrument of the invocation's connection,
// named by KT5241_COMn; nullptr with `error` where it cannot be had.
std::unique_ptr<Simulator> startSerial(const Invocation &invocation, std::string &error);

}  // namespace kt5241::tool::sim_system
