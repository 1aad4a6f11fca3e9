// Names and plain-language texts of the driver's status codes.
#pragma once

#include <optional>
#include <string>

namespace kt5241::tool {

// The name of a listed status or port error code ("kt5241_ERR_EXECUTION"),
// "argument test N" for -1..-7, or nullptr for a code no list holds.
const char *statusName(int status);

// What a status returned by `function` means: the text of the header's lists
// for listed codes; for -1..-7 which of the function's arguments failed its
// range test (functions test them in a fixed order, not always the order of
// their parameters).
std::string statusText(const std::string &function, int status);

// The argument `function` tests n-th (n = -status), if it tests one there.
std::optional<std::string> testedArgument(const std::string &function, int n);

}  // namespace kt5241::tool
