#include "gpib/gpib_connections.h"

#include <cstring>

#include "core/driver_state.h"
#include "core/status.h"
#include "gpib/gpib_registry.h"

namespace kt5241 {

namespace {

constexpr double kReadPauseSeconds = 0.05;

// Every NI-488.2 call goes through here: a call has failed when the ERR bit
// of its status word is set.  A missing library counts as a failed call.
template <typename Call, typename... Args>
bool ni_call(Call call, Args... args) {
    if (driver.platform.gpib == nullptr) return false;
    return (((*driver.platform.gpib).*call)(args...) & kGpibErr) == 0;
}

bool any_slot_holds_descriptor() {
    for (const GpibSlot &slot : driver.gpibSlots) {
        if (slot.gpibDevice > 0) return true;
    }
    return false;
}

// The descriptor of an instrument that is open at `id`, or 0.  A transfer
// goes only to a slot in use: a descriptor alone names no instrument.
int device_in_use(int id) {
    const GpibSlot *slot = gpib_slot(id);
    return slot != nullptr && slot->inUse && slot->gpibDevice > 0 ? slot->gpibDevice : 0;
}

int open_device(GpibSlot &slot) {
    // Sweep stale descriptors only when no slot holds one, so that a
    // descriptor kept by a slot is never closed behind its back.
    if (driver.openGpibCount <= 0 && !any_slot_holds_descriptor()) {
        registry_close_all(kInstrumentPrefix);
    }
    slot.gpibDevice = registry_open_device(kInstrumentPrefix);
    return slot.gpibDevice;
}

}  // namespace

int open_gpib_slot(int address) {
    int found = 0;
    for (int id = 1; id <= kGpibSlotCount && found == 0; ++id) {
        const GpibSlot &slot = *gpib_slot(id);
        if (slot.inUse && slot.gpibAddress == address) found = id;
    }
    for (int id = 1; id <= kGpibSlotCount && found == 0; ++id) {
        if (!gpib_slot(id)->inUse) found = id;
    }
    if (found == 0) {
        fail(kt5241_ERR_NO_SLOT);
        return -1;
    }
    GpibSlot &slot = *gpib_slot(found);
    if (slot.gpibDevice <= 0 && open_device(slot) <= 0) {
        fail(kt5241_ERR_NO_SLOT);
        return -1;
    }
    if (!ni_call(&GpibLibrary::ibpad, slot.gpibDevice, address)) {
        // A slot in use keeps its instrument.  A free one gives the new
        // descriptor back: it has no valid address, so nothing may reach
        // it, and a descriptor kept by a free slot is one the sweep and the
        // count would have to be taught about.
        if (!slot.inUse) {
            registry_close_device(slot.gpibDevice);
            slot = GpibSlot{};
        }
        fail(kt5241_ERR_ADDRESS);
        return -1;
    }
    slot.gpibAddress = address;
    slot.inUse = true;
    ++driver.openGpibCount;
    return found;
}

int close_gpib_slot(int id) {
    GpibSlot *slot = gpib_slot(id);
    if (slot == nullptr || slot->gpibDevice <= 0) {
        driver.driverStatus = kt5241_ERR_SLOT_FREE;
        return driver.driverStatus;
    }
    registry_close_device(slot->gpibDevice);
    // Only a release of an assignment lowers the count, so that it never
    // falls below the number of slots in use.
    if (slot->inUse) --driver.openGpibCount;
    *slot = GpibSlot{};
    return driver.driverStatus;
}

int check_gpib_slot(int id) {
    if (device_in_use(id) > 0) return 0;
    driver.driverStatus = kt5241_ERR_NOT_OPEN;
    return -1;
}

int gpib_write(int id, const char *bytes, int count) {
    const int device = device_in_use(id);
    const bool written = device > 0 && ni_call(&GpibLibrary::ibwrt, device,
                                               static_cast<const void *>(bytes),
                                               static_cast<size_t>(count));
    driver.driverStatus = written ? 0 : kt5241_ERR_WRITE;
    return driver.driverStatus;
}

// One read of at most `count` bytes into `buffer`: its status word, with
// the ERR bit set when no library is loaded.
int read_status(int device, char *buffer, int count) {
    if (driver.platform.gpib == nullptr) return kGpibErr;
    return driver.platform.gpib->ibrd(device, static_cast<void *>(buffer),
                                      static_cast<size_t>(count));
}

// The answer went on past the caller's buffer: the rest is read, up to the
// end the instrument marks, and dropped, so that the next query does not
// begin with it.  Bounded: a device that never marks an end is left to
// drop the rest itself at the next message.
void read_to_the_end(int device) {
    for (int read = 0; read < kt5241_GPIB_MAX_READS_ON; ++read) {
        const int status = read_status(device, driver.gpibReadOnBuffer, kGpibReadCount);
        if ((status & kGpibErr) != 0 || (status & kGpibEnd) != 0) return;
    }
}

int gpib_read(int id, char *buffer, int size) {
    const int device = device_in_use(id);
    if (device <= 0 || size < 2) {
        driver.driverStatus = kt5241_ERR_READ;
        return driver.driverStatus;
    }
    driver.platform.delay(kReadPauseSeconds);
    // Zeroed first: whatever the read delivers is followed by a zero, with
    // no need for the library's byte count.
    std::memset(buffer, 0, static_cast<size_t>(size));
    const int count = size - 1;
    const int status = read_status(device, buffer, count);
    if ((status & kGpibErr) != 0) {
        driver.driverStatus = kt5241_ERR_READ;
        return driver.driverStatus;
    }
    // A read that filled the buffer without seeing the answer's end (EOI,
    // or the line feed once the end-of-string mode is set) stopped at the
    // count: the answer is longer than the caller gets.
    if ((status & kGpibEnd) == 0 && buffer[count - 1] != '\0') {
        read_to_the_end(device);
        driver.driverStatus = kt5241_ERR_ANSWER_CUT;
        return driver.driverStatus;
    }
    driver.driverStatus = 0;
    return driver.driverStatus;
}

}  // namespace kt5241

