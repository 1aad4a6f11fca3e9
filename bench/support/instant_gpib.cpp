#include "support/instant_gpib.h"

#include <cstring>

#include "support/instrument_answers.h"

namespace kt5241::bench {
namespace {

constexpr int kCmpl = 0x100;  // the status word of a call that completed
constexpr int kErr = kGpibErr;

// One bus, one answer pending: the driver makes one call at a time.
const InstantAnswer *pending = nullptr;
int nextDescriptor = 1;

int KT5241_GPIB_CALL ibdev(int, int, int, int, int, int) {
    // Descriptors stay small and positive, however often one is opened.
    const int ud = nextDescriptor;
    nextDescriptor = nextDescriptor % 1000 + 1;
    return ud;
}
int KT5241_GPIB_CALL ok(int) { return kCmpl; }
int KT5241_GPIB_CALL ok2(int, int) { return kCmpl; }

int KT5241_GPIB_CALL ibwrt(int ud, const void *buffer, size_t count) {
    if (ud <= 0 || buffer == nullptr || count <= 0) return kErr;
    const char *bytes = static_cast<const char *>(buffer);
    size_t length = static_cast<size_t>(count);
    if (bytes[length - 1] == '\n') --length;
    pending = &answer_to(bytes, length);
    return kCmpl;
}

int KT5241_GPIB_CALL ibrd(int ud, void *buffer, size_t count) {
    if (ud <= 0 || buffer == nullptr || count <= 0 || pending == nullptr) return kErr;
    size_t length = std::strlen(pending->gpib);
    if (length > static_cast<size_t>(count)) length = static_cast<size_t>(count);
    std::memcpy(buffer, pending->gpib, length);
    pending = nullptr;  // a second read would time out
    return kCmpl;
}

const GpibLibrary kInstant = [] {
    GpibLibrary lib{};
    lib.ibdev = ibdev;
    lib.ibpad = ok2;
    lib.ibclr = ok;
    lib.ibwrt = ibwrt;
    lib.ibrd = ibrd;
    lib.ibeos = ok2;
    lib.ibloc = ok;
    lib.ibonl = ok2;
    lib.ibstop = ok;
    lib.ibwait = ok2;
    return lib;
}();

}  // namespace

const GpibLibrary &instant_gpib() { return kInstant; }

}  // namespace kt5241::bench
