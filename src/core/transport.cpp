// Sending a SCPI message and reading its answer over the interface of the
// latest initialisation, and closing an instrument.
#include <cstring>

#include "core/driver_state.h"
#include "core/status.h"
#include "gpib/gpib_connections.h"
#include "serial/block_protocol.h"
#include "serial/serial_connections.h"

namespace kt5241 {
namespace {

// A byte to which the link of the latest initialisation gives a meaning: a
// line feed ends a message early on either link; on the serial line the
// block protocol's control bytes would end the frame and could start one
// for any instrument on the line.
bool reserved_byte(unsigned char byte) {
    if (byte == '\n') return true;
    if (driver.interfaceMode != kt5241_SERIAL) return false;
    return byte == STX || byte == ETX || byte == EOT || byte == ENQ || byte == ACK ||
           byte == NAK;
}

bool holds_reserved_byte(const char *message, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (reserved_byte(static_cast<unsigned char>(message[i]))) return true;
    }
    return false;
}

// Puts the message and one line feed into commandBuffer (in place when the
// message is commandBuffer itself) and returns the byte count on the wire.
// A message too long for commandBuffer is refused, never cut short, and so
// is one with a reserved byte, never sent in pieces.
int prepare_message(const char *message) {
    if (message == nullptr) return fail(kt5241_ERR_NULL_POINTER), -1;
    const size_t length = strnlen(message, kMaxCmd + 1);
    if (length > static_cast<size_t>(kMaxCmd)) return fail(kt5241_ERR_MESSAGE_TOO_LONG), -1;
    if (holds_reserved_byte(message, length)) return fail(kt5241_ERR_RESERVED_BYTE), -1;
    if (message != driver.commandBuffer) std::memmove(driver.commandBuffer, message, length);
    driver.commandBuffer[length] = '\n';
    driver.commandBuffer[length + 1] = '\0';
    return static_cast<int>(length + 1);
}

int send_prepared(int instrumentID, int count) {
    if (driver.interfaceMode == kt5241_SERIAL) {
        driver.driverStatus = serial_select(instrumentID, driver.commandBuffer);
        return driver.driverStatus;
    }
    return gpib_write(instrumentID, driver.commandBuffer, count);
}

}  // namespace
}  // namespace kt5241

using namespace kt5241;

extern "C" KT5241_API int KT5241_CALL kt5241_send_scpi(int instrumentID,
                                                       const char *sendSCPIMessage) {
    DriverLock lock;
    driver.driverStatus = 0;
    const int count = prepare_message(sendSCPIMessage);
    if (count < 0) return driver.driverStatus;
    return send_prepared(instrumentID, count);
}

extern "C" KT5241_API int KT5241_CALL kt5241_receive_scpi(int instrumentID,
                                                          const char *sendSCPIMessage,
                                                          char *instrumentAnswers) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (instrumentAnswers == nullptr) return fail(kt5241_ERR_NULL_POINTER);
    const int count = prepare_message(sendSCPIMessage);
    if (count < 0) return driver.driverStatus;
    if (send_prepared(instrumentID, count) != 0) return driver.driverStatus;
    if (driver.interfaceMode == kt5241_SERIAL) {
        driver.driverStatus = serial_poll(instrumentID, instrumentAnswers);
        return driver.driverStatus;
    }
    return gpib_read(instrumentID, instrumentAnswers, kMaxCmd);
}

extern "C" KT5241_API int KT5241_CALL kt5241_close(int instrumentID) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kt5241_MAX_INSTR, -1) != 0) return driver.driverStatus;
    if (driver.interfaceMode == kt5241_GPIB) {
        if (check_gpib_slot(instrumentID) != 0) return driver.driverStatus;
        return close_gpib_slot(instrumentID);
    }
    if (check_serial_slot(instrumentID) != 0) return driver.driverStatus;
    return close_serial_slot(instrumentID);
}
