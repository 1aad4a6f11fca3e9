#include <windows.h>

#include "gpib/gpib_library.h"

namespace kt5241 {

namespace {
constexpr const char *kDefaultLibrary = "gpib-32.dll";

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
}  // namespace

bool load_gpib_library(GpibLibrary &library) {
    // From the process environment, not the C run-time's copy of it: a
    // program may set the variable at run time (SetEnvironmentVariable, or a
    // run-time library other than this one's), and the copy would miss it.
    char named[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("KT5241_GPIB_LIBRARY", named, sizeof named);
    if (length >= sizeof named) return false;  // longer than any path
    const bool byName = length == 0;
    const char *path = byName ? kDefaultLibrary : named;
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
    library = loaded;
    return true;
}

}  // namespace kt5241
