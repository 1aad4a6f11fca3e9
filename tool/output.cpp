/*
 * Sends the outcome of a command to the two standard streams: results to standard output, notes
 * and error messages to standard error. With json_ set, standard output carries JSON objects alone
 * and the readable report is left out. success, failure, usage and problem each build their object
 * and hand it to emit last, after any text for standard error.
 */
#include "output.h"

#include <cstdio>

namespace kt5241::tool {

namespace {

// Flushes at every call, so that the two streams keep their order when they share a terminal.
void emit(std::FILE *stream, const std::string &text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

std::string prefix(const std::string &command) { return "kt5241: " + (command.empty() ? "" : command + ": "); }

// The diagnosis lines, indented under the line they explain.
std::string diagnosisText(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += "  " + line + "\n";
    return text;
}

}  // namespace

void Printer::success(const std::string &command, const Report &report) const {
    notes(command, report.notes);
    if (json_) {
        Json object = Json::object();
        object["command"] = command;
        object["ok"] = true;
        mergeInto(object, report.json);
        emit(stdout, client::jsonLine(object) + "\n");
    } else {
        emit(stdout, report.text);
    }
}

// `shown.text` would break the JSON on standard output, so json_ holds it back; its notes go out
// either way. "error" is assigned after mergeInto, so the failure wins over a member of that name
// in `partial`.
void Printer::failure(const std::string &command, const Failure &f, const Json &partial, const Report &shown) const {
    if (!json_ && !shown.text.empty()) emit(stdout, shown.text);
    notes(command, shown.notes);
    emit(stderr, prefix(command) + client::describe(f) + "\n" + diagnosisText(f.diagnosis));
    if (json_) {
        Json object = Json::object();
        object["command"] = command;
        object["ok"] = false;
        mergeInto(object, partial);
        object["error"] = client::failureJson(f);
        emit(stdout, client::jsonLine(object) + "\n");
    }
}

void Printer::notes(const std::string &command, const std::vector<std::string> &lines) const {
    for (const std::string &line : lines) emit(stderr, prefix(command) + line + "\n");
}

// An empty command stands for the line as a whole: the hint is then the general help, and the
// object has no "command".
void Printer::usage(const std::string &command, const std::string &message, const std::string &usageLine) const {
    const std::string hint = command.empty() ? "kt5241 --help" : "kt5241 help " + command;
    emit(stderr, prefix(command) + message + "\nusage: " + usageLine + "\n(see '" + hint + "')\n");
    if (json_) {
        Json object = Json::object();
        if (!command.empty()) object["command"] = command;
        object["ok"] = false;
        object["error"] = {{"usage", usageLine}, {"text", jsonText(message)}};
        emit(stdout, client::jsonLine(object) + "\n");
    }
}

// The text line never names the command, unlike that of usage; only the object does.
void Printer::problem(const std::string &command, const std::string &message, const Json &partial,
                      const Json &error) const {
    emit(stderr, "kt5241: " + message + "\n");
    if (json_) {
        Json object = Json::object();
        if (!command.empty()) object["command"] = command;
        object["ok"] = false;
        mergeInto(object, partial);
        Json body = Json::object();
        body["text"] = jsonText(message);
        mergeInto(body, error);
        object["error"] = body;
        emit(stdout, client::jsonLine(object) + "\n");
    }
}

}  // namespace kt5241::tool
