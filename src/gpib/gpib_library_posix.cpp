/*
 * Binds the driver at run time to a GPIB controller library: one shared object is opened, ten
 * NI-488.2 calls are looked up in it by name, and the table is handed over only when complete.
 */
#include <dlfcn.h>

#include <cstdlib>

#include "gpib/gpib_library.h"

namespace kt5241 {

namespace {
constexpr const char *kDefaultLibrary = "libgpib.so.0";

template <typename Fn>
bool resolve(void *handle, const char *name, Fn &out) {
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) return false;
    out = reinterpret_cast<Fn>(symbol);
    return true;
}
}  // namespace

bool load_gpib_library(GpibLibrary &library) {
    const char *path = std::getenv("KT5241_GPIB_LIBRARY");
    // A variable set to empty text counts as not set. A named file that fails has no fallback to
    // the default.
    if (path == nullptr || *path == '\0') path = kDefaultLibrary;
    // RTLD_NOW makes a library with unresolvable functions fail here, not at its first GPIB call.
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    GpibLibrary loaded{};
    const bool complete =
        resolve(handle, "ibdev", loaded.ibdev) && resolve(handle, "ibpad", loaded.ibpad) &&
        resolve(handle, "ibclr", loaded.ibclr) && resolve(handle, "ibwrt", loaded.ibwrt) &&
        resolve(handle, "ibrd", loaded.ibrd) && resolve(handle, "ibeos", loaded.ibeos) &&
        resolve(handle, "ibloc", loaded.ibloc) && resolve(handle, "ibonl", loaded.ibonl) &&
        resolve(handle, "ibstop", loaded.ibstop) && resolve(handle, "ibwait", loaded.ibwait);
    if (!complete) {
        dlclose(handle);
        return false;
    }
    // The library stays loaded for the life of the driver.
    library = loaded;
    return true;
}

}  // namespace kt5241
