// A failed step: the driver call and the status it returned, or, when no
// call failed (an answer that is not what its query asks for, a value no
// unit carries), what went wrong in words; and what the client found out
// about its cause, in lines for people.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kt5241::client {

struct Failure {
    Failure() = default;
    Failure(std::string function_, int status_) : function(std::move(function_)), status(status_) {}
    static Failure withMessage(std::string text) {
        Failure failure;
        failure.message = std::move(text);
        return failure;
    }

    // Whether anything failed at all.
    bool failed() const { return status != 0 || !message.empty(); }
    // A driver call returned `status`.
    bool byCall() const { return !function.empty() && status != 0; }

    std::string function;  // "kt5241_set_volt_value"; empty when no call failed
    int status = 0;
    std::string message;                 // when no call failed: why
    std::vector<std::string> diagnosis;  // what the client found out
};

// "kt5241_set_volt_value returned 312 (kt5241_ERR_EXECUTION): execution
// error: the instrument refused the value", or the message.
std::string describe(const Failure &failure);

}  // namespace kt5241::client
