/*
 * Simulates a GPIB bus in memory: each call locks one mutex, works out a status, error and count,
 * and traces them before it returns. Calls on an open descriptor look it up first; those that
 * reach an instrument then go from the descriptor's primary address to the station there. A write
 * hands its bytes to the station's instrument model, and a later read collects the answer the
 * model holds. A read may sleep on a condition variable, which releases the mutex so that other
 * calls can bring the answer or free the descriptor. Control requests change stations, faults and
 * settings under the same mutex.
 */
#include "gpib/gpib_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/control.h"
#include "common/words.h"
#include "gpib/kt5241sim_gpib.h"

namespace kt5241::sim {
namespace {

constexpr int ERR = KT5241SIM_ERR, TIMO = KT5241SIM_TIMO, END = KT5241SIM_END, CMPL = KT5241SIM_CMPL;
// Flags that sit above the end-of-string character in an EOS mode: REOS ends a read at it, XEOS
// sends EOI with it, BIN compares 8 bits. 0x140A is BIN and REOS with a line feed.
constexpr int REOS = 0x400, XEOS = 0x800, BIN = 0x1000;

// NI-488.2 time-out codes T10us ... T1000s in seconds; code 0 (none) waits
// at most the last entry here.
constexpr double kTimeouts[] = {1000.0, 10e-6, 30e-6, 100e-6, 300e-6, 1e-3, 3e-3, 10e-3, 30e-3,
                                100e-3, 300e-3, 1.0,  3.0,   10.0,   30.0,  100.0, 300.0, 1000.0};
// 18 codes, 0 to 17. ibdev and ibtmo refuse others, so ibrd can index the table unchecked; code 13
// gives 10 s.
constexpr int kTimeoutCodes = static_cast<int>(std::size(kTimeouts));

// The names the "fail" request accepts. An entry takes effect only if the call passes the same
// spelling to takeFailure.
const char *const kFailableCalls[] = {"ibdev", "ibpad", "ibclr", "ibwrt", "ibrd", "ibeos", "ibloc"};

GpibResult ok(int extra = 0, long cnt = 0) { return GpibResult{CMPL | extra, 0, cnt}; }
// A failed call has completed too, so CMPL stays set beside ERR.
GpibResult error(int err, int extra = 0) { return GpibResult{ERR | CMPL | extra, err, 0}; }

// Flag names, then the whole word in hex: 0x2100 gives "END CMPL 0x2100".
std::string statusText(int sta) {
    std::string text;
    if (sta & ERR) text += "ERR ";
    if (sta & TIMO) text += "TIMO ";
    if (sta & END) text += "END ";
    if (sta & CMPL) text += "CMPL ";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", sta);
    return text + hex;
}

std::string hexText(int value) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(value));
    return hex;
}

// Whether `byte` is the end-of-string character of EOS mode `eos`: all 8
// bits compared with BIN, else the low 7.
bool isEosByte(int eos, unsigned char byte) {
    // The mask also drops the flag bits of `eos`. With 0x0A as the character, byte 0x8A matches
    // without BIN, since only bit 7 differs, and does not match with it.
    const unsigned mask = (eos & BIN) ? 0xFF : 0x7F;
    return ((byte ^ eos) & mask) == 0;
}

const char *errName(int err) {
    switch (err) {
    case KT5241SIM_EDVR: return "EDVR";
    case KT5241SIM_ENOL: return "ENOL";
    case KT5241SIM_EARG: return "EARG";
    case KT5241SIM_EABO: return "EABO";
    case KT5241SIM_ENEB: return "ENEB";
    case KT5241SIM_EBUS: return "EBUS";
    default: return "?";
    }
}

// Written by hand: a change to kVerbs or kFailableCalls has to be repeated here.
const char *kHelp =
    "requests: help | reset | list | add PAD | remove PAD | idn PAD TEXT | load PAD|all OHMS|open |\n"
    "state PAD | log PAD | clear-log PAD | exec PAD MESSAGE | fail CALL [N|always] |\n"
    "late PAD MS [N] | clear-faults | read-timeout wait|immediate | trace off|stderr|stdout|PATH |\n"
    "descriptors\n"
    "CALL: ibdev ibpad ibclr ibwrt ibrd ibeos ibloc\n";

}  // namespace

