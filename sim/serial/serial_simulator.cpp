/*
 * Answers a kt5241 master on a serial line, either a pseudo-terminal or a real device, for any
 * number of simulated instruments addressed by group and user. One thread runs the line: run()
 * reads bytes and releases them to feed() at line speed, feed() assembles frames, frameDone()
 * passes each to onSelect() or onPoll(), and their replies wait in a time-ordered queue that
 * writeDue() empties. Other threads may add or remove instruments, inject faults or send text
 * requests through control() meanwhile. mutex_ guards the instrument map and the fault list, while
 * the parser and both byte queues belong to the line thread, so stop() resets them after joining
 * it.
 */
#include "serial/serial_simulator.h"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/control_text.h"
#include "common/words.h"

namespace kt5241::sim {
namespace {

using namespace ctl;

[[noreturn]] void throwErrno(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Gives 0 to 15, or -1 for anything that is not a hex digit, in either letter case: 'b' becomes
// 'B' and then 11. The cast to unsigned char is needed because toupper is undefined for negative
// char values.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A rate not listed gives 0, on which makeRaw() leaves the terminal speed alone. Pacing does not
// depend on this table, as it is computed from the number itself.
speed_t speedCode(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
    }
}

// Raw mode keeps the terminal layer from echoing bytes, translating line ends or acting on control
// characters, all of which would damage the framing. CLOCAL ignores the modem lines and CREAD
// enables the receiver.
void makeRaw(int fd, int baud) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;  // not a terminal: nothing to set
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (speed_t code = speedCode(baud)) cfsetspeed(&t, code);
    tcsetattr(fd, TCSANOW, &t);
}

// Accepts exactly "G,U" with both numbers in 0..15, the range one hex digit can address. When it
// returns false, group and user may already have been overwritten.
bool parseKey(const std::string &text, int &group, int &user) {
    std::vector<std::string> parts = splitOn(text, ',');
    return parts.size() == 2 && toInt(parts[0], group) && toInt(parts[1], user) && group >= 0 && group <= 15 &&
           user >= 0 && user <= 15;
}

std::string keyText(int group, int user) { return std::to_string(group) + "," + std::to_string(user); }

// These names serve the trace and are also what parseSerialFault() matches against, so a new kind
// needs an entry here, in that function's table and in the help text.
const char *kindName(SerialFaultKind kind) {
    switch (kind) {
    case SerialFaultKind::Nak: return "nak";
    case SerialFaultKind::Eot: return "eot";
    case SerialFaultKind::Silent: return "silent";
    case SerialFaultKind::Junk: return "junk";
    case SerialFaultKind::Corrupt: return "corrupt";
    case SerialFaultKind::Partial: return "partial";
    case SerialFaultKind::Long: return "long";
    case SerialFaultKind::Late: return "late";
    }
    return "?";
}

const char *kHelp =
    "requests: help | path | list | add G,U [bcc=on|off] | remove G,U | block-check G,U on|off |\n"
    "idn G,U TEXT | load G,U|all OHMS|open | state G,U | log G,U | clear-log G,U | exec G,U MESSAGE |\n"
    "fault KIND [N|always] [at=G,U] [ms=MS] [bytes=HEX] [len=L] | clear-faults | trace off|stderr|stdout|PATH\n"
    "KIND: nak eot silent junk corrupt partial long late\n";

}  // namespace

// XORs the text and its closing ETX, then sets bit 7; STX is not part of it. For the text "A" that
// is 0x41 ^ 0x03 = 0x42, sent as 0xC2. With bit 7 set the result can never equal EOT, which feed()
// takes as the start of a frame in whatever state it is.
char blockCheck(std::string_view textWithEtx) {
    unsigned char value = 0;
    for (char c : textWithEtx) value ^= static_cast<unsigned char>(c);
    return static_cast<char>(value | 0x80);
}

