// The registry of GPIB device descriptors, kept per instrument prefix, on
// top of the NI-488.2 calls.  Guarded by a lock of its own.
#pragma once

#include "gpib/gpib_library.h"

namespace kt5241 {

// The prefix under which the driver records every descriptor it opens.
constexpr const char *kInstrumentPrefix = "kt5241";

// The controller library, loaded on first use; null when it cannot be.
const GpibLibrary *gpib_library();

// Opens a descriptor for a device on board 0 (no valid primary address yet,
// time-out T10s, EOI with the last byte, no end-of-string byte) and records
// it under `prefix`.  The descriptor, or 0 or less on failure (library
// missing, ibdev failed, registry full).
int registry_open_device(const char *prefix);

// Stops any transfer, sends go-to-local, takes the device offline and
// forgets the descriptor.  Descriptors the registry does not hold are left
// alone.
void registry_close_device(int descriptor);

// registry_close_device for every descriptor recorded under exactly `prefix`.
void registry_close_all(const char *prefix);

// Number of descriptors recorded (all prefixes).
int registry_count();

}  // namespace kt5241