// Starts from the defaults and applies item by item, so one bad item does not stop the rest.
// "addresses=3,40;queue=0" leaves an instrument at 3 only, keeps the default queue size, and
// reports both items.
GpibConfig GpibConfig::parse(const std::string &text, std::string &problems) {
    GpibConfig config;
    for (const std::string &item : splitOn(text, ';')) {
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        std::string key = lowered(trimmed(item.substr(0, eq)));
        // An item without "=" counts as a key with an empty value, so a bare "idn" goes back to
        // one identity per address.
        std::string value = eq == std::string::npos ? "" : trimmed(item.substr(eq + 1));
        bool good = true;
        if (key == "addresses") {
            // The list replaces the default address instead of adding to it; "addresses=" gives a
            // bus with no instruments.
            config.addresses.clear();
            for (const std::string &part : splitOn(value, ',')) {
                int pad = 0;
                if (part.empty()) continue;
                if (toInt(part, pad) && pad >= 0 && pad <= 30) config.addresses.push_back(pad);
                else good = false;
            }
        } else if (key == "load") {
            good = toLoad(value, config.load);
        } else if (key == "idn") {
            config.identity = value;
        } else if (key == "queue") {
            // Parsed into a temporary, so a refused value leaves the default in place.
            int n = 0;
            good = toInt(value, n) && n > 0;
            if (good) config.errorQueue = static_cast<std::size_t>(n);
        } else if (key == "descriptors") {
            int n = 0;
            good = toInt(value, n) && n > 0 && n <= 4096;
            if (good) config.descriptors = static_cast<std::size_t>(n);
        } else if (key == "read-timeout" || key == "read_timeout") {
            good = value == "wait" || value == "immediate";
            // A refused value selects immediate. Unlike the key, the value is compared with its
            // case.
            config.waitOnEmptyRead = value == "wait";
        } else if (key == "trace") {
            config.trace = value;
        } else {
            good = false;
        }
        if (!good) problems += "bad setting '" + item + "'; ";
    }
    return config;
}

// Members are initialised in the order the class declares them, so `initial_` is copied before
// `config` is moved from. Swapping the two declarations would break that.
GpibBus::GpibBus(GpibConfig config) : initial_(config), config_(std::move(config)) {
    // The vector is not resized after this, so a Device pointer stays valid while ibrd sleeps,
    // though its slot may have been freed. 128 descriptors give the numbers 1 to 128.
    devices_.resize(config_.descriptors + 1);  // ud 0 is never handed out
    applyConfig();
}

GpibBus &GpibBus::instance() {
    // The language runs this initialiser once, even when several threads make the first call. Bad
    // settings are reported on stderr and the bus starts without them.
    static GpibBus bus = [] {
        const char *env = std::getenv("KT5241_SIM_GPIB");
        std::string problems;
        GpibConfig config = GpibConfig::parse(env ? env : "", problems);
        if (!problems.empty()) std::fprintf(stderr, "kt5241sim_gpib: KT5241_SIM_GPIB: %s\n", problems.c_str());
        return GpibBus(config);
    }();
    return bus;
}

// A configured identity is shared by all stations; otherwise the address tells them apart, as in
// "KT,5241 simulator,GPIB05,1.0" for 5.
std::string GpibBus::defaultIdentity(int pad) const {
    if (!config_.identity.empty()) return config_.identity;
    char text[64];
    std::snprintf(text, sizeof text, "KT,5241 simulator,GPIB%02d,1.0", pad);
    return text;
}

// Run by the constructor and by "reset". New stations drop pending answers and delays along with
// the old models; open descriptors are left alone. An address listed twice still gets one station.
void GpibBus::applyConfig() {
    stations_.clear();
    for (int pad : config_.addresses)
        stations_[pad] = std::make_shared<Station>(defaultIdentity(pad), config_.load, config_.errorQueue);
    failures_.clear();
    if (!trace_.open(config_.trace)) std::fprintf(stderr, "kt5241sim_gpib: cannot open trace %s\n", config_.trace.c_str());
}

