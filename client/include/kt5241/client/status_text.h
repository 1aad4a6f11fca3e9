// The names and texts of the driver's status codes, from the lists of
// kt5241.h (kt5241_STATUS_CODES, kt5241_PORT_ERRORS), and the decoding of
// the argument tests (-1 .. -7) from kt5241_ARGUMENT_TESTS: a function
// tests its arguments in a fixed order, not always that of its parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kt5241::client {

// The name of a listed status or port error code ("kt5241_ERR_EXECUTION"),
// "argument test N" for -1..-7, or nullptr for a code no list holds.
const char *statusName(int status);

// What a status returned by `function` means: the header's text for listed
// codes; for -1..-7 which of the function's arguments failed its range test.
std::string statusText(std::string_view function, int status);

// The argument `function` tests n-th, when it tests one there.
std::optional<std::string> testedArgument(std::string_view function, int n);

// Whether the driver this client was built against has `status` in its list.
bool isListedStatus(int status);

}  // namespace kt5241::client
