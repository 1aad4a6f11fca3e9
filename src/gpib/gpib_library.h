// The NI-488.2 calls the driver takes from a GPIB controller library.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define KT5241_GPIB_CALL __stdcall
#else
#define KT5241_GPIB_CALL
#endif

#include <cstddef>

namespace kt5241 {

// Bits of the NI-488.2 status word and the arguments the driver passes.
constexpr int kGpibErr = 0x8000;
constexpr int kGpibEnd = 0x2000;  // a read ended at EOI or the end-of-string byte
constexpr int kGpibTimeout10s = 13;   // T10s
constexpr int kGpibEosLineFeed = 0x40A;  // REOS with end-of-string byte 0x0A

// Prototypes as linux-gpib declares them; stdcall on 32-bit Windows.  The
// byte counts are a size_t, as the 64-bit NI library takes them: linux-gpib's
// long and the 32-bit library's LONG have the same size on their systems.
struct GpibLibrary {
    int(KT5241_GPIB_CALL *ibdev)(int boardIndex, int pad, int sad, int timo, int sendEoi,
                                 int eosMode);
    int(KT5241_GPIB_CALL *ibpad)(int ud, int pad);
    int(KT5241_GPIB_CALL *ibclr)(int ud);
    int(KT5241_GPIB_CALL *ibwrt)(int ud, const void *buffer, size_t count);
    int(KT5241_GPIB_CALL *ibrd)(int ud, void *buffer, size_t count);
    int(KT5241_GPIB_CALL *ibeos)(int ud, int eosMode);
    int(KT5241_GPIB_CALL *ibloc)(int ud);
    int(KT5241_GPIB_CALL *ibonl)(int ud, int online);
    int(KT5241_GPIB_CALL *ibstop)(int ud);
    int(KT5241_GPIB_CALL *ibwait)(int ud, int mask);
};

// Loads the library named by KT5241_GPIB_LIBRARY, or else the platform's:
// libgpib.so.0 on Linux; on Windows ni4882.dll then gpib-32.dll for a
// 64-bit driver, gpib-32.dll then ni4882.dll for a 32-bit one, the first
// that loads with every call.  Fills every call of `library`.  False when no
// file could be loaded with every call; `library` is then untouched.
bool load_gpib_library(GpibLibrary &library);

}  // namespace kt5241
