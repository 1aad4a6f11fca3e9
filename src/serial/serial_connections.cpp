/*
 * Keeps the table that ties a serial instrument, known by its group and user address, to a COM
 * port, and opens and closes those ports. Several slots may name the same port, so a port is
 * closed only when the last slot in use that names it is gone. Initialisation checks its
 * arguments, assigns a slot, sets the time-out and protocol settings, then sends the optional
 * reset and the identification query. Slot table, driverStatus and protocol settings are shared
 * driver state, and the entry point holds the driver lock while it works on them.
 */
#include "serial/serial_connections.h"

#include "core/driver_state.h"
#include "core/platform_services.h"
#include "core/status.h"

namespace kt5241 {

namespace {

// Counts repeats, not frames: with 5, a select frame answered by nothing but NAKs goes out six
// times before the exchange ends with 300.
constexpr int kRetryLimit = 5;
constexpr int kQueueSize = 512;
constexpr int kNoParity = 0;
constexpr int kDataBits = 8;
constexpr int kStopBits = 1;

// Closes COM port `port` once no slot in use names it: the line is this
// process's only while one of its instruments needs it.
void give_up_port_if_unused(int port) {
    if (port < 1) return;
    // Callers clear or reassign their own slot first; otherwise the scan would still find it and
    // the port would stay open.
    for (int id = 1; id <= kSerialSlotCount; ++id) {
        const SerialSlot *slot = serial_slot_in_use(id);
        if (slot != nullptr && slot->serialPort == port) return;
    }
    driver.platform.serialPort->close_com(port);
}

}  // namespace

const SerialSlot *serial_slot_in_use(int id) {
    const SerialSlot *slot = serial_slot(id);
    // An address of -1 in either field marks a free slot; 0 is a valid address.
    if (slot == nullptr || slot->serialGroupAddress == -1 || slot->serialUserAddress == -1) {
        return nullptr;
    }
    return slot;
}

int open_serial_slot(int comPort, int32_t baudRate, int groupAddress, int userAddress) {
    int found = 0;
    // The address pair alone identifies the instrument, whatever its port: a pair held by slot 2
    // on COM1 and opened again on COM2 gets slot 2 again and moves to COM2.
    for (int id = 1; id <= kSerialSlotCount && found == 0; ++id) {
        const SerialSlot &slot = *serial_slot(id);
        if (slot.serialGroupAddress == groupAddress && slot.serialUserAddress == userAddress) {
            found = id;
        }
    }
    // Runs only when the pair is new, and takes the lowest free slot.
    for (int id = 1; id <= kSerialSlotCount && found == 0; ++id) {
        if (serial_slot_in_use(id) == nullptr) found = id;
    }
    if (found == 0) {
        fail(kt5241_ERR_NO_SLOT);
        return -1;
    }

    // Also for a port opened before: the open applies the new baud rate.
    const SerialPortService &service = *driver.platform.serialPort;
    service.open_com_config(comPort, "", baudRate, kNoParity, kDataBits, kStopBits, kQueueSize,
                            kQueueSize);
    const int error = service.get_rs232_err();
    SerialSlot &slot = *serial_slot(found);
    // Kept before the slot is overwritten, as it is needed to give up the old line afterwards.
    const int formerPort = slot.serialPort;
    if (error != 0) {
        // The instrument that held the slot is no longer open either.
        slot = SerialSlot{};
        give_up_port_if_unused(formerPort);
        fail(error);
        return -1;
    }
    slot.serialPort = comPort;
    slot.serialGroupAddress = groupAddress;
    slot.serialUserAddress = userAddress;
    if (formerPort != comPort) give_up_port_if_unused(formerPort);
    return found;
}

// A successful close leaves driverStatus as it was, so initialisation can close the slot after a
// failure and still return the error recorded before.
int close_serial_slot(int id) {
    if (serial_slot_in_use(id) == nullptr) {
        driver.driverStatus = kt5241_ERR_SLOT_FREE;
        return driver.driverStatus;
    }
    // The port stays open while other slots name it.
    const int port = serial_slot(id)->serialPort;
    *serial_slot(id) = SerialSlot{};
    give_up_port_if_unused(port);
    return driver.driverStatus;
}

int check_serial_slot(int id) {
    if (serial_slot_in_use(id) != nullptr) return 0;
    driver.driverStatus = kt5241_ERR_NOT_OPEN;
    return -1;
}

}  // namespace kt5241

using namespace kt5241;

extern "C" KT5241_API int KT5241_CALL kt5241_init_serial(int COMPort, int baudRate,
                                                         double timeout_seconds, int blockCheck,
                                                         int groupAddress, int userAddress,
                                                         char *instrumentIDString, int reset,
                                                         int *instrumentID) {
    DriverLock lock;
    driver.driverStatus = 0;
    driver.interfaceMode = kt5241_SERIAL;
    if (check_int_range(COMPort, 1, 4, -1) != 0) return driver.driverStatus;
    if (check_int_range(baudRate, 1200, 19200, -2) != 0) return driver.driverStatus;
    if (check_real_range(timeout_seconds, 0.0, 72000.0, -3) != 0) return driver.driverStatus;
    if (check_int_range(blockCheck, 0, 1, -4) != 0) return driver.driverStatus;
    if (check_int_range(groupAddress, 0, 15, -5) != 0) return driver.driverStatus;
    if (check_int_range(userAddress, 0, 15, -6) != 0) return driver.driverStatus;
    if (check_int_range(reset, 0, 1, -7) != 0) return driver.driverStatus;
    if (instrumentIDString == nullptr || instrumentID == nullptr) {
        return fail(kt5241_ERR_NULL_POINTER);
    }

    const int slot = open_serial_slot(COMPort, baudRate, groupAddress, userAddress);
    if (slot < 0) return driver.driverStatus;

    const SerialPortService &service = *driver.platform.serialPort;
    service.set_com_time(COMPort, timeout_seconds);
    const int error = service.get_rs232_err();
    // The slot stays assigned: the same pair of addresses finds it again.
    if (error != 0) return fail(error);

    // Set before the first message because the block protocol reads both; they belong to the
    // driver, not to the slot.
    driver.retryLimit = kRetryLimit;
    driver.blockCheckOn = blockCheck;
    if (reset == 1 && kt5241_send_scpi(slot, "*RST") != 0) {
        close_serial_slot(slot);
        return driver.driverStatus;
    }
    // A cut identification still opens the instrument.
    const int identified = kt5241_receive_scpi(slot, "*IDN?", instrumentIDString);
    if (identified != 0 && identified != kt5241_ERR_ANSWER_CUT) {
        close_serial_slot(slot);
        return driver.driverStatus;
    }
    // Clears the 239 that a cut identification may have left.
    driver.driverStatus = 0;
    *instrumentID = slot;
    return 0;
}