using namespace kt5241;

extern "C" KT5241_API int KT5241_CALL kt5241_init_gpib(int address, int reset,
                                                       char *instrumentIDString,
                                                       int *instrumentID) {
    DriverLock lock;
    driver.driverStatus = 0;
    driver.interfaceMode = kt5241_GPIB;
    if (check_int_range(address, 0, 30, -1) != 0) return driver.driverStatus;
    if (check_int_range(reset, 0, 1, -2) != 0) return driver.driverStatus;
    if (instrumentIDString == nullptr || instrumentID == nullptr) {
        return fail(kt5241_ERR_NULL_POINTER);
    }

    const int slot = open_gpib_slot(address);
    if (slot < 0) return driver.driverStatus;
    const int device = gpib_slot(slot)->gpibDevice;

    if (reset == 1) {
        if (!ni_call(&GpibLibrary::ibclr, device)) {
            close_gpib_slot(slot);
            return fail(kt5241_ERR_DEVICE_CLEAR);
        }
        if (kt5241_send_scpi(slot, "*RST") != 0) {
            close_gpib_slot(slot);
            return driver.driverStatus;
        }
    }
    // A cut identification still opens the instrument.
    const int identified = kt5241_receive_scpi(slot, "*IDN?", instrumentIDString);
    if (identified != 0 && identified != kt5241_ERR_ANSWER_CUT) {
        close_gpib_slot(slot);
        return driver.driverStatus;
    }
    driver.driverStatus = 0;
    if (!ni_call(&GpibLibrary::ibeos, device, kGpibEosLineFeed)) {
        // The caller gets no instrumentID, so nothing may stay open.
        close_gpib_slot(slot);
        return fail(kt5241_ERR_EOS_MODE);
    }
    *instrumentID = slot;
    return 0;
}

extern "C" KT5241_API int KT5241_CALL kt5241_local_gpib(int instrumentID) {
    DriverLock lock;
    driver.driverStatus = 0;
    if (check_int_range(instrumentID, 1, kGpibSlotCount, -1) != 0) return driver.driverStatus;
    if (check_gpib_slot(instrumentID) != 0) return driver.driverStatus;
    if (!ni_call(&GpibLibrary::ibloc, device_in_use(instrumentID))) {
        return fail(kt5241_ERR_LOCAL);
    }
    return 0;
}
