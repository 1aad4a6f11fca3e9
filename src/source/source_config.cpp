// Voltage and current output configuration: range, limit and sense point,
// and their read-back into the same enumerations.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/driver_state.h"
#include "core/platform_services.h"
#include "core/status.h"
#include "kt5241.h"
#include "source/command_tables.h"
#include "source/source_queries.h"

namespace kt5241 {
namespace {

// The lower bound of every limit is the float 0.1f widened, as the
// instrument's interface has always had it: 0.1 itself lies below and is
// refused.
constexpr double kLimitLow = static_cast<double>(0.1f);
static_assert(kLimitLow == 0.10000000149011612, "limit bound must be the widened float 0.1f");

constexpr int kVoltageRange100V = 5;
constexpr double kCurrentLimitHighmA = 200.0;
constexpr double kCurrentLimitHigh100VmA = 20.0;  // the 100 V range allows less current

constexpr int kCurrentRange100mA = 3;
constexpr double kVoltageLimitHighV = 180.0;
constexpr double kVoltageLimitHigh100mAV = 20.0;  // the 100 mA range allows less voltage

// Each threshold lies between the full-scale values of two neighbouring
// ranges; they are floats widened to double, so an answer of exactly 0.02
// lies above the first and decodes to the 100 mV range.
constexpr double kVoltageRangeThresholds[] = {0.019999999552965164, 0.20000000298023224, 2.0,
                                              20.0};
constexpr double kCurrentRangeThresholds[] = {0.0020000000949949026, 0.019999999552965164};
static_assert(kVoltageRangeThresholds[0] == static_cast<double>(0.02f), "threshold 0.02f");
static_assert(kVoltageRangeThresholds[1] == static_cast<double>(0.2f), "threshold 0.2f");
static_assert(kCurrentRangeThresholds[0] == static_cast<double>(0.002f), "threshold 0.002f");
static_assert(kCurrentRangeThresholds[1] == static_cast<double>(0.02f), "threshold 0.02f");

// Range index 1.. of the first threshold that `number` does not exceed;
// above all thresholds the last index.  Automatic range (0) is never
// decoded from a number.
template <size_t N>
int decode_range(double number, const double (&thresholds)[N]) {
    int index = 1;
    for (const double threshold : thresholds) {
        if (number <= threshold) return index;
        ++index;
    }
    return index;
}

bool sends_ok(int instrumentID, const char *message) {
    return kt5241_send_scpi(instrumentID, message) == 0;
}

}  // namespace
}  // namespace kt5241

using namespace kt5241;

extern "C" KT5241_API int KT5241_CALL kt5241_set_volt_config(int instrumentID, int voltageRange,
                                                             double currentLimitmA,
                                                             int voltageSense) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kt5241_MAX_INSTR, -1) != 0) return driver.driverStatus;
    if (check_int_range(voltageRange, 0, kVoltageRangeCount - 1, -2) != 0) {
        return driver.driverStatus;
    }
    // The sense is tested before the limit: callers rely on -3 and -4.
    if (check_int_range(voltageSense, 0, kVoltageSenseCount - 1, -3) != 0) {
        return driver.driverStatus;
    }
    const bool range100V = voltageRange == kVoltageRange100V;
    const double high = range100V ? kCurrentLimitHigh100VmA : kCurrentLimitHighmA;
    if (check_real_range(currentLimitmA, kLimitLow, high, -4) != 0) return driver.driverStatus;

    if (!format_value_message(range100V ? "SOUR:CURR:PROT2 " : "SOUR:CURR:PROT1 ",
                              currentLimitmA, "MA")) {
        return driver.driverStatus;
    }
    if (!sends_ok(instrumentID, driver.commandBuffer)) return driver.driverStatus;
    if (!sends_ok(instrumentID, voltageRangeCommands[voltageRange])) return driver.driverStatus;
    kt5241_send_scpi(instrumentID, voltageSenseCommands[voltageSense]);
    return driver.driverStatus;
}

