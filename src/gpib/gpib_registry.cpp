/*
 * Keeps the open GPIB descriptors in a table of the driver state, where descriptor 0 marks a free
 * entry. Opening loads the controller library if needed, takes a descriptor from ibdev and records
 * it with its prefix; closing finds entries by descriptor or prefix and winds them down through
 * one helper. The registry_ functions hold RegistryLock throughout.
 */
#include "gpib/gpib_registry.h"

#include <cstring>

#include "core/driver_state.h"

namespace kt5241 {

// A failed load leaves the pointer null, so the next call tries again. Takes no lock itself.
const GpibLibrary *gpib_library() {
    if (driver.platform.gpib == nullptr && load_gpib_library(driver.loadedGpibLibrary)) {
        driver.platform.gpib = &driver.loadedGpibLibrary;
    }
    return driver.platform.gpib;
}

namespace {

void close_entry(const GpibLibrary &lib, GpibRegistryEntry &entry) {
    const int ud = entry.descriptor;
    lib.ibwait(ud, 0);  // refreshes the status; returns at once
    lib.ibstop(ud);
    lib.ibloc(ud);
    lib.ibonl(ud, 0);
    entry = GpibRegistryEntry{};
}

}  // namespace

int registry_open_device(const char *prefix) {
    RegistryLock lock;
    GpibRegistryEntry *free_entry = nullptr;
    for (GpibRegistryEntry &entry : driver.gpibRegistry) {
        if (entry.descriptor == 0) {
            free_entry = &entry;
            break;
        }
    }
    // Checked before ibdev, so a full registry never leaves an opened descriptor unrecorded.
    if (free_entry == nullptr) return 0;
    const GpibLibrary *lib = gpib_library();
    if (lib == nullptr) return 0;
    const int ud = lib->ibdev(0, 0, 0, kGpibTimeout10s, 1, 0);
    // 0 would read as a free entry, so it is reported as -1.
    if (ud <= 0) return ud < 0 ? ud : -1;
    free_entry->descriptor = ud;
    std::strncpy(free_entry->prefix, prefix, kGpibPrefixSize - 1);
    return ud;
}

void registry_close_device(int descriptor) {
    RegistryLock lock;
    // Read directly, since closing is no reason to load a library.
    const GpibLibrary *lib = driver.platform.gpib;
    if (lib == nullptr || descriptor <= 0) return;
    for (GpibRegistryEntry &entry : driver.gpibRegistry) {
        if (entry.descriptor == descriptor) {
            close_entry(*lib, entry);
            return;
        }
    }
}

void registry_close_all(const char *prefix) {
    RegistryLock lock;
    const GpibLibrary *lib = driver.platform.gpib;
    if (lib == nullptr) return;
    for (GpibRegistryEntry &entry : driver.gpibRegistry) {
        if (entry.descriptor > 0 && std::strncmp(entry.prefix, prefix, kGpibPrefixSize) == 0) {
            close_entry(*lib, entry);
        }
    }
}

int registry_count() {
    RegistryLock lock;
    int count = 0;
    for (const GpibRegistryEntry &entry : driver.gpibRegistry) count += entry.descriptor > 0;
    return count;
}

}  // namespace kt5241