// Null for a number out of range or a slot not in use. The result holds only while the bus stays
// locked, so ibrd asks again after each wait.
GpibBus::Device *GpibBus::device(int ud) {
    if (ud <= 0 || static_cast<std::size_t>(ud) >= devices_.size() || !devices_[ud].used) return nullptr;
    return &devices_[ud];
}

// Shared ownership keeps a station alive for its holder even after "remove" or "reset" takes it
// off the map.
std::shared_ptr<GpibBus::Station> GpibBus::station(int pad) {
    auto it = stations_.find(pad);
    return it == stations_.end() ? nullptr : it->second;
}

// Uses up one injected failure, so callers ask only after their argument checks, and a bad call
// costs none. A count of 2 fails two calls and is then erased; -1 is not counted down and lasts
// until cleared.
bool GpibBus::takeFailure(const std::string &call) {
    auto it = failures_.find(call);
    if (it == failures_.end()) return false;
    if (it->second > 0 && --it->second == 0) failures_.erase(it);
    return true;
}

void GpibBus::trace(const std::string &call, const std::string &detail, const GpibResult &result) {
    if (!trace_.enabled()) return;
    std::string text = call + "(" + detail + ") -> " + statusText(result.sta);
    // iberr is shown for errors only, because a successful setter returns the previous value in
    // that field.
    if (result.sta & ERR) text += std::string(" iberr=") + errName(result.err);
    text += " ibcnt=" + std::to_string(result.cnt);
    trace_.line("gpib", text);
}

// Opens the lowest free descriptor; `ud` stays -1 on failure. An address without an instrument is
// accepted here and shows up later, as ENOL from a write. `sad` is checked and stored, but
// stations are found by `pad` alone.
GpibResult GpibBus::ibdev(int board, int pad, int sad, int timo, int sendEoi, int eosmode, int &ud) {
    std::lock_guard<std::mutex> lock(mutex_);
    ud = -1;
    GpibResult result;
    if (board != 0) result = error(KT5241SIM_ENEB);
    else if (pad < 0 || pad > 30 || !(sad == 0 || (sad >= 0x60 && sad <= 0x7E)) || timo < 0 ||
             timo >= kTimeoutCodes || (eosmode & ~0x1FFF))
        result = error(KT5241SIM_EARG);
    else if (takeFailure("ibdev")) result = error(KT5241SIM_EDVR);
    else {
        for (std::size_t i = 1; i < devices_.size(); ++i) {
            if (devices_[i].used) continue;
            Device &d = devices_[i];
            d = Device{};
            d.used = true;
            d.pad = pad;
            d.sad = sad;
            // The initial copies are what ibonl brings back when called with a nonzero value.
            d.timo = d.initialTimo = timo;
            d.sendEoi = d.initialSendEoi = sendEoi;
            d.eos = d.initialEos = eosmode;
            ud = static_cast<int>(i);
            break;
        }
        result = ud > 0 ? ok() : error(KT5241SIM_EDVR);  // every descriptor taken
    }
    trace("ibdev", "board=" + std::to_string(board) + " pad=" + std::to_string(pad) + " timo=" +
                       std::to_string(timo) + " -> ud=" + std::to_string(ud),
          result);
    return result;
}

// The setters: the descriptor, the value's check and an injected failure
// (only the calls in kFailableCalls can have one); iberr then holds the
// previous value, as NI-488.2 answers it.
GpibResult GpibBus::setField(const char *call, int ud, int Device::*field, bool valid, int value,
                             const std::string &detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    Device *d = device(ud);
    GpibResult result;
    if (!d) result = error(KT5241SIM_EDVR);
    else if (!valid || takeFailure(call)) result = error(KT5241SIM_EARG);  // an injected failure only when valid
    else {
        result = ok();
        // Read before the overwrite: after ibdev with code 13, ibtmo to 11 returns 13 here.
        result.err = d->*field;
        d->*field = value;
    }
    trace(call, "ud=" + std::to_string(ud) + " " + detail, result);
    return result;
}

