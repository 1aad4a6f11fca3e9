/*
 * Turns a status code of the driver, and the name of the call that returned it, into an exception
 * that can explain itself. Both lookup tables are built at compile time from macro lists in the
 * driver's header, and the free statusText() searches them. Whoever throws a DriverError first
 * chains the setters onto it; linkFailed() and describe() then go by the status and by what those
 * setters recorded.
 */
#include "driver_error.h"

#define KT5241_NO_CONTROL_CHARACTER_NAMES
#include <kt5241.h>

#include <string_view>

namespace kt5241::tango_server {

namespace {

struct Code {
    int value;
    const char *text;
};

#define KT5241_TANGO_CODE_(name, value, text) {value, text},
constexpr Code kCodes[] = {kt5241_STATUS_CODES(KT5241_TANGO_CODE_) kt5241_PORT_ERRORS(KT5241_TANGO_CODE_)};
#undef KT5241_TANGO_CODE_

struct TestOrder {
    const char *call;
    const char *arguments;  // comma-separated, in the order of testing
};
#define KT5241_TANGO_ORDER_(function, arguments) {#function, arguments},
constexpr TestOrder kTestOrders[] = {kt5241_ARGUMENT_TESTS(KT5241_TANGO_ORDER_)};
#undef KT5241_TANGO_ORDER_

// Walks the list by position, counting from 1: for "a,b,c" and n = 2 the first pass cuts off "a,"
// and the second returns "b". The last name has no comma, so find() gives npos and substr() takes
// all that is left. The result is empty when the call has no entry or its list is shorter than n.
std::string testedArgument(const std::string &call, int n) {
    for (const TestOrder &order : kTestOrders) {
        if (call != order.call) continue;
        std::string_view rest = order.arguments;
        for (int i = 1; !rest.empty(); ++i) {
            const size_t comma = rest.find(',');
            if (i == n) return std::string(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return {};
}

}  // namespace

// What -1 to -7 mean depends on the call, so they are settled before the table, which knows only
// the number.
std::string statusText(const std::string &call, int status) {
    if (status <= -1 && status >= -7) {
        const std::string argument = testedArgument(call, -status);
        return "argument test " + std::to_string(-status) + " failed: " +
               (argument.empty() ? std::string("an argument") : argument) + " is out of range";
    }
    for (const Code &code : kCodes)
        if (code.value == status) return code.text;
    return status < 0 ? "an unlisted error of the serial port service" : "an unlisted status code";
}

// The base class is initialised first, so `call` is still whole when the what() text is built; it
// is moved from only afterwards.
DriverError::DriverError(std::string call, int status, std::string message)
    : std::runtime_error(call + " returned " + std::to_string(status)),
      call_(std::move(call)),
      status_(status),
      message_(std::move(message)) {}

DriverError &DriverError::foundByCheck(int eventStatus) {
    foundByCheck_ = true;
    instrumentAnswered_ = true;
    eventStatus_ = eventStatus;
    return *this;
}

DriverError &DriverError::withInstrumentErrors(std::vector<std::string> errors) {
    instrumentErrors_ = std::move(errors);
    return *this;
}

DriverError &DriverError::answeredAfterwards(int eventStatus) {
    instrumentAnswered_ = true;
    eventStatus_ = eventStatus;
    return *this;
}

bool DriverError::linkFailed() const {
    if (instrumentAnswered_) return false;
    switch (status_) {
        case kt5241_ERR_WRITE:
        case kt5241_ERR_READ:
        case kt5241_ERR_NOT_OPEN:
        case kt5241_ERR_RETRY_LIMIT:
        case kt5241_ERR_EOT:
            return true;
        default:
            return false;
    }
}

bool DriverError::limitReached() const {
    return status_ == kt5241_ERR_VOLTAGE || status_ == kt5241_ERR_CURRENT;
}

std::string DriverError::reason() const { return "KT5241_" + std::to_string(status_); }

std::string DriverError::statusText() const { return tango_server::statusText(call_, status_); }

std::string DriverError::describe() const {
    std::string call = call_;
    if (!message_.empty()) call += " \"" + message_ + "\"";
    std::string text;
    // A refusal with event status 16 reads: returned 0, but *ESR? then answered 16: KT5241_312,
    // then the code's text.
    if (foundByCheck_) {
        text = call + " returned 0, but *ESR? then answered " + std::to_string(eventStatus_) + ": " +
               reason() + " " + statusText();
    } else {
        text = call + " returned " + std::to_string(status_) + ": " + statusText();
        if (instrumentAnswered_) text += " (the instrument then answered *ESR? with " + std::to_string(eventStatus_) + ")";
    }
    for (size_t i = 0; i < instrumentErrors_.size(); ++i) {
        text += (i == 0 ? "; the instrument's errors: " : ", ") + instrumentErrors_[i];
    }
    return text;
}

}  // namespace kt5241::tango_server