// Colons count as spaces, so "late:2:at=1,3:ms=50" and "late 2 at=1,3 ms=50" both mean two replies
// of instrument 1,3 delayed by 50 ms. Words may come in any order after the kind, and a repeated
// one overrides the earlier. On false, error holds the reason and fault may be half filled, so it
// must not be injected.
bool parseSerialFault(const std::string &text, SerialFault &fault, std::string &error) {
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ':', ' ');
    std::vector<std::string> w = splitWords(spaced);
    fault = SerialFault{};
    if (w.empty()) {
        error = "fault: no kind";
        return false;
    }
    static const SerialFaultKind kinds[] = {SerialFaultKind::Nak,     SerialFaultKind::Eot,  SerialFaultKind::Silent,
                                            SerialFaultKind::Junk,    SerialFaultKind::Corrupt,
                                            SerialFaultKind::Partial, SerialFaultKind::Long, SerialFaultKind::Late};
    bool known = false;
    std::string kind = lowered(w[0]);
    if (kind == "bcc") kind = "corrupt";
    for (SerialFaultKind k : kinds)
        if (kind == kindName(k)) {
            fault.kind = k;
            known = true;
        }
    if (!known) {
        error = "fault: unknown kind " + w[0];
        return false;
    }
    for (std::size_t i = 1; i < w.size(); ++i) {
        std::string word = lowered(w[i]);
        std::size_t eq = word.find('=');
        std::string key = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
        int n = 0;
        bool good = true;
        // A count of -1 is never decremented by takeFault(), so the fault stays until
        // clearFaults().
        if (eq == std::string::npos && (word == "always" || word == "on")) fault.count = -1;
        else if (eq == std::string::npos) {
            good = toInt(word, n) && n > 0;
            fault.count = n;
        } else if (key == "at") {
            good = parseKey(value, fault.group, fault.user);
        } else if (key == "ms") {
            good = toInt(value, fault.delayMs) && fault.delayMs >= 0;
        } else if (key == "len") {
            // The length is a minimum for the padded text: sendBlock() does not cut an answer that
            // is already longer.
            good = toInt(value, n) && n > 0 && n <= 4096;
            fault.length = static_cast<std::size_t>(n);
        } else if (key == "bytes") {
            // Takes pairs of hex digits: "bytes=0441" becomes the two bytes 0x04 and 0x41. An
            // empty value or an odd number of digits is refused. A pair with a bad digit still
            // appends a byte, but good is then false and the whole fault is rejected.
            fault.junk.clear();
            good = !value.empty() && value.size() % 2 == 0;
            for (std::size_t k = 0; good && k < value.size(); k += 2) {
                int hi = hexValue(value[k]), lo = hexValue(value[k + 1]);
                good = hi >= 0 && lo >= 0;
                fault.junk += static_cast<char>(hi * 16 + lo);
            }
        } else {
            good = false;
        }
        if (!good) {
            error = "fault: bad argument " + w[i];
            return false;
        }
    }
    return true;
}

SerialSimulator::SerialSimulator(SerialOptions options) : options_(std::move(options)) {
    // Throws std::invalid_argument if a configured address is out of range or taken twice.
    for (const SerialInstrumentConfig &config : options_.instruments) addInstrument(config);
    // A byte takes 10 bit times on the line: start bit, 8 data bits and stop bit. At 9600 baud
    // that is 10 / 9600 s, about 1.04 ms. A byte time of zero means no pacing in run() and
    // writeDue().
    if (options_.baud > 0) byteTime_ = std::chrono::duration<double>(10.0 / options_.baud);
    trace_.open(options_.trace);
}

// The line thread uses the members, so it has to be joined before they are destroyed.
SerialSimulator::~SerialSimulator() { stop(); }

// Both address parts appear as single hex digits, so group 10, user 3 gives "KT,5241
// simulator,RSA3,1.0".
std::string SerialSimulator::defaultIdentity(int group, int user) {
    char text[64];
    std::snprintf(text, sizeof text, "KT,5241 simulator,RS%X%X,1.0", group, user);
    return text;
}

