#include "status_text.h"

#include <kt5241.h>

#include <cstddef>
#include <iterator>

namespace kt5241::tool {

namespace {

struct Code {
    int value;
    const char *name;
    const char *text;
};

#define KT5241_TOOL_CODE_(name, value, text) {value, #name, text},
constexpr Code kCodes[] = {kt5241_STATUS_CODES(KT5241_TOOL_CODE_) kt5241_PORT_ERRORS(KT5241_TOOL_CODE_)};
#undef KT5241_TOOL_CODE_

// Each function's range-tested arguments in the order it tests them: the
// n-th failing test returns -n.
struct TestOrder {
    const char *function;
    const char *arguments[7];
};
constexpr TestOrder kTestOrders[] = {
    {"kt5241_init_gpib", {"address", "reset"}},
    {"kt5241_init_serial",
     {"COMPort", "baudRate", "timeout_seconds", "blockCheck", "groupAddress", "userAddress", "reset"}},
    {"kt5241_local_gpib", {"instrumentID"}},
    {"kt5241_set_volt_config", {"instrumentID", "voltageRange", "voltageSense", "currentLimitmA"}},
    {"kt5241_get_volt_config", {"instrumentID"}},
    {"kt5241_set_curr_config", {"instrumentID", "currentRange", "voltageLimitV"}},
    {"kt5241_get_curr_config", {"instrumentID"}},
    {"kt5241_set_volt_value", {"instrumentID", "voltageUnit"}},
    {"kt5241_get_volt_value", {"instrumentID"}},
    {"kt5241_set_curr_value", {"instrumentID", "currentUnit"}},
    {"kt5241_get_curr_value", {"instrumentID"}},
    {"kt5241_system_error", {"instrumentID"}},
    {"kt5241_system_keyboard", {"instrumentID", "keyboard"}},
    {"kt5241_close", {"instrumentID"}},
    // kt5241_send_scpi and kt5241_receive_scpi test no range.
};

const Code *find(int status) {
    for (const Code &code : kCodes)
        if (code.value == status) return &code;
    return nullptr;
}

const char *const kOrdinals[] = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh"};

}  // namespace

const char *testedArgument(const std::string &function, int n) {
    if (n < 1 || n > 7) return nullptr;
    for (const TestOrder &order : kTestOrders)
        if (function == order.function) return order.arguments[n - 1];
    return nullptr;
}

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
        const char *argument = testedArgument(function, -status);
        if (argument) return text + argument + " is out of range";
        return text + "an argument is out of range";
    }
    if (const Code *code = find(status)) return code->text;
    return status < 0 ? "an unlisted error of the serial port service" : "an unlisted status code";
}

}  // namespace kt5241::tool
