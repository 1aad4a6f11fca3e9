/*
 * Turns a driver status into a name and a sentence, from tables that the macro lists of kt5241.h
 * fill at compile time. Statuses -1 to -7 are handled before the tables: they number a failed
 * argument test, so their meaning depends on the function called. That is why statusText takes the
 * function's name and asks testedArgument, while statusName can give only the test's number.
 */
#include "status_text.h"

#include <kt5241.h>

#include <string_view>

namespace kt5241::tool {

namespace {

struct Code {
    int value;
    const char *name;
    const char *text;
};

#define KT5241_TOOL_CODE_(name, value, text) {value, #name, text},
// Each list entry expands with its own trailing comma, so the two lists join into one array.
constexpr Code kCodes[] = {kt5241_STATUS_CODES(KT5241_TOOL_CODE_) kt5241_PORT_ERRORS(KT5241_TOOL_CODE_)};
#undef KT5241_TOOL_CODE_

// Each function's range-tested arguments in the order it tests them, from
// the header's list: the n-th failing test returns -n.
struct TestOrder {
    const char *function;
    const char *arguments;  // comma-separated
};
#define KT5241_TOOL_ORDER_(function, arguments) {#function, arguments},
constexpr TestOrder kTestOrders[] = {kt5241_ARGUMENT_TESTS(KT5241_TOOL_ORDER_)};
#undef KT5241_TOOL_ORDER_

// The first match wins if a value stands in both lists.
const Code *find(int status) {
    for (const Code &code : kCodes)
        if (code.value == status) return &code;
    return nullptr;
}

// Indexed by -status - 1, so -1 takes "first". Its seven entries, kTests and the bounds of -7 and
// 7 below must change together.
const char *const kOrdinals[] = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh"};

}  // namespace

std::optional<std::string> testedArgument(const std::string &function, int n) {
    if (n < 1 || n > 7) return std::nullopt;
    for (const TestOrder &order : kTestOrders) {
        if (function != order.function) continue;
        std::string_view rest = order.arguments;
        // Cuts one name off the front per round: for "a,b,c" and n = 2, "a," is dropped and "b"
        // returned. A list shorter than n runs empty and gives nullopt.
        for (int i = 1; !rest.empty(); ++i) {
            const size_t comma = rest.find(',');
            if (i == n) return std::string(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return std::nullopt;
}

// Gives nullptr for an unlisted status, so callers must test the result.
const char *statusName(int status) {
    static const char *const kTests[] = {"argument test 1", "argument test 2", "argument test 3", "argument test 4",
                                         "argument test 5", "argument test 6", "argument test 7"};
    if (status <= -1 && status >= -7) return kTests[-status - 1];
    const Code *code = find(status);
    return code ? code->name : nullptr;
}

std::string statusText(const std::string &function, int status) {
    if (status <= -1 && status >= -7) {
        std::string text = std::string("the ") + kOrdinals[-status - 1] + " argument test failed: ";
        if (const auto argument = testedArgument(function, -status)) {
            return text + *argument + " is out of range";
        }
        return text + "an argument is out of range";
    }
    if (const Code *code = find(status)) return code->text;
    return status < 0 ? "an unlisted error of the serial port service" : "an unlisted status code";
}

}  // namespace kt5241::tool
