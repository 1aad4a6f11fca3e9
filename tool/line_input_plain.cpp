// Where libedit is not used, lines are read as they come (line_input.cpp).
// A Windows console edits a line and recalls earlier ones by itself.
#include "line_input.h"

namespace kt5241::tool {

std::unique_ptr<LineInput> makeEditedInput() { return nullptr; }

std::string historyFilePath() { return ""; }

}  // namespace kt5241::tool
