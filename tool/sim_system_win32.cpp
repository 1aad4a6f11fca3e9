// --sim on Windows: GPIB only; the simulated serial line is a POSIX
// pseudo-terminal.
#include "sim_system.h"

#include <windows.h>

#include <cstdlib>

namespace kt5241::tool::sim_system {

char pathSeparator() { return '\\'; }

bool setVariable(const std::string &name, const std::string &value) {
    // An empty value removes the variable on Windows instead of setting it to nothing.
    return _putenv_s(name.c_str(), value.c_str()) == 0;
}

std::string programFile() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that does not fit is reported as length MAX_PATH, and a failure as 0; both give an
    // empty string, never a cut path.
    return std::string(path, length < MAX_PATH ? length : 0);
}

void *loadEntry(const std::string &library, const char *name) {
    HMODULE module = LoadLibraryA(library.c_str());
    // The module is not freed, which keeps the returned entry valid.
    return module ? reinterpret_cast<void *>(GetProcAddress(module, name)) : nullptr;
}

std::unique_ptr<Simulator> startSerial(const Invocation &, std::string &error) {
    error = "the simulated serial line needs a POSIX system; use --sim with GPIB";
    return nullptr;
}

}  // namespace kt5241::tool::sim_system
