// Output voltage and current: setting them, with the instrument's report on
// the execution, and reading them back.
#include "source/output_values.h"

#include <cfloat>
#include <cstdint>

#include "core/driver_state.h"
#include "core/platform_services.h"
#include "core/status.h"
#include "kt5241.h"
#include "source/command_tables.h"
#include "source/source_queries.h"

namespace kt5241 {

int check_execution_status(int instrumentID) {
    driver.driverStatus = 0;
    if (query_answer(instrumentID, "*ESR?") != 0) return driver.driverStatus;
    int32_t events = 0;
    // An unreadable status is reported as such rather than taken for "no
    // error": the value may not have been executed.
    if (!read_integer_answer(events)) return driver.driverStatus;
    if ((events & kt5241_DEVICE_DEPT_ERROR) == 0) return 0;
    if ((events & kt5241_EXECUTION_ERROR) != 0) return fail(kt5241_ERR_EXECUTION);

    if (query_answer(instrumentID, "STAT:QUES:COND?") != 0) return driver.driverStatus;
    int32_t condition = 0;
    if (!read_integer_answer(condition)) return driver.driverStatus;
    if ((condition & kt5241_VOLTAGE_ERROR) != 0) return fail(kt5241_ERR_VOLTAGE);
    if ((condition & kt5241_CURRENT_ERROR) != 0) return fail(kt5241_ERR_CURRENT);
    return 0;
}

namespace {

// Sends the value message already in commandBuffer and asks for the
// execution report where it is wanted.
int send_value(int instrumentID) {
    const int sent = kt5241_send_scpi(instrumentID, driver.commandBuffer);
    if (driver.interfaceMode == kt5241_SERIAL) {
        // An acknowledged select means the instrument took the text.  After
        // the repetition limit it did not: a clean status says nothing about
        // this value, only that no error stands, so the 300 stays.  An error
        // the check finds is news the caller needs more, and is reported.
        if (sent != kt5241_ERR_RETRY_LIMIT) return sent;
        const int checked = check_execution_status(instrumentID);
        if (checked == kt5241_ERR_VOLTAGE || checked == kt5241_ERR_CURRENT ||
            checked == kt5241_ERR_EXECUTION) {
            return checked;
        }
        return fail(kt5241_ERR_RETRY_LIMIT);
    }
    if (sent != 0) return sent;
    return check_execution_status(instrumentID);
}

// A value is sent as the caller gives it, but NaN and the infinities have no
// fixed-point text: their message would be a command error that the status
// check does not look at, so the call would report success for a setting
// that never happened.  They are refused as the third tested argument.
int check_finite_value(double value) { return check_real_range(value, -DBL_MAX, DBL_MAX, -3); }

// The steps both set functions share once their unit is tested.
void set_value(int instrumentID, double value, const char *header, const char *unit) {
    if (check_finite_value(value) != 0) return;
    // The value is the instrument's to judge; it reports a refusal in the check.
    if (!format_value_message(header, value, unit)) return;
    send_value(instrumentID);
}

// The steps both read functions share: the query, then the number, scaled
// into the output only when one was read.
void read_value(int instrumentID, const char *query, double scale, double *output) {
    if (query_from_command_buffer(instrumentID, query) != 0) return;
    double number = 0.0;
    if (read_real_answer(number)) *output = number * scale;
}

}  // namespace
}  // namespace kt5241

using namespace kt5241;

extern "C" KT5241_API int KT5241_CALL kt5241_set_volt_value(int instrumentID, double voltageValue,
                                                            int voltageUnit) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kt5241_MAX_INSTR, -1) != 0) return driver.driverStatus;
    if (check_int_range(voltageUnit, 0, kVoltageUnitCount - 1, -2) != 0) {
        return driver.driverStatus;
    }
    set_value(instrumentID, voltageValue, "SOUR:VOLT ", voltageUnitSuffixes[voltageUnit]);
    return driver.driverStatus;
}

extern "C" KT5241_API int KT5241_CALL kt5241_set_curr_value(int instrumentID, double currentValue,
                                                            int currentUnit) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kt5241_MAX_INSTR, -1) != 0) return driver.driverStatus;
    if (check_int_range(currentUnit, 0, kCurrentUnitCount - 1, -2) != 0) {
        return driver.driverStatus;
    }
    set_value(instrumentID, currentValue, "SOUR:CURR ", currentUnitSuffixes[currentUnit]);
    return driver.driverStatus;
}

extern "C" KT5241_API int KT5241_CALL kt5241_get_volt_value(int instrumentID,
                                                            double *voltageValueV) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kt5241_MAX_INSTR, -1) != 0) return driver.driverStatus;
    if (voltageValueV == nullptr) return fail(kt5241_ERR_NULL_POINTER);
    read_value(instrumentID, "SOUR:VOLT?", 1.0, voltageValueV);  // answered in volts
    return driver.driverStatus;
}

extern "C" KT5241_API int KT5241_CALL kt5241_get_curr_value(int instrumentID,
                                                            double *currentValuemA) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kt5241_MAX_INSTR, -1) != 0) return driver.driverStatus;
    if (currentValuemA == nullptr) return fail(kt5241_ERR_NULL_POINTER);
    read_value(instrumentID, "SOUR:CURR?", kAmperesTomA, currentValuemA);
    return driver.driverStatus;
}
