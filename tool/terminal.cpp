// terminal: SCPI lines from standard input, a terminal or a pipe, and the
// tool's own commands, which start with '.' (no SCPI message does).
#include <kt5241.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "gpib_wait.h"
#include "line_input.h"

namespace kt5241::tool {

namespace {

constexpr char kToolPrefix = '.';

std::string trimmed(const std::string &line) {
    std::size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    std::size_t end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
}

std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) out.push_back(word);
    return out;
}

// Finds only commands of the Instrument kind. Any other command that findCommand knows gives
// nullptr here, just like an unknown name.
const Command *toolCommand(const std::string &name) {
    const Command *command = findCommand(name);
    return command && command->kind == CommandKind::Instrument ? command : nullptr;
}

// ":help" or ":volt 1.5V": SCPI from the root, which a person may have
// meant as one of the tool's commands.
bool looksLikeToolCommand(const std::string &message) {
    // Only a line that starts with a colon is considered, and a lone ":" is not. For ":volt 1.5V"
    // the word looked up is "volt".
    if (message.size() < 2 || message.front() != ':') return false;
    const std::vector<std::string> parts = words(message.substr(1));
    const std::string name = parts.empty() ? "" : lowerWord(parts.front());
    return name == "help" || name == "quit" || name == "exit" || toolCommand(name) != nullptr;
}

std::string terminalHelp(const std::string &historyFile) {
    std::string text = "Lines go to the instrument; a line ending in '?' is a query and its answer is\n"
                       "printed.  The tool's own commands start with '.':\n";
    for (const Command &command : commands()) {
        if (command.kind != CommandKind::Instrument) continue;
        // The blank after the name is added only when the command takes arguments. Heads are
        // padded to 30 columns so that the summaries line up with the .help and .quit lines
        // written out below; a longer head gets two blanks instead.
        std::string head = std::string(".") + command.name + (*command.arguments ? " " : "") + command.arguments;
        if (head.size() < 30) head.append(30 - head.size(), ' ');
        else head += "  ";
        text += "  " + head + command.summary + "\n";
    }
    text += "  .help [COMMAND]               this text, or one command's\n"
            "  .quit                         leave (also quit, exit, the end of input)\n";
    if (!historyFile.empty())
        text += "Up and Down recall earlier lines, kept in " + historyFile + ".\n";
    return text;
}

}  // namespace

