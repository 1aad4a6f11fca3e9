#include "serial/serial_connections.h"

#include "core/driver_state.h"
#include "core/status.h"

namespace kt5241 {

int open_serial_slot(int, int32_t, int, int) {
    fail(kt5241_ERR_NO_SLOT);
    return -1;
}

int close_serial_slot(int id) {
    SerialSlot *slot = serial_slot(id);
    if (slot == nullptr || slot->serialGroupAddress == -1 || slot->serialUserAddress == -1) {
        driver.driverStatus = kt5241_ERR_SLOT_FREE;
        return driver.driverStatus;
    }
    *slot = SerialSlot{};
    return driver.driverStatus;
}

int check_serial_slot(int id) {
    const SerialSlot *slot = serial_slot(id);
    if (slot != nullptr && !(slot->serialGroupAddress == -1 && slot->serialUserAddress == -1)) {
        return 0;
    }
    driver.driverStatus = kt5241_ERR_NOT_OPEN;
    return -1;
}

}  // namespace kt5241