// Does nothing when already running. If a step throws, the descriptors opened so far stay in their
// members, and stop() closes them even though no thread was started.
void SerialSimulator::start() {
    if (running()) return;
    if (options_.device.empty()) {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd_ < 0) throwErrno("posix_openpt");
        if (grantpt(fd_) != 0 || unlockpt(fd_) != 0) throwErrno("grantpt/unlockpt");
        char name[256];
        if (ptsname_r(fd_, name, sizeof name) != 0) throwErrno("ptsname_r");
        path_ = name;
        // Keeps the client side of the pseudo-terminal open for as long as the simulator runs.
        // Without it, each client that closes the path would leave the master side reporting a
        // hang-up, and the raw settings could be lost between clients.
        holdFd_ = ::open(name, O_RDWR | O_NOCTTY);
        if (holdFd_ < 0) throwErrno("open " + path_);
        makeRaw(holdFd_, options_.baud);
    } else {
        path_ = options_.device;
        // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the
        // device from becoming the controlling terminal of the process.
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) throwErrno("open " + path_);
        makeRaw(fd_, options_.baud);
    }
    // A full output buffer must give EAGAIN in writeDue() instead of blocking, since the same
    // thread also has to read and to notice the stop request.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (pipe(wakeFds_) != 0) throwErrno("pipe");
    trace_.line("note", "line " + path_ + " open");
    // The thread is started last because run() reads the descriptors without a lock.
    thread_ = std::thread([this] { run(); });
}

// May be called repeatedly. The order matters: the byte in the pipe wakes the thread out of ppoll,
// the join waits for it, and only then are the descriptors closed, so it cannot touch one that has
// been reused. Instruments and injected faults are kept for a later start(), while unsent replies
// and a half-received frame are discarded.
void SerialSimulator::stop() {
    if (thread_.joinable()) {
        char byte = 0;
        if (::write(wakeFds_[1], &byte, 1) < 0) { /* the thread also ends on a closed pipe */ }
        thread_.join();
    }
    for (int *fd : {&fd_, &holdFd_, &wakeFds_[0], &wakeFds_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    parse_ = Parse::Idle;
    awaitingReply_ = false;
    out_.clear();
    in_.clear();
}

// The caller must hold mutex_, which is not recursive. The shared pointer keeps the station alive
// after the lock is released, even if it is removed from the map meanwhile.
std::shared_ptr<SerialSimulator::Station> SerialSimulator::find(const Key &key) {
    auto it = stations_.find(key);
    return it == stations_.end() ? nullptr : it->second;
}

// The lock covers the lookup alone. The returned reference is good for as long as the instrument
// stays in the map, so it must not be used after removeInstrument() for that address.
Instrument &SerialSimulator::instrument(int group, int user) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto station = find({group, user});
    if (!station) throw std::out_of_range("no instrument at " + keyText(group, user));
    return station->model;
}

// Works while the line is running: the next completed frame for the address finds the new
// instrument. An address in use is refused, not replaced, and an empty identity gets the default
// one for the address.
Instrument &SerialSimulator::addInstrument(const SerialInstrumentConfig &config) {
    if (config.group < 0 || config.group > 15 || config.user < 0 || config.user > 15)
        throw std::invalid_argument("addresses are 0..15");
    std::lock_guard<std::mutex> lock(mutex_);
    Key key{config.group, config.user};
    if (find(key)) throw std::invalid_argument("an instrument is already at " + keyText(config.group, config.user));
    auto station = std::make_shared<Station>(
        config, config.identity.empty() ? defaultIdentity(config.group, config.user) : config.identity);
    stations_[key] = station;
    return station->model;
}

bool SerialSimulator::removeInstrument(int group, int user) {
    std::lock_guard<std::mutex> lock(mutex_);
    return stations_.erase({group, user}) > 0;
}

// Takes effect on a running line. feed() looks the setting up at the ETX of a select, and
// sendBlock() when it builds an answer.
bool SerialSimulator::setBlockCheck(int group, int user, bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto station = find({group, user});
    if (!station) return false;
    station->config.blockCheck = on;
    return true;
}

void SerialSimulator::inject(const SerialFault &fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
}

void SerialSimulator::clearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

bool SerialSimulator::setTrace(const std::string &target) { return trace_.open(target); }

// Called with mutex_ held: takes one use of the earliest injected fault of
// one of `kinds` that applies to the instrument at `key`.
bool SerialSimulator::takeFault(const Key &key, std::initializer_list<SerialFaultKind> kinds, SerialFault &fault) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // Faults of other kinds are passed over but stay in the list, so a "partial" injected
        // first does not hold up a later "nak": the select takes the "nak" and the "partial" waits
        // for an answer block.
        if (std::find(kinds.begin(), kinds.end(), it->kind) == kinds.end()) continue;
        // A negative group stands for any instrument.
        if (it->group >= 0 && (it->group != key.first || it->user != key.second)) continue;
        fault = *it;
        // The copy above has to come first because the entry may be erased here. A count of 2 goes
        // to 1 and stays, then to 0 and is removed; a negative count is left untouched.
        if (it->count > 0 && --it->count == 0) faults_.erase(it);
        trace_.line("note", std::string("fault ") + kindName(fault.kind) + " for " + keyText(key.first, key.second));
        return true;
    }
    return false;
}