GpibResult GpibBus::ibpad(int ud, int v) {
    return setField("ibpad", ud, &Device::pad, v >= 0 && v <= 30, v, "pad=" + std::to_string(v));
}

GpibResult GpibBus::ibsad(int ud, int v) {
    return setField("ibsad", ud, &Device::sad, v == 0 || (v >= 0x60 && v <= 0x7E), v,
                    "sad=" + std::to_string(v));
}

GpibResult GpibBus::ibtmo(int ud, int v) {
    return setField("ibtmo", ud, &Device::timo, v >= 0 && v < kTimeoutCodes, v,
                    "timo=" + std::to_string(v));
}

GpibResult GpibBus::ibeot(int ud, int v) {
    // Any nonzero value is stored as 1, so the next ibeot reports 0 or 1 for it.
    return setField("ibeot", ud, &Device::sendEoi, true, v ? 1 : 0, "v=" + std::to_string(v));
}

// A call to the addressed instrument itself: the descriptor, a listener at
// its address and an injected failure, then `act`.
GpibResult GpibBus::toStation(const char *call, int ud, void (*act)(Instrument &)) {
    std::lock_guard<std::mutex> lock(mutex_);
    Device *d = device(ud);
    GpibResult result;
    // Null for a bad descriptor as well as for an empty address, hence the descriptor is tested
    // first to tell EDVR from ENOL.
    std::shared_ptr<Station> s = d ? station(d->pad) : nullptr;
    if (!d) result = error(KT5241SIM_EDVR);
    else if (!s) result = error(KT5241SIM_ENOL);
    else if (takeFailure(call)) result = error(KT5241SIM_EBUS);
    else {
        // Runs with the bus locked, so `act` must not call back into the bus; the mutex is not
        // recursive.
        act(s->model);
        result = ok();
    }
    trace(call, "ud=" + std::to_string(ud), result);
    return result;
}

GpibResult GpibBus::ibclr(int ud) {
    return toStation("ibclr", ud, [](Instrument &model) { model.deviceClear(); });
}

GpibResult GpibBus::ibwrt(int ud, const void *buf, long count) {
    std::unique_lock<std::mutex> lock(mutex_);
    Device *d = device(ud);
    GpibResult result;
    std::shared_ptr<Station> s = d ? station(d->pad) : nullptr;
    std::string data;
    // Copied before the checks so that the trace also shows the bytes of a refused write.
    if (buf && count > 0) data.assign(static_cast<const char *>(buf), static_cast<std::size_t>(count));
    if (!d) result = error(KT5241SIM_EDVR);
    else if (count < 0 || (!buf && count > 0)) result = error(KT5241SIM_EARG);
    else if (!s) result = error(KT5241SIM_ENOL);
    else if (takeFailure("ibwrt")) result = error(KT5241SIM_EABO, TIMO);
    else {
        // Being written to puts the instrument in remote; ibloc takes it out again.
        s->model.setRemote(true);
        bool eoi = d->sendEoi != 0;
        // With XEOS, a matching last byte brings EOI even when sendEoi is 0. The empty test comes
        // first because back() on an empty string is undefined.
        if ((d->eos & XEOS) && !data.empty())
            eoi = eoi || isEosByte(d->eos, static_cast<unsigned char>(data.back()));
        s->model.receive(data, eoi);
        // Only a write that leaves an answer uses up a delay. After "late 5 200", the next such
        // write to address 5 holds its answer back 200 ms and the one after is prompt. A count of
        // -1 is not decremented.
        if (s->lateCount != 0 && s->model.hasOutput()) {
            s->readyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(s->lateMs);
            if (s->lateCount > 0) --s->lateCount;
        } else {
            // The clock's epoch lies in the past, so the answer is ready at once and an older
            // delay is forgotten.
            s->readyAt = {};
        }
        result = ok(0, count);
        // Wakes reads that are waiting for this answer.
        changed_.notify_all();
    }
    trace("ibwrt", "ud=" + std::to_string(ud) + (d ? " pad=" + std::to_string(d->pad) : "") + " \"" +
                       describeBytes(data) + "\"",
          result);
    return result;
}

