/*
 * Turns the driver's status codes into names and sentences. Two constant tables are expanded from
 * macro lists: one of codes, one of the order in which each function tests its arguments. Statuses
 * -1 to -7 are treated as argument tests before the code table is searched, and testedArgument
 * then supplies the argument's name. describe joins the pieces into one sentence for a Failure.
 */
#include "kt5241/client/status_text.h"

#include <kt5241.h>

#include "kt5241/client/failure.h"

namespace kt5241::client {

namespace {

struct Code {
    int value;
    const char *name;
    const char *text;
};

// #name turns the listed identifier into the text that statusName returns, so renaming a code in
// the list changes the output.
#define KT5241_CLIENT_CODE_(name, value, text) {value, #name, text},
constexpr Code kCodes[] = {kt5241_STATUS_CODES(KT5241_CLIENT_CODE_) kt5241_PORT_ERRORS(KT5241_CLIENT_CODE_)};
#undef KT5241_CLIENT_CODE_

struct TestOrder {
    const char *function;
    const char *arguments;  // comma-separated, in the order of testing
};
#define KT5241_CLIENT_ORDER_(function, arguments) {#function, arguments},
constexpr TestOrder kTestOrders[] = {kt5241_ARGUMENT_TESTS(KT5241_CLIENT_ORDER_)};
#undef KT5241_CLIENT_ORDER_

// Bounds both arrays below and isArgumentTest; all must grow together. The index is -status - 1,
// so -1 picks element 0 and -7 picks element 6.
constexpr int kArgumentTests = 7;
const char *const kOrdinals[kArgumentTests] = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh"};
const char *const kTestNames[kArgumentTests] = {"argument test 1", "argument test 2", "argument test 3",
                                                "argument test 4", "argument test 5", "argument test 6",
                                                "argument test 7"};

bool isArgumentTest(int status) { return status <= -1 && status >= -kArgumentTests; }

// The first matching row wins, so a status code hides a port error of the same value.
const Code *find(int status) {
    for (const Code &code : kCodes)
        if (code.value == status) return &code;
    return nullptr;
}

}  // namespace

// Looks only in the table, while statusName also names -1 to -7 when no row lists them.
bool isListedStatus(int status) { return find(status) != nullptr; }

// n counts from 1. For the order "a,b" and n = 2, the first round drops "a," and the second
// returns "b"; for n = 3 the rest is empty by then and nothing is returned.
std::optional<std::string> testedArgument(std::string_view function, int n) {
    if (n < 1 || n > kArgumentTests) return std::nullopt;
    for (const TestOrder &order : kTestOrders) {
        if (function != order.function) continue;
        std::string_view rest = order.arguments;
        for (int i = 1; !rest.empty(); ++i) {
            const std::size_t comma = rest.find(',');
            if (i == n) return std::string(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return std::nullopt;
}

// Null for a status that is neither an argument test nor listed; callers must check.
const char *statusName(int status) {
    if (isArgumentTest(status)) return kTestNames[-status - 1];
    const Code *code = find(status);
    return code ? code->name : nullptr;
}

std::string statusText(std::string_view function, int status) {
    if (isArgumentTest(status)) {
        const std::string text = std::string("the ") + kOrdinals[-status - 1] + " argument test failed: ";
        if (const auto argument = testedArgument(function, -status)) return text + *argument + " is out of range";
        return text + "an argument is out of range";
    }
    if (const Code *code = find(status)) return code->text;
    return status < 0 ? "an unlisted error of the serial port service" : "an unlisted status code";
}

// A failure without a function did not come from a driver call, so its status is left out and the
// message stands alone.
std::string describe(const Failure &failure) {
    if (failure.function.empty()) return failure.message;
    std::string text = failure.function + " returned " + std::to_string(failure.status);
    const char *name = statusName(failure.status);
    // For -1..-7 the text itself names the argument.
    if (name && !isArgumentTest(failure.status)) text += std::string(" (") + name + ")";
    text += ": " + statusText(failure.function, failure.status);
    if (!failure.message.empty()) text += "; " + failure.message;
    return text;
}

}  // namespace kt5241::client
