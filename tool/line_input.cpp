// Choosing the input of `terminal`, and input read as it comes: from a
// pipe, or from a terminal where no line editing is available.
#include "line_input.h"

#include <cstdio>
#include <iostream>

namespace kt5241::tool {

namespace {

class PlainInput : public LineInput {
public:
    explicit PlainInput(bool interactive) : interactive_(interactive) {}
    std::optional<std::string> read(const std::string &prompt) override {
        if (interactive_) {
            std::fputs(prompt.c_str(), stdout);
            std::fflush(stdout);
        }
        std::string line;
        if (!std::getline(std::cin, line)) return std::nullopt;
        return line;
    }
    void remember(const std::string &) override {}
    std::string historyFile() const override { return ""; }

private:
    bool interactive_;
};

}  // namespace

std::unique_ptr<LineInput> makeLineInput(bool interactive, bool editing) {
    if (interactive && editing)
        if (std::unique_ptr<LineInput> edited = makeEditedInput()) return edited;
    return std::make_unique<PlainInput>(interactive);
}

}  // namespace kt5241::tool
