#include <windows.h>

#include "gpib/gpib_library.h"

namespace kt5241 {

namespace {
// NI-488.2 installs its controller library as ni4882.dll for 64-bit programs
// and gpib-32.dll for 32-bit ones; each name is tried after the other in
// case a system provides only one of them.
constexpr bool kIs64Bit = sizeof(void *) == 8;
constexpr const char *kLibraries64[] = {"ni4882.dll", "gpib-32.dll"};
constexpr const char *kLibraries32[] = {"gpib-32.dll", "ni4882.dll"};
constexpr const char *const (&kDefaultLibraries)[2] = kIs64Bit ? kLibraries64 : kLibraries32;

template <typename Fn>
bool resolve(HMODULE module, const char *name, Fn &out) {
    FARPROC symbol = GetProcAddress(module, name);
    if (symbol == nullptr) return false;
    out = reinterpret_cast<Fn>(reinterpret_cast<void *>(symbol));
    return true;
}

HMODULE load(const char *path, bool byName) {
    if (!byName) return LoadLibraryA(path);
    // The controller's library is searched for in the program's and the
    // system's folders only, never in the current folder or along PATH.
    HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        module = LoadLibraryA(path);  // a Windows without the safe search flags
    }
    return module;
}

// Loads one file and takes every call from it; false, with the file let go,
// when it cannot be loaded or lacks a call.
bool load_complete(const char *path, bool byName, GpibLibrary &library) {
    HMODULE module = load(path, byName);
    if (module == nullptr) return false;
    GpibLibrary loaded{};
    const bool complete =
        resolve(module, "ibdev", loaded.ibdev) && resolve(module, "ibpad", loaded.ibpad) &&
        resolve(module, "ibclr", loaded.ibclr) && resolve(module, "ibwrt", loaded.ibwrt) &&
        resolve(module, "ibrd", loaded.ibrd) && resolve(module, "ibeos", loaded.ibeos) &&
        resolve(module, "ibloc", loaded.ibloc) && resolve(module, "ibonl", loaded.ibonl) &&
        resolve(module, "ibstop", loaded.ibstop) && resolve(module, "ibwait", loaded.ibwait);
    if (!complete) {
        FreeLibrary(module);
        return false;
    }
    // The library stays loaded for the life of the driver.
    library = loaded;
    return true;
}
}  // namespace

bool load_gpib_library(GpibLibrary &library) {
    // From the process environment, not the C run-time's copy of it: a
    // program may set the variable at run time (SetEnvironmentVariable, or a
    // run-time library other than this one's), and the copy would miss it.
    char named[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("KT5241_GPIB_LIBRARY", named, sizeof named);
    if (length >= sizeof named) return false;  // longer than any path
    // A file the user names is the only one tried.
    if (length > 0) return load_complete(named, false, library);
    for (const char *name : kDefaultLibraries) {
        if (load_complete(name, true, library)) return true;
    }
    return false;
}

}  // namespace kt5241