// Reads one line at a time and sends it down one of two paths: a line starting with '.' is
// prepared and run as a tool command, and any other is checked and passed to the driver as SCPI. A
// failed line is reported and the loop goes on, but a single failure is enough to make the final
// exit code kExitFailure.
int runTerminal(Session &session, const Invocation &invocation, const Printer &printer) {
    // A person at a terminal gets a prompt and line editing; a pipe and
    // --json do not.
    const bool interactive = isTerminal(stdin) && !printer.json();
    std::unique_ptr<LineInput> input = makeLineInput(interactive, isTerminal(stdout));
    if (interactive) {
        std::printf("%s\n(%s) Lines ending in '?' are queries; .help lists the tool's own commands;\n"
                    ".quit or the end of input leaves.\n",
                    session.identification.c_str(), describeConnection(session.connection).c_str());
        std::fflush(stdout);
    }
    bool anyFailed = false;
    for (;;) {
        std::optional<std::string> line = input->read("kt5241> ");
        if (!line) break;
        const std::string message = trimmed(*line);
        if (message.empty()) continue;
        // Remembered before the line is interpreted, so a mistyped or refused line can be recalled
        // and corrected too.
        input->remember(message);
        const std::string word = lowerWord(message);
        if (word == "quit" || word == "exit") break;

        if (message.front() == kToolPrefix) {
            // A '.' with nothing behind it leaves parts empty, hence the test before the first
            // word is used.
            std::vector<std::string> parts = words(message.substr(1));
            const std::string name = parts.empty() ? "" : lowerWord(parts.front());
            if (name == "quit" || name == "exit") break;
            if (name == "help") {
                // Without a topic, or with one that toolCommand does not find, command is nullptr
                // and the general help is printed. Neither case counts as a failure.
                const Command *command = parts.size() > 1 ? toolCommand(lowerWord(parts[1])) : nullptr;
                printer.success("terminal", Report{Json::object(),
                                                   command ? commandHelp(*command) : terminalHelp(input->historyFile())});
                continue;
            }
            const Command *command = toolCommand(name);
            if (!command) {
                printer.problem("terminal", "there is no tool command '." + name + "' (.help lists them)");
                anyFailed = true;
                continue;
            }
            // The first word is the command itself, so only the words after it are passed on as
            // arguments.
            CommandCall call{name, std::vector<std::string>(parts.begin() + 1, parts.end()), false};
            Prepared prepared;
            // Preparing comes before running: when it returns an error, the action is not called
            // and the message points to the command's own help.
            if (auto error = command->prepare(call, invocation, prepared)) {
                printer.problem(name, "." + name + ": " + *error + " (.help " + name + " tells more)");
                anyFailed = true;
                continue;
            }
            Report report;
            Failure failure;
            // Handed to the action along with the report; it is printed only if the action fails,
            // and the report only if it succeeds.
            Json partial = Json::object();
            if (prepared.action(session, report, failure, partial)) {
                printer.success(name, report);
            } else {
                printer.failure(name, failure, partial);
                anyFailed = true;
            }
            // A line starting with '.' never reaches the SCPI part below.
            continue;
        }

        // The message goes into both partial and report, so the JSON output names the line whether
        // it succeeds or fails.
        Json partial = Json::object();
        partial["message"] = jsonText(message);
        // The check runs before any driver call, which is why the text can say that nothing was
        // sent.
        if (auto problem = checkMessage(message)) {
            printer.problem("terminal", *problem + "; nothing sent");
            anyFailed = true;
            continue;
        }
        Report report;
        Failure failure;
        // The last character alone decides. Trailing blanks are already trimmed, so "*IDN? "
        // counts as a query.
        const bool query = message.back() == '?';
        bool ok = false;
        report.json["message"] = jsonText(message);
        if (query) {
            // Zeroed, so it is a valid empty string even if the call leaves it untouched.
            char answer[kt5241_MAX_CMD + 1] = {};
            // The driver call is wrapped in a lambda so that waited can run it with the connection
            // and a description of what is being waited for.
            ok = succeeded("kt5241_receive_scpi", waited(session.connection, "to answer " + message, 2, [&] {
                                    return kt5241_receive_scpi(session.id, message.c_str(), answer);
                                }), failure);
            if (ok) {
                const std::string text = trimAnswer(answer);
                report.text = text + "\n";
                report.json["answer"] = jsonText(text);
            } else {
                // Added for queries only, and it names the tool commands that can show why no
                // answer came.
                failure.diagnosis.push_back("the instrument may have refused the query: .errors reads its error "
                                            "queue, .status its status");
            }
        } else {
            ok = succeeded("kt5241_send_scpi", waited(session.connection, "to take " + message, 1,
                                                       [&] { return kt5241_send_scpi(session.id, message.c_str()); }), failure);
        }
        if (ok) {
            printer.success("terminal", report);
        } else {
            printer.failure("terminal", failure, partial);
            anyFailed = true;
        }
        // The hint comes after the line has been dealt with and does not hold it back, since
        // ":volt 1.5V" may be meant as SCPI. It goes to stderr, apart from the answers, and does
        // not affect the exit code.
        if (interactive && looksLikeToolCommand(message)) {
            std::fprintf(stderr, "kt5241: '%s' went to the instrument as SCPI; the tool's own commands start with "
                                 "'.' (.help lists them)\n",
                         message.c_str());
            std::fflush(stderr);
        }
    }
    // Ends the prompt line, so that the shell's own prompt starts on a fresh one.
    if (interactive) std::fputs("\n", stdout);
    return anyFailed ? kExitFailure : kExitOk;
}

}  // namespace kt5241::tool
