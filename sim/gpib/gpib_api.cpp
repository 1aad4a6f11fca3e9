// The exported NI-488.2 calls: each runs on the one bus and publishes its
// status, error and count in the globals and in per-thread copies.
#include "gpib/kt5241sim_gpib.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "gpib/gpib_bus.h"

using kt5241::sim::GpibBus;
using kt5241::sim::GpibResult;

extern "C" {
// Shared by all threads, so they show the call published last by whichever thread; the Thread...
// functions below give the caller's own result.
KT5241SIM_GPIB_API volatile int ibsta = 0;
KT5241SIM_GPIB_API volatile int iberr = 0;
KT5241SIM_GPIB_API volatile int ibcnt = 0;
KT5241SIM_GPIB_API volatile long ibcntl = 0;
}

namespace {

// Holds a default GpibResult until the thread makes its first call.
thread_local GpibResult lastResult;

// Runs after the bus call has returned and released its lock. The return value comes from the
// argument, not from the globals, so another thread cannot change it.
int publish(const GpibResult &result) {
    lastResult = result;
    ibsta = result.sta;
    iberr = result.err;
    // Narrowed to int; ibcntl keeps the full long.
    ibcnt = static_cast<int>(result.cnt);
    ibcntl = result.cnt;
    return result.sta;
}

// The bus counts in a long; a count beyond it is as wrong as a negative
// one, and the bus refuses both (EARG).
long busCount(size_t count) {
    // With a 32-bit long, a count of 3000000000 becomes -1 instead of wrapping to some other
    // number.
    return count > static_cast<size_t>(std::numeric_limits<long>::max()) ? -1 : static_cast<long>(count);
}

}  // namespace

extern "C" {

KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ThreadIbsta(void) { return lastResult.sta; }
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ThreadIberr(void) { return lastResult.err; }
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ThreadIbcnt(void) { return static_cast<int>(lastResult.cnt); }
KT5241SIM_GPIB_API long KT5241SIM_GPIB_CALL ThreadIbcntl(void) { return lastResult.cnt; }

// Returns the descriptor rather than the status, so on failure the caller gets -1 and finds the
// reason in ibsta and iberr.
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibdev(int board_index, int pad, int sad, int timo, int send_eoi,
                                                 int eosmode) {
    int ud = -1;
    publish(GpibBus::instance().ibdev(board_index, pad, sad, timo, send_eoi, eosmode, ud));
    return ud;
}

KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibpad(int ud, int v) { return publish(GpibBus::instance().ibpad(ud, v)); }
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibsad(int ud, int v) { return publish(GpibBus::instance().ibsad(ud, v)); }
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibtmo(int ud, int v) { return publish(GpibBus::instance().ibtmo(ud, v)); }
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibeot(int ud, int v) { return publish(GpibBus::instance().ibeot(ud, v)); }
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibclr(int ud) { return publish(GpibBus::instance().ibclr(ud)); }
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibwrt(int ud, const void *buf, size_t count) {
    return publish(GpibBus::instance().ibwrt(ud, buf, busCount(count)));
}
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibrd(int ud, void *buf, size_t count) {
    return publish(GpibBus::instance().ibrd(ud, buf, busCount(count)));
}
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibeos(int ud, int v) { return publish(GpibBus::instance().ibeos(ud, v)); }
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibloc(int ud) { return publish(GpibBus::instance().ibloc(ud)); }
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibonl(int ud, int v) { return publish(GpibBus::instance().ibonl(ud, v)); }
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibstop(int ud) { return publish(GpibBus::instance().ibstop(ud)); }
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibwait(int ud, int mask) {
    return publish(GpibBus::instance().ibwait(ud, mask));
}

// Does not publish, so a control request leaves ibsta and the thread's last result as they were. A
// refused request returns -1 but still copies its error text into the reply.
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL kt5241sim_gpib_control(const char *request, char *reply, int replySize) {
    std::string answer;
    bool accepted = GpibBus::instance().control(request ? request : "", answer);
    if (reply && replySize > 0) {
        // One byte is kept for the NUL. The return value is the full length, which reveals a cut:
        // a 20-character answer with replySize 8 copies 7 characters and returns 20.
        std::size_t n = std::min(answer.size(), static_cast<std::size_t>(replySize - 1));
        std::memcpy(reply, answer.data(), n);
        reply[n] = '\0';
    }
    // The request has run even when reply is null, so repeating it with a larger buffer repeats
    // its effects too.
    return accepted ? static_cast<int>(answer.size()) : -1;
}

}  // extern "C"
