// All of the driver's state, in one place.  It is driver-wide, not per
// instrument: the latest initialisation decides the interface of every open
// instrument, and the text buffers and protocol settings are shared.
#pragma once

#include <cstdint>

#include "kt5241.h"
#include "core/platform_services.h"
#include "gpib/gpib_library.h"
#include "serial/serial_port.h"

namespace kt5241 {

constexpr int kMaxCmd = kt5241_MAX_CMD;
constexpr int kGpibSlotCount = kt5241_MAX_INSTR;  // instrumentIDs 1 to 10
constexpr int kSerialSlotCount = 9;               // instrumentIDs 1 to 9
// A message of kMaxCmd characters, its line feed and a terminating zero.
constexpr int kCommandBufferSize = kMaxCmd + 2;
// Caller buffers hold kMaxCmd bytes; GPIB reads leave room for the zero.
constexpr int kGpibReadCount = kMaxCmd - 1;

constexpr int kGpibRegistrySize = 128;
constexpr int kGpibPrefixSize = 16;

// Serial protocol buffers: the longest select frame is 10 framing bytes and
// a text of kMaxCmd + 1 bytes; an answer text is at most 99 bytes.
constexpr int kAnswerTextMax = 99;
constexpr int kFrameBufferSize = 10 + kMaxCmd + 1 + 1;
constexpr int kBlockTextBufferSize = kMaxCmd + 1 + 1 + 1;
constexpr int kReceiveBufferSize = kAnswerTextMax + 1 + 1;
// COM1 to COM4.
constexpr int kComPortCount = 4;

struct GpibSlot {
    int32_t gpibAddress = 0;
    int32_t gpibDevice = 0;  // descriptor; 0 or less: none
    // Assigned to gpibAddress.  Kept apart from the address so that an
    // instrument at address 0 is not mistaken for a free slot.
    bool inUse = false;
};

struct SerialSlot {
    int32_t serialPort = 0;
    int32_t serialGroupAddress = -1;
    int32_t serialUserAddress = -1;
};

// The registry of GPIB device descriptors, kept per instrument prefix.
struct GpibRegistryEntry {
    int descriptor = 0;  // 0: entry unused
    char prefix[kGpibPrefixSize] = {};
};

// The layers below the driver; tests replace them with scripted fakes.
struct Platform {
    const GpibLibrary *gpib = nullptr;  // null until loaded on first use
    const SerialPortService *serialPort = &kSystemSerialPort;
    void (*delay)(double seconds) = &platform_delay;
};

struct DriverState {
    // Status of the exported call in progress.
    int32_t driverStatus = 0;
    int32_t interfaceMode = kt5241_GPIB;

    char commandBuffer[kCommandBufferSize] = {};
    char answerBuffer[kCommandBufferSize] = {};

    // GPIB link.
    GpibSlot gpibSlots[kGpibSlotCount] = {};
    int32_t openGpibCount = 0;
    GpibRegistryEntry gpibRegistry[kGpibRegistrySize] = {};
    GpibLibrary loadedGpibLibrary = {};
    // The rest of an answer longer than a caller's buffer, read to reach its
    // end and dropped.
    char gpibReadOnBuffer[kMaxCmd] = {};

    // Serial link.
    SerialSlot serialSlots[kSerialSlotCount] = {};
    int retryLimit = 0;
    int retryCount = 0;
    int blockCheckOn = 0;
    char frameBuffer[kFrameBufferSize] = {};
    char blockTextBuffer[kBlockTextBufferSize] = {};
    char receiveBuffer[kReceiveBufferSize] = {};
    // The text of an answer block beyond its first kAnswerTextMax bytes,
    // read only to find the block's end and its check, then dropped.
    char blockTailBuffer[kAnswerTextMax] = {};
    // Per COM port: until when (the port service's clock) bytes of an
    // exchange that did not end cleanly may still arrive; 0 when the line
    // is in step.  The next exchange reads and drops them first.
    uint64_t serialLineHeldUntil[kComPortCount] = {};

    Platform platform = {};
};

extern DriverState driver;

// Slot of a table by instrumentID, or null outside the table.
inline GpibSlot *gpib_slot(int instrumentID) {
    if (instrumentID < 1 || instrumentID > kGpibSlotCount) return nullptr;
    return &driver.gpibSlots[instrumentID - 1];
}
inline SerialSlot *serial_slot(int instrumentID) {
    if (instrumentID < 1 || instrumentID > kSerialSlotCount) return nullptr;
    return &driver.serialSlots[instrumentID - 1];
}

// Brings the whole state back to what it is when the library is loaded
// (for tests); the platform layers are kept.
void reset_driver_state();

}  // namespace kt5241
