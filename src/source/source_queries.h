// The queries of the source operations: the answer goes into answerBuffer,
// and the number at its start is read or 236 recorded.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/driver_state.h"
#include "core/status.h"
#include "core/text_format.h"
#include "kt5241.h"

namespace kt5241 {

// Currents are answered in amperes and handed out in milliamperes.
constexpr double kAmperesTomA = 1000.0;

// Sends a constant query as it stands; 0 or the transport's code.
inline int query_answer(int instrumentID, const char *query) {
    return kt5241_receive_scpi(instrumentID, query, driver.answerBuffer);
}

// Sends a query from commandBuffer, where the driver's own messages are
// formatted; 0 or the transport's code.
inline int query_from_command_buffer(int instrumentID, const char *query) {
    const size_t length = std::strlen(query);  // the driver's constant queries fit
    std::memcpy(driver.commandBuffer, query, length + 1);
    return kt5241_receive_scpi(instrumentID, driver.commandBuffer, driver.answerBuffer);
}

inline bool read_integer_answer(int32_t &value) {
    if (scan_integer(driver.answerBuffer, value)) return true;
    fail(kt5241_ERR_NO_NUMBER);
    return false;
}

inline bool read_real_answer(double &value) {
    if (scan_real(driver.answerBuffer, value)) return true;
    fail(kt5241_ERR_NO_NUMBER);
    return false;
}

}  // namespace kt5241