void SerialSimulator::queue(std::string bytes, Clock::time_point due) { queue(std::move(bytes), due, Chunk{}); }

// Keeps the queue sorted by due time, with equal times in order of arrival. An EOT due now
// therefore goes ahead of an ACK held back by 200 ms. Chunks marked started are stepped over, so a
// new reply cannot land between the paced bytes of one already going out.
void SerialSimulator::queue(std::string bytes, Clock::time_point due, Chunk chunk) {
    chunk.bytes = std::move(bytes);
    chunk.due = due;
    auto at = std::find_if(out_.begin(), out_.end(), [due](const Chunk &c) { return !c.started && c.due > due; });
    out_.insert(at, std::move(chunk));
}

// Takes one byte through the frame grammar: EOT, four address digits, then either "sr" STX text
// ETX with an optional check byte, or "po" ENQ. For example, EOT "2255po" ENQ polls group 2, user
// 5. In Idle, an ACK or NAK to the last answer block is the one thing that counts.
void SerialSimulator::feed(char byte) {
    // A broken frame gets no reply at all; the parser goes back to waiting for the next EOT.
    auto drop = [this](const char *why) {
        trace_.line("note", std::string("frame dropped: ") + why);
        parse_ = Parse::Idle;
    };
    if (byte == EOT) {
        // Every frame starts with EOT, also one that cuts a broken frame short.
        if (parse_ != Parse::Idle && parse_ != Parse::Check) drop("cut short by EOT");
        // frameDone() tells a select from a poll by parse_, so it must run before parse_ is set to
        // Address.
        if (parse_ == Parse::Check) {
            hasCheck_ = false;  // no block check came: the select is refused below
            frameDone();
        }
        // A new frame ends the wait for ACK or NAK. The unacknowledged answer is still in the
        // instrument's output queue, so another poll can fetch it.
        awaitingReply_ = false;
        parse_ = Parse::Address;
        digits_.clear();
        command_.clear();
        return;
    }
    switch (parse_) {
    case Parse::Idle:
        if (awaitingReply_ && (byte == ACK || byte == NAK)) {
            awaitingReply_ = false;
            std::lock_guard<std::mutex> lock(mutex_);
            auto station = find(lastBlock_.key);
            if (byte == ACK) {
                // The answer leaves the instrument on ACK, and only if it is still the text that
                // was sent. A request through control() may have replaced it in between, and the
                // newer answer must not be lost.
                if (station && station->model.peekOutput() == lastBlock_.text) station->model.takeOutput();
                queue(std::string(1, EOT), inputTime_);
            } else if (station && station->model.hasOutput()) {
                // A NAK repeats whatever the instrument holds now, and sendBlock() looks for
                // faults again, so one with uses left also hits the repeat. There is no limit on
                // repeats.
                sendBlock(station, inputTime_);
            } else {
                queue(std::string(1, EOT), inputTime_);
            }
        }
        return;
    case Parse::Address:
        if (hexValue(byte) < 0) return drop("address digit expected");
        digits_ += byte;
        if (digits_.size() == 4) {
            // Each address digit is sent twice as a check. "AA33" addresses group 10, user 3,
            // while "A133" is dropped. Values are compared, not characters, so "aA" is a valid
            // pair.
            if (hexValue(digits_[0]) != hexValue(digits_[1]) || hexValue(digits_[2]) != hexValue(digits_[3]))
                return drop("address digits differ");
            frameKey_ = {hexValue(digits_[0]), hexValue(digits_[2])};
            parse_ = Parse::Command;
        }
        return;
    case Parse::Command:
        command_ += static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
        if (command_.size() == 2) {
            if (command_ == "sr") parse_ = Parse::Stx;
            else if (command_ == "po") parse_ = Parse::Enq;
            else drop("unknown command letters");
        }
        return;
    case Parse::Stx:
        if (byte != STX) return drop("STX expected");
        text_.clear();
        parse_ = Parse::Text;
        return;
    case Parse::Text:
        if (byte == ETX) {
            bool checked = false;
            {
                // Whether another byte belongs to the frame depends on the instrument's setting,
                // so it is looked up here. The inner block releases mutex_ before frameDone()
                // locks it again; holding it across that call would deadlock.
                std::lock_guard<std::mutex> lock(mutex_);
                auto station = find(frameKey_);
                checked = station && station->config.blockCheck;
            }
            if (checked) {
                parse_ = Parse::Check;
            } else {
                hasCheck_ = false;
                frameDone();
            }
            return;
        }
        text_ += byte;
        // A text of exactly 4096 bytes is still accepted. The limit keeps a missing ETX from
        // growing the buffer without end.
        if (text_.size() > 4096) drop("text too long");
        return;
    case Parse::Check:
        check_ = byte;
        hasCheck_ = true;
        frameDone();
        return;
    case Parse::Enq:
        if (byte != ENQ) return drop("ENQ expected");
        frameDone();
        return;
    }
}

