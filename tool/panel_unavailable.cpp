// The panel command of a build without the panel (cpp-httplib and
// nlohmann-json were not found).
#include "commands.h"

namespace kt5241::tool {

std::optional<std::string> preparePanel(const CommandCall &, const Invocation &, Prepared &) {
    return std::string("this kt5241 was built without the panel (it needs cpp-httplib and nlohmann-json)");
}

int runPanel(const Invocation &, Simulator *, const Printer &) { return kExitUsage; }

}  // namespace kt5241::tool
