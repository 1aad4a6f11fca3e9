// terminal: SCPI lines from standard input, a terminal or a pipe, and the
// tool's own commands, which start with '.' (no SCPI message does).
#include <cstdio>
#include <sstream>
#include <string>

#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "line_input.h"

namespace kt5241::tool {

namespace {

// Reads lines until the input ends or a quit command comes, and sends each to one of two handlers.
// A line with a leading dot is split into words, looked up in the command table, prepared and run;
// any other line goes to the instrument as SCPI. Both handlers report through the same printer and
// record failures in the shared session, whose flag decides the exit status. A failed line does
// not end the session.
constexpr char kToolPrefix = '.';

// Carriage returns count as blanks, so piped lines ending in CR LF work too. A line of blanks
// alone gives an empty string.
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

// Commands of another kind are treated as unknown here, just as terminalHelp leaves them out of
// its list.
const Command *toolCommand(const std::string &name) {
    const Command *command = findCommand(name);
    return command && command->kind == CommandKind::Instrument ? command : nullptr;
}

// ":help" or ":volt 1.5V": SCPI from the root, which a person may have
// meant as one of the tool's commands.
bool looksLikeToolCommand(const std::string &message) {
    // For ":volt 1.5V" the colon is dropped, the first word is "volt", and the command table
    // decides. A lone ":" is too short to match.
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
        std::string head = std::string(".") + command.name + (*command.arguments ? " " : "") + command.arguments;
        // Summaries start in one column: a head of 12 characters gets 18 blanks. A head of 30 or
        // more gets two, so that it does not run into its summary.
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

// One terminal session: its input, its printer, and whether a line failed.
struct TerminalSession {
    Instrument &instrument;
    const Invocation &invocation;
    const Printer &printer;
    LineInput &input;
    bool interactive;
    // Set by a failed line and not reset by later successes, so one failure anywhere makes
    // runTerminal return kExitFailure.
    bool anyFailed = false;
};

// ".volt 1.5V", ".help volt": the tool's own commands.  False for ".quit".
bool toolLine(TerminalSession &t, const std::string &line) {
    // Skips the first character unchecked: the caller passes only lines that start with the
    // prefix.
    const std::vector<std::string> parts = words(line.substr(1));
    const std::string name = parts.empty() ? "" : lowerWord(parts.front());
    if (name == "quit" || name == "exit") return false;
    if (name == "help") {
        // An unknown name after .help leaves this null, and the general help is printed instead of
        // an error.
        const Command *command = parts.size() > 1 ? toolCommand(lowerWord(parts[1])) : nullptr;
        t.printer.success(
            "terminal",
            Report{Json::object(), command ? commandHelp(*command) : terminalHelp(t.input.historyFile()), {}});
        return true;
    }
    const Command *command = toolCommand(name);
    if (!command) {
        t.printer.problem("terminal", "there is no tool command '." + name + "' (.help lists them)");
        t.anyFailed = true;
        return true;
    }
    const CommandCall call{name, std::vector<std::string>(parts.begin() + 1, parts.end()), false};
    Prepared prepared;
    // prepare gets the arguments but no instrument, so a bad argument is reported here before the
    // action runs. A returned text means refusal.
    if (auto error = command->prepare(call, t.invocation, prepared)) {
        t.printer.problem(name, "." + name + ": " + *error + " (.help " + name + " tells more)");
        t.anyFailed = true;
        return true;
    }
    Report report;
    Failure failure;
    Json partial = Json::object();
    // The action fills either the report or the failure and partial result; on failure the printer
    // gets all three.
    if (prepared.action(t.instrument, report, failure, partial)) {
        t.printer.success(name, report);
    } else {
        t.printer.failure(name, failure, partial, report);
        t.anyFailed = true;
    }
    return true;
}

// A SCPI line: a query when it ends in '?', else a message sent as it is.
void scpiLine(TerminalSession &t, const std::string &message) {
    Json partial = Json::object();
    // Filled before any check, so that a failure report still names the message it concerns.
    partial["message"] = jsonText(message);
    if (auto problem = checkMessage(message)) {
        t.printer.problem("terminal", *problem + "; nothing sent");
        t.anyFailed = true;
        return;
    }
    Report report;
    Failure failure;
    report.json["message"] = jsonText(message);
    bool ok = false;
    // back() needs a message that is not empty, which runTerminal ensures. It has also trimmed the
    // line, so blanks after the '?' do not hide a query.
    if (message.back() == '?') {
        const client::QueryOutcome answer = t.instrument.query(message);
        failure = answer.failure;
        ok = !failure.failed();
        if (ok) {
            report.text = answer.answer + "\n";
            report.json["answer"] = jsonText(answer.answer);
            // A cut answer arrives without a failure, yet counts as one here. The flag is set
            // before the merge, so the partial result carries both the shortened answer and the
            // mark that it was cut.
            if (answer.completeness == client::Completeness::Cut) {
                ok = false;
                report.json["cut"] = true;
                mergeInto(partial, report.json);
                failure = Failure::withMessage("the answer was cut: the instrument sent more than the driver delivers");
            }
        } else {
            failure.diagnosis.push_back("the instrument may have refused the query: .errors reads its error "
                                        "queue, .status its status");
        }
    } else {
        const client::SettingOutcome sent = t.instrument.send(message, false);
        failure = sent.failure;
        ok = !failure.failed();
    }
    if (ok) {
        t.printer.success("terminal", report);
    } else {
        t.printer.failure("terminal", failure, partial, report);
        t.anyFailed = true;
    }
    // Printed whether or not the message succeeded, and on stderr to keep it apart from the
    // answers. Piped input and --json get no hint.
    if (t.interactive && looksLikeToolCommand(message)) {
        std::fprintf(stderr, "kt5241: '%s' went to the instrument as SCPI; the tool's own commands start with "
                             "'.' (.help lists them)\n",
                     message.c_str());
        std::fflush(stderr);
    }
}

}  // namespace

// Returns the exit status of the whole session. The session struct holds only references, so the
// line input is owned here and outlives each handler call.
int runTerminal(Instrument &instrument, const Invocation &invocation, const Printer &printer) {
    // A person at a terminal gets a prompt and line editing; a pipe and
    // --json do not.
    const bool interactive = isTerminal(stdin) && !printer.json();
    std::unique_ptr<LineInput> input = makeLineInput(interactive, isTerminal(stdout));
    if (interactive) {
        std::printf("%s\n(%s) Lines ending in '?' are queries; .help lists the tool's own commands;\n"
                    ".quit or the end of input leaves.\n",
                    instrument.identification().c_str(), client::describe(instrument.connection()).c_str());
        std::fflush(stdout);
    }
    TerminalSession t{instrument, invocation, printer, *input, interactive};
    for (;;) {
        const std::optional<std::string> line = input->read("kt5241> ");
        if (!line) break;
        const std::string message = trimmed(*line);
        if (message.empty()) continue;
        // Remembered before it is run, so a line that fails can be recalled and corrected. Empty
        // lines have been skipped by now.
        input->remember(message);
        const std::string word = lowerWord(message);
        // Accepted without the dot as well; otherwise these words would go to the instrument as
        // SCPI.
        if (word == "quit" || word == "exit") break;
        if (message.front() == kToolPrefix) {
            if (!toolLine(t, message)) break;
        } else {
            scpiLine(t, message);
        }
    }
    // Ends the prompt's line when the input ends there, so that whatever prints next starts on a
    // fresh one.
    if (interactive) std::fputs("\n", stdout);
    return t.anyFailed ? kExitFailure : kExitOk;
}

}  // namespace kt5241::tool