// The kind of frame is read from parse_ before it is reset: a select ends in Text or Check, a poll
// in Enq. mutex_ then stays held through onSelect() or onPoll(), as takeFault() requires. A frame
// for an address without an instrument gets silence, so the master runs into its timeout.
void SerialSimulator::frameDone() {
    bool select = parse_ == Parse::Text || parse_ == Parse::Check;
    parse_ = Parse::Idle;
    std::lock_guard<std::mutex> lock(mutex_);
    auto station = find(frameKey_);
    std::string who = keyText(frameKey_.first, frameKey_.second);
    if (!station) {
        trace_.line("note", (select ? "select for " : "poll for ") + who + ": no such instrument, ignored");
        return;
    }
    if (select) onSelect(station);
    else onPoll(station);
}

// The four faults tried first replace the whole exchange: the message is not executed. A "late"
// fault delays just the reply, while the message itself runs at once. An ACK says that the text
// arrived intact, not that the instrument accepted the command.
void SerialSimulator::onSelect(const std::shared_ptr<Station> &station) {
    SerialFault fault;
    // Replies are timed from when the last byte was through on the line, not from when this thread
    // got round to it.
    auto now = inputTime_;
    if (takeFault(frameKey_, {SerialFaultKind::Silent, SerialFaultKind::Eot, SerialFaultKind::Nak,
                              SerialFaultKind::Junk},
                  fault)) {
        if (fault.kind == SerialFaultKind::Eot) queue(std::string(1, EOT), now);
        if (fault.kind == SerialFaultKind::Nak) queue(std::string(1, NAK), now);
        if (fault.kind == SerialFaultKind::Junk) queue(fault.junk, now);
        return;
    }
    auto due = now;
    if (takeFault(frameKey_, {SerialFaultKind::Late}, fault)) due += std::chrono::milliseconds(fault.delayMs);
    if (station->config.blockCheck && (!hasCheck_ || check_ != blockCheck(text_ + ETX))) {
        trace_.line("note", "select for " + keyText(frameKey_.first, frameKey_.second) + ": block check " +
                                (hasCheck_ ? "wrong" : "missing") + ", NAK");
        queue(std::string(1, NAK), due);
        return;
    }
    // end=true closes the program message, as the text need not contain a line feed.
    station->model.receive(text_, true);
    queue(std::string(1, ACK), due);
}