// The answer waiting at `s`, up to `count` bytes or the end-of-string byte.
GpibResult GpibBus::readAnswer(const Device &d, Station &s, void *buf, long count, std::string &data) {
    // Looks before taking, so that only the bytes this read returns leave the instrument. With
    // REOS, a line feed as the character and "AB\nCD\n" pending, the read returns "AB\n" and
    // "CD\n" stays for the next.
    const std::string pending = s.model.peekOutput();
    std::size_t take = std::min<std::size_t>(pending.size(), static_cast<std::size_t>(count));
    bool eosHit = false;
    if (d.eos & REOS) {
        for (std::size_t i = 0; i < take; ++i) {
            if (isEosByte(d.eos, static_cast<unsigned char>(pending[i]))) {
                take = i + 1;
                eosHit = true;
                break;
            }
        }
    }
    data = s.model.readOutput(take);
    // Asked after the bytes are taken: a 10-byte answer read 4 at a time reports END only with the
    // last 2.
    const bool eoi = !s.model.hasOutput() && take > 0;  // EOI comes with the answer's last byte
    std::memcpy(buf, data.data(), data.size());
    return ok((eoi || eosHit) ? END : 0, static_cast<long>(data.size()));
}

GpibResult GpibBus::ibrd(int ud, void *buf, long count) {
    std::unique_lock<std::mutex> lock(mutex_);
    Device *d = device(ud);
    GpibResult result;
    std::string data;
    if (!d) result = error(KT5241SIM_EDVR);
    else if (count < 0 || (!buf && count > 0)) result = error(KT5241SIM_EARG);
    else if (takeFailure("ibrd")) result = error(KT5241SIM_EABO, TIMO);
    else {
        using clock = std::chrono::steady_clock;
        // Fixed once before the loop, so neither a wake-up nor a later ibtmo extends the wait.
        auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                           std::chrono::duration<double>(kTimeouts[d->timo]));
        for (;;) {
            // The descriptor may be freed or readdressed while we wait.
            d = device(ud);
            // A missing station counts as no answer yet, so reading from an empty address ends in
            // EABO with TIMO, where a write gets ENOL.
            std::shared_ptr<Station> s = d ? station(d->pad) : nullptr;
            auto now = clock::now();
            // Tested before the deadline, so an answer that is ready is returned even with the
            // shortest time-out.
            if (s && s->model.hasOutput() && now >= s->readyAt) {
                result = readAnswer(*d, *s, buf, count, data);
                break;
            }
            // In immediate mode a late answer fails the read at once; it stays in the instrument
            // for a later read.
            if (!config_.waitOnEmptyRead || now >= deadline) {
                result = error(KT5241SIM_EABO, TIMO);
                break;
            }
            // Sleeps until the deadline or the answer's ready time, whichever is first. An answer
            // due in 200 ms is returned then under a 10 s time-out, but a 100 ms time-out expires
            // before it. A spurious wake-up only repeats the tests.
            auto until = deadline;
            if (s && s->model.hasOutput()) until = std::min(until, s->readyAt);
            changed_.wait_until(lock, until);
        }
    }
    trace("ibrd", "ud=" + std::to_string(ud) + " count=" + std::to_string(count) + " \"" + describeBytes(data) + "\"",
          result);
    return result;
}

GpibResult GpibBus::ibeos(int ud, int v) {
    return setField("ibeos", ud, &Device::eos, (v & ~0x1FFF) == 0, v, "v=" + hexText(v));
}

GpibResult GpibBus::ibloc(int ud) {
    return toStation("ibloc", ud, [](Instrument &model) { model.setRemote(false); });
}

