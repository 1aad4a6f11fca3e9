/*
 * Plays the GPIB library behind a table of function pointers whose entries all forward to one
 * shared instance. A call is logged first, then asks status() whether an injected failure is due,
 * so failed calls show up in the log too. Reads draw on one answer queue shared by all
 * descriptors, while the end-of-string setting is kept per descriptor. Tests must call reset()
 * between them, since the instance lives as long as the program.
 */
#include "fake_gpib.h"

#include <algorithm>
#include <cstring>

namespace kt5241::testing {

namespace {
// Status bits as NI-488.2 reports them: call completed, timed out, and END seen on a read.
constexpr int kCmpl = 0x100;
constexpr int kTimo = 0x4000;
constexpr int kEnd = 0x2000;
FakeGpib &fake() { return FakeGpib::instance(); }
}  // namespace

FakeGpib &FakeGpib::instance() {
    static FakeGpib the_fake;
    return the_fake;
}

FakeGpib::FakeGpib() {
    // The table holds plain functions, so the lambdas capture nothing and find the object through
    // fake().
    table_.ibdev = [](int b, int p, int s, int t, int e, int o) { return fake().ibdev(b, p, s, t, e, o); };
    table_.ibpad = [](int ud, int pad) { return fake().ibpad(ud, pad); };
    table_.ibclr = [](int ud) { return fake().ibclr(ud); };
    table_.ibwrt = [](int ud, const void *b, size_t n) { return fake().ibwrt(ud, b, n); };
    table_.ibrd = [](int ud, void *b, size_t n) { return fake().ibrd(ud, b, n); };
    table_.ibeos = [](int ud, int v) { return fake().ibeos(ud, v); };
    table_.ibloc = [](int ud) { return fake().ibloc(ud); };
    table_.ibonl = [](int ud, int v) { return fake().ibonl(ud, v); };
    table_.ibstop = [](int ud) { return fake().ibstop(ud); };
    table_.ibwait = [](int ud, int mask) { return fake().ibwait(ud, mask); };
}

void FakeGpib::reset() {
    calls_.clear();
    answers_.clear();
    failures_.clear();
    devices_.clear();
    nextDescriptor_ = 1;
    echo_ = false;
    lastWritten_.clear();
}

std::vector<GpibCall> FakeGpib::calls_named(const std::string &name) const {
    std::vector<GpibCall> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                 [&](const GpibCall &c) { return c.name == name; });
    return out;
}

std::vector<std::string> FakeGpib::written() const {
    std::vector<std::string> out;
    for (const GpibCall &c : calls_named("ibwrt")) out.push_back(c.bytes);
    return out;
}

int FakeGpib::online_devices() const {
    return static_cast<int>(std::count_if(devices_.begin(), devices_.end(),
                                          [](const auto &d) { return d.second.online; }));
}

// Uses up one injected failure per call: after fail_next("ibrd", 2) two reads fail and the third
// succeeds.
int FakeGpib::status(const std::string &name) {
    auto it = failures_.find(name);
    if (it != failures_.end() && it->second > 0) {
        --it->second;
        return kGpibErr | kCmpl;
    }
    return kCmpl;
}

int FakeGpib::ibdev(int board, int pad, int sad, int timo, int eot, int eos) {
    calls_.push_back({"ibdev", board, pad, {}});
    (void)sad;
    // A failed open takes no descriptor number, so the next successful one still gets it.
    if (status("ibdev") & kGpibErr) return -1;
    const int ud = nextDescriptor_++;
    devices_[ud] = Device{pad, eos, timo, eot, true};
    return ud;
}

int FakeGpib::ibpad(int ud, int pad) {
    calls_.push_back({"ibpad", ud, pad, {}});
    const int st = status("ibpad");
    if (!(st & kGpibErr)) devices_[ud].pad = pad;
    return st;
}

int FakeGpib::ibclr(int ud) {
    calls_.push_back({"ibclr", ud, 0, {}});
    return status("ibclr");
}

int FakeGpib::ibwrt(int ud, const void *buffer, size_t count) {
    calls_.push_back({"ibwrt", ud, static_cast<long>(count), std::string(static_cast<const char *>(buffer),
                                                      count)});
    const int st = status("ibwrt");
    // Only a write that succeeded can be echoed; a failed one leaves the earlier bytes in place.
    if (!(st & kGpibErr)) lastWritten_ = calls_.back().bytes;
    return st;
}

int FakeGpib::ibrd(int ud, void *buffer, size_t count) {
    calls_.push_back({"ibrd", ud, static_cast<long>(count), {}});
    const int st = status("ibrd");
    if (st & kGpibErr) return st;
    // The echo goes through the queue, so a short read leaves its remainder for the next read like
    // any other answer.
    if (answers_.empty() && echo_) answers_.push_back(lastWritten_);
    if (answers_.empty()) return kGpibErr | kTimo | kCmpl;
    std::string &answer = answers_.front();
    // With "8\r\n" queued and a count of 2, this read returns "8\r" without END and the next
    // returns "\n" with END.
    size_t n = std::min(answer.size(), count);
    bool end = n == answer.size();  // EOI with the answer's last byte
    // Bit 0x400 makes reads stop at the end-of-string byte, held in the low eight bits. With mode
    // 0x40A and "1\n2\n" queued, a read of 10 takes "1\n" with END and leaves "2\n".
    if ((devices_[ud].eos & 0x400) != 0) {
        const size_t eos_at = answer.find(static_cast<char>(devices_[ud].eos & 0xFF));
        if (eos_at != std::string::npos && eos_at < n) {
            n = eos_at + 1;
            end = true;
        }
    }
    std::memcpy(buffer, answer.data(), n);
    // As a device does: what the count left of the answer waits for the
    // next read.
    answer.erase(0, n);
    // An answer that is used up must go, or the next read would return zero bytes with END instead
    // of the following answer.
    if (answer.empty()) answers_.pop_front();
    return end ? st | kEnd : st;
}

int FakeGpib::ibeos(int ud, int eos) {
    calls_.push_back({"ibeos", ud, eos, {}});
    const int st = status("ibeos");
    if (!(st & kGpibErr)) devices_[ud].eos = eos;
    return st;
}

int FakeGpib::ibloc(int ud) {
    calls_.push_back({"ibloc", ud, 0, {}});
    return status("ibloc");
}

int FakeGpib::ibonl(int ud, int v) {
    calls_.push_back({"ibonl", ud, v, {}});
    // The device counts as offline even when the call is scripted to fail, unlike ibpad and ibeos,
    // which change nothing on failure.
    if (v == 0) devices_[ud].online = false;
    return status("ibonl");
}

int FakeGpib::ibstop(int ud) {
    calls_.push_back({"ibstop", ud, 0, {}});
    return status("ibstop");
}

int FakeGpib::ibwait(int ud, int mask) {
    calls_.push_back({"ibwait", ud, mask, {}});
    return status("ibwait");
}

}  // namespace kt5241::testing
