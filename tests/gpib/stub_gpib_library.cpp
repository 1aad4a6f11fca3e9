// A GPIB controller library file with one scripted device, loaded by the
// driver through KT5241_GPIB_LIBRARY the way a user's library is.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Answers the GPIB calls without hardware: each bus function appends its name and arguments to a
// shared journal and reports completion. Only the identification query prepares an answer, which
// waits in pending until ibrd hands it out, so a read has to follow that write.
constexpr int kErr = 0x8000, kCmpl = 0x100, kEnd = 0x2000;
std::string journal;
std::string pending;
int online = 0;

// Formats consume a as %d and then, if at all, b as %ld; the order and widths must match. Entries
// run together, as in "ibpad 3 5;ibclr 3;".
void note(const char *format, int a, long b = 0) {
    char line[96];
    std::snprintf(line, sizeof line, format, a, b);
    journal += line;
    journal += ';';
}
}  // namespace

extern "C" {
// The pointer is valid only until the next journalled call, which may reallocate the string.
__attribute__((visibility("default"))) const char *stub_gpib_journal() { return journal.c_str(); }

__attribute__((visibility("default"))) int ibdev(int board, int pad, int, int timo, int eot, int eos) {
    note("ibdev %d", board);
    note("timo %d eot", timo, eot);
    note("pad %d eos", pad, eos);
    ++online;
    return 3;
}
__attribute__((visibility("default"))) int ibpad(int ud, int pad) { note("ibpad %d %ld", ud, pad); return kCmpl; }
__attribute__((visibility("default"))) int ibclr(int ud) { note("ibclr %d", ud); return kCmpl; }
__attribute__((visibility("default"))) int ibwrt(int ud, const void *buffer, size_t count) {
    note("ibwrt %d %ld", ud, count);
    const std::string message(static_cast<const char *>(buffer), static_cast<size_t>(count));
    // The match includes the line feed; other messages leave pending as it was.
    if (message == "*IDN?\n") pending = "STUB,GPIB,0,1.0\n";
    return kCmpl;
}
__attribute__((visibility("default"))) int ibrd(int ud, void *buffer, size_t count) {
    note("ibrd %d %ld", ud, count);
    // Nothing queued fails at once instead of waiting for a time-out.
    if (pending.empty()) return kErr | kCmpl;
    const size_t n = std::min(pending.size(), static_cast<size_t>(count));
    std::memcpy(buffer, pending.data(), n);
    // The answer is spent even when count was too small to take it whole, so a second read fails.
    pending.clear();
    return kCmpl | kEnd;
}
__attribute__((visibility("default"))) int ibeos(int ud, int v) { note("ibeos %d %ld", ud, v); return kCmpl; }
__attribute__((visibility("default"))) int ibloc(int ud) { note("ibloc %d", ud); return kCmpl; }
__attribute__((visibility("default"))) int ibonl(int ud, int v) {
    note("ibonl %d %ld", ud, v);
    if (v == 0) --online;
    return kCmpl;
}
__attribute__((visibility("default"))) int ibstop(int ud) { note("ibstop %d", ud); return kCmpl; }
#ifndef STUB_WITHOUT_IBWAIT
__attribute__((visibility("default"))) int ibwait(int ud, int mask) { note("ibwait %d %ld", ud, mask); return kCmpl; }
#endif
}