// Zero frees the descriptor, whose number ibdev may hand out again. Any other value restores
// time-out, EOI and EOS mode from ibdev, but leaves the address as ibpad and ibsad set it.
GpibResult GpibBus::ibonl(int ud, int v) {
    std::lock_guard<std::mutex> lock(mutex_);
    Device *d = device(ud);
    GpibResult result;
    if (!d) result = error(KT5241SIM_EDVR);
    else {
        if (v == 0) {
            *d = Device{};
        } else {
            d->timo = d->initialTimo;
            d->sendEoi = d->initialSendEoi;
            d->eos = d->initialEos;
        }
        result = ok();
        // Lets a waiting read look its descriptor up again.
        changed_.notify_all();
    }
    trace("ibonl", "ud=" + std::to_string(ud) + " v=" + std::to_string(v), result);
    return result;
}

GpibResult GpibBus::ibstop(int ud) {
    std::lock_guard<std::mutex> lock(mutex_);
    GpibResult result = device(ud) ? ok() : error(KT5241SIM_EDVR);
    trace("ibstop", "ud=" + std::to_string(ud), result);
    return result;
}

GpibResult GpibBus::ibwait(int ud, int mask) {
    // Every transfer completes within its call, so there is never anything to wait for.
    std::lock_guard<std::mutex> lock(mutex_);
    // The mask is only traced; a valid descriptor gets CMPL whatever bits it asks for.
    GpibResult result = device(ud) ? ok() : error(KT5241SIM_EDVR);
    trace("ibwait", "ud=" + std::to_string(ud) + " mask=" + hexText(mask), result);
    return result;
}

// The bus as the control requests see it; called with the bus locked.
class GpibControl final : public ControlTarget {
public:
    explicit GpibControl(GpibBus &bus) : bus_(bus) {}

    const char *help() const override { return kHelp; }
    const char *addressForm() const override { return "PAD"; }

    std::shared_ptr<Instrument> instrumentAt(const std::string &word) override {
        int pad = 0;
        auto found = padOf(word, pad) ? bus_.station(pad) : nullptr;
        // Points at the model but shares ownership of the whole station, so the instrument cannot
        // vanish while the pointer is held.
        return found ? std::shared_ptr<Instrument>(found, &found->model) : nullptr;
    }

    std::vector<std::string> addresses() override {
        std::vector<std::string> words;
        for (const auto &entry : bus_.stations_) words.push_back(std::to_string(entry.first));
        return words;
    }

    void setLoadOfAll(double ohms) override {
        // Kept in the settings too, so that instruments added later get the same load; "reset"
        // restores the configured one.
        bus_.config_.load = ohms;
        for (auto &entry : bus_.stations_) entry.second->model.setLoad(ohms);
    }

    void clearFaults() override {
        bus_.failures_.clear();
        for (auto &entry : bus_.stations_) entry.second->lateCount = 0;
    }

    // Does not touch the configured target, which "reset" opens again.
    bool setTrace(const std::string &target) override { return bus_.trace_.open(target); }

    bool runLinkVerb(const std::string &verb, ControlRequest &request, bool &known) override {
        static constexpr LinkVerb<GpibControl> kVerbs[] = {
            {"reset", &GpibControl::reset},
            {"add", &GpibControl::add},
            {"remove", &GpibControl::remove},
            {"fail", &GpibControl::fail},
            {"late", &GpibControl::late},
            {"read-timeout", &GpibControl::readTimeout},
            {"descriptors", &GpibControl::descriptors},
        };
        // Qualified because this member function hides the template of the same name.
        return kt5241::sim::runLinkVerb(*this, kVerbs, verb, request, known);
    }

private:
    static bool padOf(const std::string &word, int &pad) { return toInt(word, pad) && pad >= 0 && pad <= 30; }
    static bool padArgument(const ControlRequest &request, int &pad) {
        return request.size() > 1 && padOf(request.word(1), pad);
    }