extern "C" KT5241_API int KT5241_CALL kt5241_set_curr_config(int instrumentID, int currentRange,
                                                             double voltageLimitV) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kt5241_MAX_INSTR, -1) != 0) return driver.driverStatus;
    if (check_int_range(currentRange, 0, kCurrentRangeCount - 1, -2) != 0) {
        return driver.driverStatus;
    }
    const bool range100mA = currentRange == kCurrentRange100mA;
    const double high = range100mA ? kVoltageLimitHigh100mAV : kVoltageLimitHighV;
    if (check_real_range(voltageLimitV, kLimitLow, high, -3) != 0) return driver.driverStatus;

    if (!format_value_message(range100mA ? "SOUR:VOLT:PROT2 " : "SOUR:VOLT:PROT1 ",
                              voltageLimitV, "V")) {
        return driver.driverStatus;
    }
    if (!sends_ok(instrumentID, driver.commandBuffer)) return driver.driverStatus;
    kt5241_send_scpi(instrumentID, currentRangeCommands[currentRange]);
    return driver.driverStatus;
}

// Each output is written as soon as its answer is decoded, so a caller sees
// how far the read-back got before a failure.
extern "C" KT5241_API int KT5241_CALL kt5241_get_volt_config(int instrumentID, int *voltageRange,
                                                             double *currentLimitmA,
                                                             int *voltageSense) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kt5241_MAX_INSTR, -1) != 0) return driver.driverStatus;
    if (voltageRange == nullptr || currentLimitmA == nullptr || voltageSense == nullptr) {
        return fail(kt5241_ERR_NULL_POINTER);
    }

    if (query_answer(instrumentID, "SOUR:VOLT:RANG:AUTO?") != 0) return driver.driverStatus;
    int32_t automatic = 0;
    if (!read_integer_answer(automatic)) return driver.driverStatus;
    int range = 0;
    if (automatic != 1) {
        if (query_answer(instrumentID, "SOUR:VOLT:RANG?") != 0) return driver.driverStatus;
        double fullScaleV = 0.0;
        if (!read_real_answer(fullScaleV)) return driver.driverStatus;
        range = decode_range(fullScaleV, kVoltageRangeThresholds);
    }
    *voltageRange = range;

    const char *limitQuery = range == kVoltageRange100V ? "SOUR:CURR:PROT2?" : "SOUR:CURR:PROT1?";
    if (query_from_command_buffer(instrumentID, limitQuery) != 0) return driver.driverStatus;
    double limitA = 0.0;
    if (!read_real_answer(limitA)) return driver.driverStatus;
    *currentLimitmA = limitA * kAmperesTomA;

    if (query_answer(instrumentID, "SOUR:VOLT:ALC:SOUR?") != 0) return driver.driverStatus;
    // Only the first three characters count: "INTERNAL" is internal too.
    if (std::strncmp(driver.answerBuffer, "INT", 3) == 0) {
        *voltageSense = 0;
    } else if (std::strncmp(driver.answerBuffer, "EXT", 3) == 0) {
        *voltageSense = 1;
    } else {
        *voltageSense = -1;
    }
    return driver.driverStatus;
}

extern "C" KT5241_API int KT5241_CALL kt5241_get_curr_config(int instrumentID, int *currentRange,
                                                             double *voltageLimitV) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kt5241_MAX_INSTR, -1) != 0) return driver.driverStatus;
    if (currentRange == nullptr || voltageLimitV == nullptr) {
        return fail(kt5241_ERR_NULL_POINTER);
    }

    if (query_answer(instrumentID, "SOUR:CURR:RANG:AUTO?") != 0) return driver.driverStatus;
    int32_t automatic = 0;
    if (!read_integer_answer(automatic)) return driver.driverStatus;
    int range = 0;
    if (automatic != 1) {
        if (query_answer(instrumentID, "SOUR:CURR:RANG?") != 0) return driver.driverStatus;
        double fullScaleA = 0.0;
        if (!read_real_answer(fullScaleA)) return driver.driverStatus;
        range = decode_range(fullScaleA, kCurrentRangeThresholds);
    }
    *currentRange = range;

    const char *limitQuery =
        range == kCurrentRange100mA ? "SOUR:VOLT:PROT2?" : "SOUR:VOLT:PROT1?";
    if (query_from_command_buffer(instrumentID, limitQuery) != 0) return driver.driverStatus;
    double limitV = 0.0;
    if (!read_real_answer(limitV)) return driver.driverStatus;
    *voltageLimitV = limitV;
    return driver.driverStatus;
}
