/*
 * Turns the outcome of a command into what the user sees: text on standard output, or one line of
 * JSON there with --json, and failures as text on standard error in both cases. The Printer
 * methods build an ordered object starting with the command and "ok", merge in the members the
 * command supplied, and pass it through jsonLine() to emit(). Bytes of unknown encoding go through
 * jsonText() first, so that the JSON is valid UTF-8. A Printer keeps nothing but the chosen
 * format, so its calls do not depend on one another.
 */
#include "output.h"

#include <cmath>
#include <cstdio>

#include "status_text.h"

namespace kt5241::tool {

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the comparisons below.
    auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0, code = 0;
    // The lead byte gives the length and the top bits of the code; min is the smallest code that
    // needs this length. C0, C1 and F5 upwards cannot start a valid sequence and give 0. Example:
    // E2 80 93 has length 3 and starts with code 2; the next bytes make it 0x80, then 0x2013,
    // which is above 0x800, so the result is 3.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000, code = lead & 0x07;
    else return 0;
    // A sequence cut off by the end of the text is not valid, and the loop below must not read
    // past the end.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses codes written longer than needed, such as E0 80 80 with code 0 below 0x800, codes
    // beyond Unicode, and the surrogates D800 to DFFF, which UTF-8 may not contain.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Flushed at once, so that a program reading from a pipe gets a line when it is printed and not
// when the buffer is full.
void emit(std::FILE *stream, const std::string &text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// An empty command leaves just "kt5241: ", for errors that belong to no command.
std::string prefix(const std::string &command) { return "kt5241: " + (command.empty() ? "" : command + ": "); }

// The diagnosis lines, indented under the line they explain.
std::string diagnosisText(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += "  " + line + "\n";
    return text;
}

}  // namespace

Json jsonText(std::string_view bytes) {
    std::string utf8;
    utf8.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (std::size_t length = utf8Length(bytes, i)) {
            utf8.append(bytes.substr(i, length));
            // The loop adds the remaining 1 itself.
            i += length - 1;
        } else {
            // A Latin-1 byte equals its Unicode code, and codes 0x80 to 0xFF take two bytes in
            // UTF-8. Example: B5 becomes C2 (C0 with the top two bits, 2) and B5 (80 with the low
            // six bits, 35 hex).
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return Json(std::move(utf8));
}

// Example: 50.0 becomes 50, 2.5 stays 2.5, and -0.0 becomes 0. JSON has no way to write infinity
// or NaN, hence the null.
Json jsonNumber(double value) {
    if (!std::isfinite(value)) return Json(nullptr);
    // Below 2^53 every whole double is an exact integer.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return Json(static_cast<long long>(value));
    return Json(value);
}

std::string jsonLine(const Json &value) {
    // Texts went in as UTF-8; should one not have, it is replaced rather than
    // ending the program.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A member that `to` already has gets the new value but keeps its place in the order.
void mergeInto(Json &to, const Json &from) {
    if (!from.is_object()) return;
    for (const auto &[key, value] : from.items()) to[key] = value;
}

// A failure without a function has no status worth printing, so its message stands alone.
std::string Printer::describe(const Failure &failure) {
    if (failure.function.empty()) return failure.message;
    std::string text = failure.function + " returned " + std::to_string(failure.status);
    const char *name = statusName(failure.status);
    // For -1..-7 the text itself names the argument.
    if (name && (failure.status > 0 || failure.status < -7)) text += std::string(" (") + name + ")";
    return text + ": " + statusText(failure.function, failure.status);
}

// Carries the same facts as describe(), but in separate members. "name" is left out for a status
// without a name, and "diagnosis" when nothing was found out.
Json Printer::errorObject(const Failure &failure) {
    Json error = Json::object();
    if (failure.function.empty()) {
        error["text"] = jsonText(failure.message);
    } else {
        error["function"] = failure.function;
        error["status"] = failure.status;
        if (const char *name = statusName(failure.status)) error["name"] = name;
        error["text"] = statusText(failure.function, failure.status);
    }
    if (!failure.diagnosis.empty()) {
        error["diagnosis"] = Json::array();
        for (const std::string &line : failure.diagnosis) error["diagnosis"].push_back(jsonText(line));
    }
    return error;
}

// The report is merged after "command" and "ok", so a member of the same name in it would replace
// them.
void Printer::success(const std::string &command, const Report &report) const {
    if (json_) {
        Json object = Json::object();
        object["command"] = command;
        object["ok"] = true;
        mergeInto(object, report.json);
        emit(stdout, jsonLine(object) + "\n");
    } else {
        emit(stdout, report.text);
    }
}

// With --json both streams are written: the text to standard error, the object to standard output.
// "error" is set after the merge, so a member of that name in `partial` cannot hide it.
void Printer::failure(const std::string &command, const Failure &failure, const Json &partial) const {
    emit(stderr, prefix(command) + describe(failure) + "\n" + diagnosisText(failure.diagnosis));
    if (json_) {
        Json object = Json::object();
        object["command"] = command;
        object["ok"] = false;
        mergeInto(object, partial);
        object["error"] = errorObject(failure);
        emit(stdout, jsonLine(object) + "\n");
    }
}

// The command is empty when the error came before one was known; the hint then points to the
// general help and "command" is left out of the object.
void Printer::usage(const std::string &command, const std::string &message, const std::string &usageLine) const {
    std::string hint = command.empty() ? "kt5241 --help" : "kt5241 help " + command;
    emit(stderr, prefix(command) + message + "\nusage: " + usageLine + "\n(see '" + hint + "')\n");
    if (json_) {
        Json object = Json::object();
        if (!command.empty()) object["command"] = command;
        object["ok"] = false;
        object["error"] = {{"usage", usageLine}, {"text", jsonText(message)}};
        emit(stdout, jsonLine(object) + "\n");
    }
}

// Unlike failure(), the text line does not name the command; the JSON object does. Members of
// `error` follow "text", and one called "text" would replace it.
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
        emit(stdout, jsonLine(object) + "\n");
    }
}

}  // namespace kt5241::tool