    // Only the settings copied here are restored; the others in `config_` are not changed by
    // requests. The rebuild then replaces the instruments, including added and removed ones.
    bool reset(ControlRequest &) {
        bus_.config_.load = bus_.initial_.load;
        bus_.config_.waitOnEmptyRead = bus_.initial_.waitOnEmptyRead;
        bus_.config_.trace = bus_.initial_.trace;
        bus_.applyConfig();
        bus_.changed_.notify_all();
        return true;
    }

    bool add(ControlRequest &request) {
        int pad = 0;
        if (!padArgument(request, pad)) return request.fail("add PAD: PAD 0..30");
        if (bus_.station(pad)) return request.fail("an instrument is already at " + std::to_string(pad));
        bus_.stations_[pad] =
            std::make_shared<GpibBus::Station>(bus_.defaultIdentity(pad), bus_.config_.load, bus_.config_.errorQueue);
        return true;
    }

    bool remove(ControlRequest &request) {
        int pad = 0;
        // The erase runs only for a valid address, and its count of 0 means nobody was there.
        if (!padArgument(request, pad) || !bus_.stations_.erase(pad)) return request.fail("remove PAD: no instrument there");
        bus_.changed_.notify_all();
        return true;
    }

    bool fail(ControlRequest &request) {
        if (request.size() < 2 || request.size() > 3) return request.fail("fail CALL [N|always]");
        std::string call = lowered(request.word(1));
        if (call == "write") call = "ibwrt";
        if (call == "read") call = "ibrd";
        if (std::find(std::begin(kFailableCalls), std::end(kFailableCalls), call) == std::end(kFailableCalls))
            return request.fail("fail: unknown call " + request.word(1));
        // Without a count, one call fails. "fail read 2" makes the next two valid ibrd calls
        // return EABO with TIMO.
        int n = 1;
        if (request.size() == 3 && lowered(request.word(2)) == "always") n = -1;
        else if (request.size() == 3 && (!toInt(request.word(2), n) || n < 0)) return request.fail("fail: N >= 0 or always");
        // Zero cancels a pending failure; any other count replaces the old one instead of adding
        // to it. A typed negative number is refused above, so -1 comes from "always" alone.
        if (n == 0) bus_.failures_.erase(call);
        else bus_.failures_[call] = n;
        return true;
    }

    bool late(ControlRequest &request) {
        int pad = 0, ms = 0, n = 1;
        auto found = padArgument(request, pad) ? bus_.station(pad) : nullptr;
        // The size is tested before word(2) is read, as word() does no bounds check.
        bool good = found && request.size() >= 3 && request.size() <= 4 && toInt(request.word(2), ms) && ms >= 0;
        if (good && request.size() == 4) {
            if (lowered(request.word(3)) == "always") n = -1;
            else good = toInt(request.word(3), n) && n >= 0;
        }
        if (!good) return request.fail("late PAD MS [N|always]");
        // Stored only once the whole request is good, so a refused one leaves the earlier delay in
        // force. Takes effect from the next write.
        found->lateMs = ms;
        found->lateCount = n;
        return true;
    }

    bool readTimeout(ControlRequest &request) {
        if (request.size() != 2 || (request.word(1) != "wait" && request.word(1) != "immediate"))
            return request.fail("read-timeout wait|immediate");
        bus_.config_.waitOnEmptyRead = request.word(1) == "wait";
        return true;
    }

    bool descriptors(ControlRequest &request) {
        std::string &reply = request.reply();
        // Appends "number:address" pairs, such as "1:5 2:7". The separator relies on the reply
        // being empty at the start; with no descriptor open it stays so.
        for (std::size_t i = 1; i < bus_.devices_.size(); ++i)
            if (bus_.devices_[i].used)
                reply += (reply.empty() ? "" : " ") + std::to_string(i) + ":" + std::to_string(bus_.devices_[i].pad);
        return true;
    }

    GpibBus &bus_;
};

// Holds the lock for the whole request, so other calls see it done entirely or not at all. The
// verbs must therefore work on the bus's members and not on its public calls, which would lock the
// mutex again.
bool GpibBus::control(const std::string &request, std::string &reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    GpibControl target(*this);
    return runControl(target, request, reply);
}

}  // namespace kt5241::sim
