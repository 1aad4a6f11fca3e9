/*
 * Supplies fixed SCPI texts looked up by argument value, and builds messages with a number in the
 * shared driver.commandBuffer, from which send_value sends them.
 */
#include "source/command_tables.h"

#include "core/driver_state.h"
#include "core/status.h"
#include "core/text_format.h"

namespace kt5241 {

// The order carries the meaning: index 2 is 100MV. An entry left out would still compile and leave
// a null pointer at the end.
const char *const voltageRangeCommands[kVoltageRangeCount] = {
    "SOUR:VOLT:RANG:AUTO ON", "SOUR:VOLT:RANG 10MV", "SOUR:VOLT:RANG 100MV",
    "SOUR:VOLT:RANG 1V",      "SOUR:VOLT:RANG 10V",  "SOUR:VOLT:RANG 100V",
};

const char *const voltageSenseCommands[kVoltageSenseCount] = {
    "SOUR:VOLT:ALC:SOUR INT",
    "SOUR:VOLT:ALC:SOUR EXT",
};

const char *const currentRangeCommands[kCurrentRangeCount] = {
    "SOUR:CURR:RANG:AUTO ON",
    "SOUR:CURR:RANG 1MA",
    "SOUR:CURR:RANG 10MA",
    "SOUR:CURR:RANG 100MA",
};

const char *const voltageUnitSuffixes[kVoltageUnitCount] = {"UV", "MV", "V"};

const char *const currentUnitSuffixes[kCurrentUnitCount] = {"UA", "MA"};

const char *const keyboardCommands[kKeyboardCount] = {"SYST:KLOC OFF", "SYST:KLOC ON"};

bool format_value_message(const char *header, double value, const char *unit) {
    // Room for kMaxCmd characters and the zero; the transport adds the line
    // feed behind them.
    TextBuilder message(driver.commandBuffer, kMaxCmd + 1);
    // The header brings its own trailing space, as "SOUR:VOLT " does; the unit follows the number
    // directly.
    message.text(header).fixed_point(value).text(unit);
    if (!message.overflowed()) return true;
    // Emptied so that no partial message stays in the shared buffer.
    driver.commandBuffer[0] = '\0';
    fail(kt5241_ERR_MESSAGE_TOO_LONG);
    return false;
}

}  // namespace kt5241
