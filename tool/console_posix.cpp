/*
 * Asks POSIX isatty whether the descriptor behind a stream is a terminal.
 */
#include "console.h"

#include <unistd.h>

namespace kt5241::tool {

bool isTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

}  // namespace kt5241::tool
