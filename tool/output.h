// What the tool prints: a readable text by default, one JSON object per
// command with --json.  Failures always go to standard error as text too.
//
// JSON values are the client's (nlohmann::ordered_json, kt5241/client/
// outcome_json.h), so that members come out in the order a command adds
// them and the tool and the panel say the same in the same words.
#pragma once

#include <kt5241/client/failure.h>
#include <kt5241/client/outcome_json.h>

#include <string>
#include <vector>

namespace kt5241::tool {

using client::Failure;
using client::Json;
using client::jsonNumber;
using client::jsonText;
using client::mergeInto;

// What one command has to say on success.
struct Report {
    Json json = Json::object();  // members after "command" and "ok"
    std::string text;            // lines for people, each ending in '\n'
    // Lines for people on standard error, apart from the outcome (earlier
    // errors found before a setting, an answer that may be cut).
    std::vector<std::string> notes;
};

class Printer {
public:
    explicit Printer(bool json) : json_(json) {}
    bool json() const { return json_; }

    void success(const std::string &command, const Report &report) const;
    // `partial` holds what the command learnt before the failure; `shown`,
    // what a person should still see of it (the start of a cut answer on
    // standard output, notes on standard error).
    void failure(const std::string &command, const Failure &failure, const Json &partial = Json::object(),
                 const Report &shown = Report{}) const;
    void usage(const std::string &command, const std::string &message, const std::string &usageLine) const;
    // A failure that no driver status names: the simulator cannot start, a
    // scan interrupted.  `error` adds members to the error object after "text".
    void problem(const std::string &command, const std::string &message, const Json &partial = Json::object(),
                 const Json &error = Json::object()) const;

private:
    void notes(const std::string &command, const std::vector<std::string> &lines) const;
    bool json_;
};

}  // namespace kt5241::tool
