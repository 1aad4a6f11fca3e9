// The lines of `terminal`: from a person at a terminal with line editing and
// a history kept between sessions (libedit), or from a pipe as they come.
// The choice and the plain input: line_input.cpp; the edited input:
// line_input_libedit.cpp or, where libedit is not used, line_input_plain.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kt5241::tool {

class LineInput {
public:
    virtual ~LineInput() = default;
    // The next line without its line end; nullopt at the end of input.
    virtual std::optional<std::string> read(const std::string &prompt) = 0;
    // Adds a line to the history (and its file).
    virtual void remember(const std::string &line) = 0;
    // Where the history is kept, or empty when it is not.
    virtual std::string historyFile() const = 0;
};

// `interactive`: a person at a terminal, who gets the prompt; `editing`:
// whose output goes to the terminal too, so that the line can be redrawn.
// The history file lies in the user's state directory ($XDG_STATE_HOME,
// else ~/.local/state) under kt5241/.
std::unique_ptr<LineInput> makeLineInput(bool interactive, bool editing);

// The history file for the state directory of the environment, or empty.
std::string historyFilePath();

// Line editing with the history file, or nullptr where there is none.
std::unique_ptr<LineInput> makeEditedInput();

}  // namespace kt5241::tool
