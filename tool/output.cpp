#include "output.h"

#include <cmath>
#include <cstdio>

#include "status_text.h"
#include "units.h"

namespace kt5241::tool {

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0, code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000, code = lead & 0x07;
    else return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

void emit(std::FILE *stream, const std::string &text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

std::string jsonString(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        if (c >= 0x80) {
            if (std::size_t length = utf8Length(bytes, i)) {
                out.append(bytes.substr(i, length));
                i += length - 1;
                continue;
            }
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
    }
    return out + "\"";
}

JsonObject &JsonObject::member(std::string_view key, const std::string &json) {
    if (!body_.empty()) body_ += ',';
    body_ += jsonString(key);
    body_ += ':';
    body_ += json;
    return *this;
}

JsonObject &JsonObject::str(std::string_view key, std::string_view value) { return member(key, jsonString(value)); }

JsonObject &JsonObject::num(std::string_view key, double value) {
    return member(key, std::isfinite(value) ? shortestDouble(value) : "null");
}

JsonObject &JsonObject::integer(std::string_view key, long long value) { return member(key, std::to_string(value)); }

JsonObject &JsonObject::boolean(std::string_view key, bool value) { return member(key, value ? "true" : "false"); }

JsonObject &JsonObject::object(std::string_view key, const JsonObject &value) { return member(key, value.text()); }

JsonObject &JsonObject::objects(std::string_view key, const std::vector<JsonObject> &values) {
    std::string json = "[";
    for (std::size_t i = 0; i < values.size(); ++i) json += (i ? "," : "") + values[i].text();
    return member(key, json + "]");
}

JsonObject &JsonObject::strings(std::string_view key, const std::vector<std::string> &values) {
    std::string json = "[";
    for (std::size_t i = 0; i < values.size(); ++i) json += (i ? "," : "") + jsonString(values[i]);
    return member(key, json + "]");
}

JsonObject &JsonObject::merge(const JsonObject &other) {
    if (other.body_.empty()) return *this;
    if (!body_.empty()) body_ += ',';
    body_ += other.body_;
    return *this;
}

std::string Printer::describe(const Failure &failure) {
    std::string text = failure.function + " returned " + std::to_string(failure.status);
    const char *name = statusName(failure.status);
    // For -1..-7 the text itself names the argument.
    if (name && (failure.status > 0 || failure.status < -7)) text += std::string(" (") + name + ")";
    return text + ": " + statusText(failure.function, failure.status);
}

JsonObject Printer::errorObject(const Failure &failure) {
    JsonObject error;
    error.str("function", failure.function).integer("status", failure.status);
    if (const char *name = statusName(failure.status)) error.str("name", name);
    error.str("text", statusText(failure.function, failure.status));
    return error;
}

void Printer::success(const std::string &command, const Report &report) const {
    if (json_) {
        JsonObject object;
        object.str("command", command).boolean("ok", true).merge(report.json);
        emit(stdout, object.text() + "\n");
    } else {
        emit(stdout, report.text);
    }
}

void Printer::failure(const std::string &command, const Failure &failure, const JsonObject &partial) const {
    emit(stderr, "kt5241: " + (command.empty() ? "" : command + ": ") + describe(failure) + "\n");
    if (json_) {
        JsonObject object;
        object.str("command", command).boolean("ok", false).merge(partial).object("error", errorObject(failure));
        emit(stdout, object.text() + "\n");
    }
}

void Printer::usage(const std::string &command, const std::string &message, const std::string &usageLine) const {
    std::string hint = command.empty() ? "kt5241 --help" : "kt5241 help " + command;
    emit(stderr, "kt5241: " + (command.empty() ? "" : command + ": ") + message + "\nusage: " + usageLine +
                     "\n(see '" + hint + "')\n");
    if (json_) {
        JsonObject object, error;
        error.str("usage", usageLine).str("text", message);
        if (!command.empty()) object.str("command", command);
        object.boolean("ok", false).object("error", error);
        emit(stdout, object.text() + "\n");
    }
}

void Printer::problem(const std::string &command, const std::string &message) const {
    emit(stderr, "kt5241: " + message + "\n");
    if (json_) {
        JsonObject object, error;
        error.str("text", message);
        if (!command.empty()) object.str("command", command);
        object.boolean("ok", false).object("error", error);
        emit(stdout, object.text() + "\n");
    }
}

}  // namespace kt5241::tool