void SerialSimulator::onPoll(const std::shared_ptr<Station> &station) {
    SerialFault fault;
    auto now = inputTime_;
    // "nak" is not in this list, so such a fault stays in place until a select comes.
    if (takeFault(frameKey_, {SerialFaultKind::Silent, SerialFaultKind::Eot, SerialFaultKind::Junk}, fault)) {
        if (fault.kind == SerialFaultKind::Eot) queue(std::string(1, EOT), now);
        if (fault.kind == SerialFaultKind::Junk) queue(fault.junk, now);
        return;
    }
    auto due = now;
    if (takeFault(frameKey_, {SerialFaultKind::Late}, fault)) due += std::chrono::milliseconds(fault.delayMs);
    // With nothing to say the instrument answers a poll with a bare EOT.
    if (!station->model.hasOutput()) {
        queue(std::string(1, EOT), due);
        return;
    }
    sendBlock(station, due);
}

// Called with mutex_ held.
void SerialSimulator::sendBlock(const std::shared_ptr<Station> &station, Clock::time_point due) {
    Key key{station->config.group, station->config.user};
    // The answer is only looked at here; feed() removes it once the ACK arrives, so it can be sent
    // again after a NAK or a new poll.
    std::string text = station->model.peekOutput();
    std::string block = std::string(1, STX) + text + ETX;
    if (station->config.blockCheck) block += blockCheck(text + ETX);
    SerialFault fault;
    // "corrupt" changes the last byte of the block, which is the check byte only when block check
    // is on; otherwise it would hit the ETX. The lists are named variables because copying an
    // initializer_list does not copy its elements, which must outlive the call.
    std::initializer_list<SerialFaultKind> withCheck = {SerialFaultKind::Corrupt, SerialFaultKind::Partial,
                                                        SerialFaultKind::Long};
    std::initializer_list<SerialFaultKind> withoutCheck = {SerialFaultKind::Partial, SerialFaultKind::Long};
    if (takeFault(key, station->config.blockCheck ? withCheck : withoutCheck, fault)) {
        if (fault.kind == SerialFaultKind::Corrupt) block.back() = static_cast<char>(block.back() ^ 0x01);
        // Sends the first half of the text without ETX or check byte: of the 15 bytes of
        // "+1.500000E+00\r\n" the master gets STX and "+1.5000".
        if (fault.kind == SerialFaultKind::Partial) block = std::string(1, STX) + text.substr(0, text.size() / 2);
        if (fault.kind == SerialFaultKind::Long) {
            std::string padded = text;
            // Pads with '#' up to the requested length, and never shortens the text. No ETX
            // follows.
            padded.resize(std::max(fault.length, padded.size()), '#');
            block = std::string(1, STX) + padded;
        }
    }
    Chunk chunk;
    chunk.block = true;
    chunk.key = key;
    // Holds the true answer even when a fault has altered the block, since the ACK handling
    // compares it with the instrument's output.
    chunk.text = text;
    queue(block, due, chunk);
}

// Sends what is due and returns at the first chunk that is not; run() then sleeps until that
// chunk's time. When paced, one byte goes out per byte time: at 9600 baud a reply due at 0 on a
// free line sends its bytes at about 1.04 ms, 2.08 ms and so on.
void SerialSimulator::writeDue() {
    while (!out_.empty()) {
        auto now = Clock::now();
        Chunk &chunk = out_.front();
        if (chunk.due > now) return;
        const bool paced = byteTime_.count() > 0;
        const auto byteTime = std::chrono::duration_cast<Clock::duration>(byteTime_);
        if (paced && !chunk.started && !chunk.bytes.empty()) {
            // A byte reaches the other end when its 10 bit times are over,
            // the first one of a chunk too.
            chunk.started = true;
            // outputFree_ is when the previous byte was through, so two chunks due at the same
            // time follow each other instead of overlapping.
            chunk.due = std::max(chunk.due, outputFree_) + byteTime;
            if (chunk.due > now) return;
        }
        std::size_t n = paced ? 1 : chunk.bytes.size();
        ssize_t written = chunk.bytes.empty() ? 0 : ::write(fd_, chunk.bytes.data(), n);
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                // The output buffer is full or a signal came in: trying again after 1 ms avoids a
                // busy loop.
                chunk.due = now + std::chrono::milliseconds(1);
                return;
            }
            trace_.line("note", std::string("write failed: ") + std::strerror(errno));
            out_.pop_front();
            continue;
        }
        trace_.bytes("send", chunk.bytes.substr(0, static_cast<std::size_t>(written)));
        chunk.bytes.erase(0, static_cast<std::size_t>(written));
        if (paced) outputFree_ = chunk.due;
        if (!chunk.bytes.empty()) {
            // Counts on from the due time and not from the clock, so a late wake-up does not add
            // up over a long block.
            if (paced) chunk.due += byteTime;
            continue;
        }
        // An ACK or NAK counts only after the whole block has been written. The copy must be made
        // before pop_front(), because chunk refers to the front element.
        if (chunk.block) {
            awaitingReply_ = true;
            lastBlock_ = chunk;
        }
        out_.pop_front();
    }
}

