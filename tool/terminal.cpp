// terminal: SCPI lines from standard input, a terminal or a pipe.
#include <kt5241.h>

#include <cstdio>
#include <iostream>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define KT5241_TOOL_ISATTY _isatty
#define KT5241_TOOL_FILENO _fileno
#else
#include <unistd.h>
#define KT5241_TOOL_ISATTY isatty
#define KT5241_TOOL_FILENO fileno
#endif

#include "arguments.h"
#include "commands.h"

namespace kt5241::tool {

namespace {

std::string trimmed(const std::string &line) {
    std::size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    std::size_t end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
}

}  // namespace

int runTerminal(Session &session, const Printer &printer) {
    // A person at a terminal gets a prompt; a pipe and --json do not.
    const bool interactive = KT5241_TOOL_ISATTY(KT5241_TOOL_FILENO(stdin)) != 0 && !printer.json();
    if (interactive) {
        std::printf("%s\n(%s) Lines ending in '?' are queries; quit or end of input leaves.\n",
                    session.identification.c_str(), describeConnection(session.connection).c_str());
    }
    bool anyFailed = false;
    std::string line;
    for (;;) {
        if (interactive) {
            std::fputs("kt5241> ", stdout);
            std::fflush(stdout);
        }
        if (!std::getline(std::cin, line)) break;
        const std::string message = trimmed(line);
        if (message.empty()) continue;
        const std::string word = lowerWord(message);
        if (word == "quit" || word == "exit") break;

        Json partial = Json::object();
        partial["message"] = jsonText(message);
        if (auto problem = checkMessage(message)) {
            printer.problem("terminal", *problem + "; nothing sent");
            anyFailed = true;
            continue;
        }
        Report report;
        Failure failure;
        const bool query = message.back() == '?';
        bool ok = false;
        report.json["message"] = jsonText(message);
        if (query) {
            char answer[kt5241_MAX_CMD + 1] = {};
            ok = succeeded("kt5241_receive_scpi", kt5241_receive_scpi(session.id, message.c_str(), answer), failure);
            if (ok) {
                const std::string text = trimAnswer(answer);
                report.text = text + "\n";
                report.json["answer"] = jsonText(text);
            }
        } else {
            ok = succeeded("kt5241_send_scpi", kt5241_send_scpi(session.id, message.c_str()), failure);
        }
        if (ok) {
            printer.success("terminal", report);
        } else {
            printer.failure("terminal", failure, partial);
            anyFailed = true;
        }
    }
    if (interactive) std::fputs("\n", stdout);
    return anyFailed ? kExitFailure : kExitOk;
}

}  // namespace kt5241::tool
