// The SCPI texts of the source operations, indexed directly by the
// enumerated arguments, and the one pattern of a message with a number.
#pragma once

namespace kt5241 {

constexpr int kVoltageRangeCount = 6;  // 0 auto, 10 mV, 100 mV, 1 V, 10 V, 100 V
constexpr int kVoltageSenseCount = 2;  // 0 internal, 1 external
constexpr int kCurrentRangeCount = 4;  // 0 auto, 1 mA, 10 mA, 100 mA
constexpr int kVoltageUnitCount = 3;   // 0 uV, 1 mV, 2 V
constexpr int kCurrentUnitCount = 2;   // 0 uA, 1 mA
constexpr int kKeyboardCount = 2;      // 0 unlocked, 1 locked

extern const char *const voltageRangeCommands[kVoltageRangeCount];
extern const char *const voltageSenseCommands[kVoltageSenseCount];
extern const char *const currentRangeCommands[kCurrentRangeCount];
extern const char *const voltageUnitSuffixes[kVoltageUnitCount];
extern const char *const currentUnitSuffixes[kCurrentUnitCount];
extern const char *const keyboardCommands[kKeyboardCount];

// Writes header, the fixed-point text of `value` and `unit` into
// commandBuffer.  A message longer than kt5241_MAX_CMD characters is not
// cut short: 235 is recorded and false returned, and nothing is to be sent.
bool format_value_message(const char *header, double value, const char *unit);

}  // namespace kt5241