void SerialSimulator::run() {
#ifdef __linux__
    // Paced bytes are due at exact times: wake up for them without the
    // default 50 us of timer slack, which is a tenth of a byte at 19200 baud.
    if (byteTime_.count() > 0) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    char buffer[512];
    for (;;) {
        auto now = Clock::now();
        Clock::time_point wake = Clock::time_point::max();
        if (!out_.empty()) wake = std::min(wake, out_.front().due);
        if (!in_.empty()) wake = std::min(wake, nextInput_);
        timespec timeout{};
        timespec *timeoutPtr = nullptr;
        // A zero timeout makes ppoll return at once, trading a busy processor for the best timing.
        // Otherwise the thread sleeps until the next byte is due in either direction, or without
        // limit when nothing is queued. ppoll takes nanoseconds; the whole milliseconds of poll
        // would be too coarse for a byte of about 0.5 ms at 19200 baud.
        if (options_.busyWait) {
            timeoutPtr = &timeout;
        } else if (wake != Clock::time_point::max()) {
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count();
            if (ns < 0) ns = 0;
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
            timeoutPtr = &timeout;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        int ready = ppoll(fds, 2, timeoutPtr, nullptr);
        // After EINTR the revents fields are still zero, so the pass goes on with the queued
        // bytes.
        if (ready < 0 && errno != EINTR) return;
        // Any event on the wake pipe, a byte or a hang-up, ends the thread.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                trace_.bytes("recv", std::string_view(buffer, static_cast<std::size_t>(n)));
                // The first byte starts on the line now, or when the one
                // before it is through, and is taken 10 bit times later.
                if (in_.empty() && byteTime_.count() > 0)
                    nextInput_ = std::max(nextInput_, Clock::now()) +
                                 std::chrono::duration_cast<Clock::duration>(byteTime_);
                in_.insert(in_.end(), buffer, buffer + n);
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // A device without its other end: do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        now = Clock::now();
        // The terminal may deliver several bytes in one read, but each is handed on when it would
        // have been through on a real line. Three bytes read together at 9600 baud are fed about
        // 1.04, 2.08 and 3.13 ms later. Without pacing the queue is emptied at once.
        while (!in_.empty() && (byteTime_.count() == 0 || now >= nextInput_)) {
            char byte = in_.front();
            in_.pop_front();
            // A reply starts when the byte before it was through, however
            // late this thread woke up.
            inputTime_ = byteTime_.count() > 0 ? nextInput_ : now;
            // The next byte, already there, follows on the line at once.
            if (byteTime_.count() > 0 && !in_.empty())
                nextInput_ += std::chrono::duration_cast<Clock::duration>(byteTime_);
            feed(byte);
        }
        // Runs after the input so that replies already due leave in the same pass.
        writeDue();
    }
}

// Serves one text request on the caller's thread, beside the running line. False means that reply
// holds "error: " and the reason; on true, reply may be empty. mutex_ is not held across the
// branches, since the methods they call lock it themselves.
bool SerialSimulator::control(const std::string &request, std::string &reply) {
    std::vector<std::string> w = splitWords(request);
    reply.clear();
    auto fail = [&reply](const std::string &why) {
        reply = "error: " + why;
        return false;
    };
    if (w.empty()) return fail("empty request");
    const std::string verb = lowered(w[0]);
    int group = 0, user = 0;
    // Returns null both for a malformed address and for one without an instrument. The shared
    // pointer lets the request finish on its instrument even if another thread removes it.
    auto station = [&](std::size_t i) -> std::shared_ptr<Station> {
        if (i >= w.size() || !parseKey(w[i], group, user)) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        return find({group, user});
    };
    std::shared_ptr<Station> s;

    if (verb == "help") {
        reply = kHelp;
    } else if (verb == "path") {
        reply = path_;
    } else if (verb == "list") {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &entry : stations_)
            reply += (reply.empty() ? "" : " ") + keyText(entry.first.first, entry.first.second);
    } else if (verb == "add") {
        SerialInstrumentConfig config;
        if (w.size() < 2 || w.size() > 3 || !parseKey(w[1], config.group, config.user))
            return fail("add G,U [bcc=on|off]");
        if (w.size() == 3) {
            std::string flag = lowered(w[2]);
            if (flag != "bcc=on" && flag != "bcc=off") return fail("add G,U [bcc=on|off]");
            config.blockCheck = flag == "bcc=on";
        }
        try {
            // parseKey() has already checked the range, so what arrives here is an address that is
            // already taken.
            addInstrument(config);
        } catch (const std::invalid_argument &e) {
            return fail(e.what());
        }
    } else if (verb == "remove") {
        if (w.size() != 2 || !parseKey(w[1], group, user) || !removeInstrument(group, user))
            return fail("remove G,U: no instrument there");
    } else if (verb == "block-check") {
        if (w.size() != 3 || !parseKey(w[1], group, user) || (w[2] != "on" && w[2] != "off") ||
            !setBlockCheck(group, user, w[2] == "on"))
            return fail("block-check G,U on|off");
    } else if (verb == "idn") {
        if (!(s = station(1)) || w.size() < 3) return fail("idn G,U TEXT");
        s->model.setIdentity(restAfterWords(request, 2));
    } else if (verb == "load") {
        double ohms = 0;
        if (w.size() != 3 || !toLoad(w[2], ohms)) return fail("load G,U|all OHMS|open");
        if (lowered(w[1]) == "all") {
            // The lock is held over the whole loop so that no instrument is added or removed
            // during the iteration.
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto &entry : stations_) entry.second->model.setLoad(ohms);
        } else {
            if (!(s = station(1))) return fail("load: no instrument at " + w[1]);
            s->model.setLoad(ohms);
        }
    } else if (verb == "state") {
        if (!(s = station(1))) return fail("state G,U: no instrument there");
        reply = stateText(s->model) + " bcc=" + (s->config.blockCheck ? "on" : "off");
    } else if (verb == "log") {
        if (!(s = station(1))) return fail("log G,U: no instrument there");
        reply = logText(s->model);
    } else if (verb == "clear-log") {
        if (!(s = station(1))) return fail("clear-log G,U: no instrument there");
        s->model.clearLog();
    } else if (verb == "exec") {
        if (!(s = station(1))) return fail("exec G,U MESSAGE: no instrument there");
        // Goes straight to the instrument, past framing and injected faults. The new message
        // discards an answer still waiting for a poll, and its own answer is taken here, so the
        // master does not see it.
        s->model.execute(restAfterWords(request, 2));
        reply = s->model.takeOutput();
    } else if (verb == "fault") {
        SerialFault fault;
        std::string why;
        if (!parseSerialFault(restAfterWords(request, 1), fault, why)) return fail(why);
        inject(fault);
    } else if (verb == "clear-faults") {
        clearFaults();
    } else if (verb == "trace") {
        std::string target = restAfterWords(request, 1);
        if (!setTrace(target)) return fail("trace: cannot open " + target);
    } else {
        return fail("unknown request '" + w[0] + "' (try help)");
    }
    return true;
}

}  // namespace kt5241::sim
