// What the tool prints: a readable text by default, one JSON object per
// command with --json.  Failures always go to standard error as text too.
//
// JSON values are nlohmann::ordered_json, so that members come out in the
// order a command adds them.  Texts that come from the instrument go in
// through jsonText(), numbers through jsonNumber().
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kt5241::tool {

using Json = nlohmann::ordered_json;

// A JSON string of any bytes: UTF-8 sequences stay as they are; a byte that
// is not part of one is read as Latin-1.
Json jsonText(std::string_view bytes);
// A JSON number: whole values as integers (50, not 50.0), null when not
// finite.
Json jsonNumber(double value);
// One line of JSON text, without the line end.
std::string jsonLine(const Json &value);
// Adds the members of `from` (an object, or null) to `to`, in order.
void mergeInto(Json &to, const Json &from);

// A failed driver call: the function and the status it returned, and what
// the tool found out about its cause (lines for people, without line ends).
// A failure that no driver call returned (the instrument refused a setting
// the driver delivered) has no function and says what happened in `message`.
struct Failure {
    Failure() = default;
    Failure(std::string function_, int status_) : function(std::move(function_)), status(status_) {}
    static Failure withMessage(std::string text) {
        Failure failure;
        failure.message = std::move(text);
        return failure;
    }

    std::string function;
    int status = 0;
    std::string message;
    std::vector<std::string> diagnosis;
};

// What one command has to say on success.
struct Report {
    Json json = Json::object();  // members after "command" and "ok"
    std::string text;            // lines for people, each ending in '\n'
};

class Printer {
public:
    explicit Printer(bool json) : json_(json) {}
    bool json() const { return json_; }

    void success(const std::string &command, const Report &report) const;
    // `partial` holds what the command learnt before the failure.
    void failure(const std::string &command, const Failure &failure, const Json &partial = Json::object()) const;
    void usage(const std::string &command, const std::string &message, const std::string &usageLine) const;
    // A failure that no driver status names: the instrument refused a
    // setting, the simulator cannot start.  `error` adds members to the
    // error object after "text".
    void problem(const std::string &command, const std::string &message, const Json &partial = Json::object(),
                 const Json &error = Json::object()) const;

    // "kt5241_set_volt_value returned 312 (kt5241_ERR_EXECUTION): execution error: ..."
    static std::string describe(const Failure &failure);
    static Json errorObject(const Failure &failure);

private:
    bool json_;
};

}  // namespace kt5241::tool
