// The instrument's error queue and front panel lock.
#include "core/driver_state.h"
#include "core/platform_services.h"
#include "core/status.h"
#include "kt5241.h"
#include "source/command_tables.h"

using namespace kt5241;

extern "C" KT5241_API int KT5241_CALL kt5241_system_error(int instrumentID, char *systemError) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kt5241_MAX_INSTR, -1) != 0) return driver.driverStatus;
    if (systemError == nullptr) return fail(kt5241_ERR_NULL_POINTER);
    // Straight into the caller's buffer, unparsed: the text is the caller's
    // to read, and answerBuffer keeps what it held.
    kt5241_receive_scpi(instrumentID, "SYST:ERR?", systemError);
    return driver.driverStatus;
}

extern "C" KT5241_API int KT5241_CALL kt5241_system_keyboard(int instrumentID, int keyboard) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kt5241_MAX_INSTR, -1) != 0) return driver.driverStatus;
    if (check_int_range(keyboard, 0, kKeyboardCount - 1, -2) != 0) return driver.driverStatus;
    kt5241_send_scpi(instrumentID, keyboardCommands[keyboard]);
    return driver.driverStatus;
}
