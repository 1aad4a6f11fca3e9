// Whether a standard stream is a terminal, where a person may be watching:
// the prompt, the progress line of a scan and the GPIB wait line go only
// there.  One implementation per system (console_posix.cpp,
// console_win32.cpp).
#pragma once

#include <cstdio>

namespace kt5241::tool {

bool isTerminal(std::FILE *stream);

}  // namespace kt5241::tool
