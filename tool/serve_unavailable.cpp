// The serve command of a build without the gateway (a Windows build: the
// gateway speaks POSIX sockets).
#include "commands.h"

namespace kt5241::tool {

std::optional<std::string> prepareServe(const CommandCall &, const Invocation &, Prepared &) {
    return std::string("this kt5241 was built without the network gateway (it needs POSIX sockets)");
}

int runServe(const Invocation &, Simulator *, const Printer &) { return kExitUsage; }

}  // namespace kt5241::tool
