// What the tool prints: a readable text by default, one JSON object per
// command with --json.  Failures always go to standard error as text too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kt5241::tool {

// The JSON text of a string: quoted, with '"', '\\' and control characters
// escaped; bytes that are not valid UTF-8 are taken as Latin-1 (\u00XX).
std::string jsonString(std::string_view bytes);

// A JSON object built member by member, in order.
class JsonObject {
public:
    JsonObject &str(std::string_view key, std::string_view value);
    JsonObject &num(std::string_view key, double value);  // null when not finite
    JsonObject &integer(std::string_view key, long long value);
    JsonObject &boolean(std::string_view key, bool value);
    JsonObject &object(std::string_view key, const JsonObject &value);
    JsonObject &objects(std::string_view key, const std::vector<JsonObject> &values);
    JsonObject &strings(std::string_view key, const std::vector<std::string> &values);
    JsonObject &merge(const JsonObject &other);  // appends the other's members
    bool empty() const { return body_.empty(); }
    std::string text() const { return "{" + body_ + "}"; }

private:
    JsonObject &member(std::string_view key, const std::string &json);
    std::string body_;
};

// A failed driver call: the function and the status it returned.
struct Failure {
    std::string function;
    int status = 0;
};

// What one command has to say on success.
struct Report {
    JsonObject json;   // members after "command" and "ok"
    std::string text;  // lines for people, each ending in '\n'
};

class Printer {
public:
    explicit Printer(bool json) : json_(json) {}
    bool json() const { return json_; }

    void success(const std::string &command, const Report &report) const;
    // `partial` holds what the command learnt before the failure.
    void failure(const std::string &command, const Failure &failure, const JsonObject &partial = {}) const;
    void usage(const std::string &command, const std::string &message, const std::string &usageLine) const;
    void problem(const std::string &command, const std::string &message) const;

    // "kt5241_set_volt_value returned 312 (kt5241_ERR_EXECUTION): execution error: ..."
    static std::string describe(const Failure &failure);
    static JsonObject errorObject(const Failure &failure);

private:
    bool json_;
};

}  // namespace kt5241::tool
