// Lines without editing or history: where libedit is not used.  A Windows
// console edits a line and recalls earlier ones by itself.
#include <cstdio>
#include <iostream>

#include "line_input.h"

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

std::string historyFilePath() { return ""; }

std::unique_ptr<LineInput> makeLineInput(bool interactive, bool) { return std::make_unique<PlainInput>(interactive); }

}  // namespace kt5241::tool
