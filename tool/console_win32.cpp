// A console, or the Wine console that a test runs the tool in.
#include "console.h"

#include <io.h>

namespace kt5241::tool {

bool isTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

}  // namespace kt5241::tool
