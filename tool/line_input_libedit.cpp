// Lines with editing and history through libedit (BSD licence), in its
// readline-compatible interface.  Input that is not a person at a terminal
// is read as it comes (line_input.cpp).
#include <sys/stat.h>

#include <editline/readline.h>

#include <cerrno>
#include <cstdlib>

#include "line_input.h"

namespace kt5241::tool {

namespace {

constexpr int kHistoryLines = 1000;

// Makes each missing folder of `path` up to its last part, for this user only.
bool makeParents(const std::string &path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

class EditedInput : public LineInput {
public:
    EditedInput() : file_(historyFilePath()) {
        rl_readline_name = "kt5241";
        using_history();
        stifle_history(kHistoryLines);
        if (!file_.empty()) read_history(file_.c_str());
    }
    std::optional<std::string> read(const std::string &prompt) override {
        char *line = readline(prompt.c_str());
        if (!line) return std::nullopt;
        std::string text(line);
        std::free(line);
        return text;
    }
    void remember(const std::string &line) override {
        add_history(line.c_str());
        // Written at once: a session that ends by a signal keeps its lines.
        if (!file_.empty() && makeParents(file_)) write_history(file_.c_str());
    }
    std::string historyFile() const override { return file_; }

private:
    std::string file_;
};

}  // namespace

std::string historyFilePath() {
    std::string state;
    if (const char *xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') state = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home == '/') state = std::string(home) + "/.local/state";
    return state.empty() ? "" : state + "/kt5241/terminal_history";
}

std::unique_ptr<LineInput> makeEditedInput() { return std::make_unique<EditedInput>(); }

}  // namespace kt5241::tool
