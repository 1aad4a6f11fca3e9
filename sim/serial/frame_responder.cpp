/*
 * Parses the line's bytes with a small state machine and answers complete frames for the addressed
 * instrument. A frame is EOT, four address digits and two letters, then either STX, text, ETX and
 * perhaps a check character (select), or ENQ (poll). Replies carry a due time counted from the
 * byte that caused them. An answer stays in its instrument until the driver's ACK, which counts
 * only after blockSent has been called. Parser state belongs to the line's thread, while mutex_
 * guards the stations and faults that other threads may change.
 */
#include "serial/frame_responder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace kt5241::sim {
namespace {

using namespace ctl;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string defaultIdentity(int group, int user) {
    char text[64];
    std::snprintf(text, sizeof text, "KT,5241 simulator,RS%X%X,1.0", group, user);
    return text;
}

// The block check of `text` followed by its ETX.
char blockCheckBefore(std::string_view text) {
    // XOR does not depend on order, so starting with ETX equals appending it: "A" gives 0x41 ^
    // 0x03 = 0x42, then 0xC2 with bit 7 set.
    unsigned char value = static_cast<unsigned char>(ETX);
    for (char c : text) value ^= static_cast<unsigned char>(c);
    return static_cast<char>(value | 0x80);
}

LineReply replyAt(SerialClock::time_point due, std::string bytes) {
    LineReply reply;
    reply.due = due;
    reply.bytes = std::move(bytes);
    return reply;
}

}  // namespace

char blockCheck(std::string_view textWithEtx) {
    unsigned char value = 0;
    for (char c : textWithEtx) value ^= static_cast<unsigned char>(c);
    return static_cast<char>(value | 0x80);
}

// ---- The instruments and the faults ----------------------------------------

std::shared_ptr<SerialStation> FrameResponder::find(const SerialAddress &key) {
    // Takes no lock itself: callers already hold mutex_, which is not recursive.
    auto it = stations_.find(key);
    return it == stations_.end() ? nullptr : it->second;
}

// The shared pointer keeps the station alive even after removeInstrument has taken it off the
// line.
std::shared_ptr<SerialStation> FrameResponder::station(int group, int user) {
    std::lock_guard<std::mutex> lock(mutex_);
    return find({group, user});
}

Instrument &FrameResponder::addInstrument(const SerialInstrumentConfig &config) {
    // Each address must fit the single hexadecimal digit it has in a frame.
    if (config.group < 0 || config.group > 15 || config.user < 0 || config.user > 15)
        throw std::invalid_argument("addresses are 0..15");
    std::lock_guard<std::mutex> lock(mutex_);
    const SerialAddress key{config.group, config.user};
    if (find(key))
        throw std::invalid_argument("an instrument is already at " + serialAddressText(config.group, config.user));
    auto added = std::make_shared<SerialStation>(
        config, config.identity.empty() ? defaultIdentity(config.group, config.user) : config.identity);
    stations_[key] = added;
    // The reference points into the shared station, so it lasts only until removal unless a
    // pointer from station() is still held.
    return added->model;
}

bool FrameResponder::removeInstrument(int group, int user) {
    std::lock_guard<std::mutex> lock(mutex_);
    // If a block from this instrument still awaits its ACK or NAK, answerToBlock finds no station
    // and just sends EOT.
    return stations_.erase({group, user}) > 0;
}

bool FrameResponder::setBlockCheck(int group, int user, bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = find({group, user});
    if (!found) return false;
    // The flag is read at the ETX and again in onSelect. Switched off between the two, the awaited
    // check character is still consumed but not compared.
    found->config.blockCheck = on;
    return true;
}

std::vector<SerialAddress> FrameResponder::addresses() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SerialAddress> keys;
    for (const auto &entry : stations_) keys.push_back(entry.first);
    return keys;
}

void FrameResponder::setLoadOfAll(double ohms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reaches only the instruments present now; one added later starts with the load in its own
    // config.
    for (auto &entry : stations_) entry.second->model.setLoad(ohms);
}

void FrameResponder::inject(const SerialFault &fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
}

void FrameResponder::clearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

// Called with mutex_ held: takes one use of the earliest injected fault of
// one of `kinds` that applies to the instrument at `key`.
bool FrameResponder::takeFault(const SerialAddress &key, std::initializer_list<SerialFaultKind> kinds,
                               SerialFault &fault) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (std::find(kinds.begin(), kinds.end(), it->kind) == kinds.end()) continue;
        // A negative group makes the fault apply to every instrument.
        if (it->group >= 0 && (it->group != key.first || it->user != key.second)) continue;
        // Copied first, because the erase below destroys the element. A count of 2 serves two uses
        // and then goes; a count of 0 or less is never used up.
        fault = *it;
        if (it->count > 0 && --it->count == 0) faults_.erase(it);
        trace_.line("note", std::string("fault ") + serialFaultName(fault.kind) + " for " +
                                serialAddressText(key.first, key.second));
        return true;
    }
    return false;
}

// ---- The frames ------------------------------------------------------------

void FrameResponder::restart() {
    // Digits, letters and text may stay behind, since startFrame and the next STX clear them.
    parse_ = Parse::Idle;
    awaitingReply_ = false;
}

void FrameResponder::take(char byte, SerialClock::time_point at, Replies &replies) {
    at_ = at;
    // Tested before the state, so EOT restarts even inside a text. A check character cannot be
    // mistaken for it, having bit 7 set.
    if (byte == EOT) return startFrame(replies);
    switch (parse_) {
    case Parse::Idle: return answerToBlock(byte, replies);
    case Parse::Address: return takeAddress(byte);
    case Parse::Command: return takeCommand(byte);
    case Parse::Stx:
        if (byte != STX) return drop("STX expected");
        text_.clear();
        parse_ = Parse::Text;
        return;
    case Parse::Text: return takeText(byte, replies);
    case Parse::Check:
        check_ = byte;
        hasCheck_ = true;
        return frameDone(replies);
    case Parse::Enq:
        if (byte != ENQ) return drop("ENQ expected");
        return frameDone(replies);
    }
}

void FrameResponder::drop(const char *why) {
    trace_.line("note", std::string("frame dropped: ") + why);
    // No reply goes out, and the rest of the broken frame is ignored until the next EOT, because
    // startFrame cleared awaitingReply_.
    parse_ = Parse::Idle;
}

// Every frame starts with EOT, also one that cuts a broken frame short.
void FrameResponder::startFrame(Replies &replies) {
    if (parse_ != Parse::Idle && parse_ != Parse::Check) drop("cut short by EOT");
    // This must come before the reset below: frameDone tells a select from a poll by parse_ and
    // still needs the old text and address.
    if (parse_ == Parse::Check) {
        hasCheck_ = false;  // no block check came: the select is refused below
        frameDone(replies);
    }
    // A new frame gives up the wait for an ACK, but the answer remains in the model and the next
    // poll offers it again.
    awaitingReply_ = false;
    parse_ = Parse::Address;
    digits_.clear();
    command_.clear();
}

// Between frames only the driver's ACK or NAK of the answer block counts.
void FrameResponder::answerToBlock(char byte, Replies &replies) {
    if (!awaitingReply_ || (byte != ACK && byte != NAK)) return;
    awaitingReply_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = find(lastBlock_.key);
    if (byte == ACK) {
        // Removes the answer only if it is still the one that was sent; the output may have
        // changed since, and a newer answer must not be lost.
        if (found && found->model.peekOutput() == lastBlock_.text) found->model.takeOutput();
        replies.push_back(replyAt(at_, std::string(1, EOT)));
    } else if (found && found->model.hasOutput()) {
        // A NAK gets a newly built block from the current output, so injected block faults can
        // strike the repeat too.
        sendBlock(*found, at_, replies);
    } else {
        replies.push_back(replyAt(at_, std::string(1, EOT)));
    }
}

// Four hexadecimal digits, each of the pair twice.
void FrameResponder::takeAddress(char byte) {
    if (hexValue(byte) < 0) return drop("address digit expected");
    digits_ += byte;
    if (digits_.size() < 4) return;
    // Compares values, not characters, so "aA" is a valid pair. "1122" gives group 1, user 2.
    if (hexValue(digits_[0]) != hexValue(digits_[1]) || hexValue(digits_[2]) != hexValue(digits_[3]))
        return drop("address digits differ");
    frameKey_ = {hexValue(digits_[0]), hexValue(digits_[2])};
    parse_ = Parse::Command;
}

void FrameResponder::takeCommand(char byte) {
    command_ += static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    if (command_.size() < 2) return;
    if (command_ == "sr") parse_ = Parse::Stx;
    else if (command_ == "po") parse_ = Parse::Enq;
    else drop("unknown command letters");
}

// The select text up to its ETX; the block check follows for an instrument
// that has it on.
void FrameResponder::takeText(char byte, Replies &replies) {
    if (byte != ETX) {
        text_ += byte;
        // A text of 4096 bytes is still accepted; one more drops the frame, which bounds memory
        // when no ETX comes.
        if (text_.size() > 4096) drop("text too long");
        return;
    }
    bool checked = false;
    {
        // The lock ends with this block because frameDone takes the same mutex. For an unknown
        // address no check is awaited, and a check character that follows is ignored in Idle.
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = find(frameKey_);
        checked = found && found->config.blockCheck;
    }
    if (checked) {
        parse_ = Parse::Check;
        return;
    }
    // Forgets the check character of an earlier frame, which must not count for this one.
    hasCheck_ = false;
    frameDone(replies);
}

void FrameResponder::frameDone(Replies &replies) {
    // Read before parse_ is reset, as the state is the only record of the frame's kind.
    const bool select = parse_ == Parse::Text || parse_ == Parse::Check;
    parse_ = Parse::Idle;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = find(frameKey_);
    if (!found) {
        trace_.line("note", (select ? "select for " : "poll for ") + serialAddressText(frameKey_.first, frameKey_.second) +
                                ": no such instrument, ignored");
        return;
    }
    if (select) onSelect(*found, replies);
    else onPoll(*found, replies);
}

// Called with mutex_ held, as are the two below.
void FrameResponder::onSelect(SerialStation &station, Replies &replies) {
    SerialFault fault;
    // These faults replace the whole exchange: the instrument never receives the text, and a
    // pending Late fault is not used up. Silent adds no reply.
    if (takeFault(frameKey_, {SerialFaultKind::Silent, SerialFaultKind::Eot, SerialFaultKind::Nak, SerialFaultKind::Junk},
                  fault)) {
        if (fault.kind == SerialFaultKind::Eot) replies.push_back(replyAt(at_, std::string(1, EOT)));
        if (fault.kind == SerialFaultKind::Nak) replies.push_back(replyAt(at_, std::string(1, NAK)));
        if (fault.kind == SerialFaultKind::Junk) replies.push_back(replyAt(at_, fault.junk));
        return;
    }
    auto due = at_;
    // Delays only the reply, ACK or NAK alike; the model still receives the text at once.
    if (takeFault(frameKey_, {SerialFaultKind::Late}, fault)) due += std::chrono::milliseconds(fault.delayMs);
    if (station.config.blockCheck && (!hasCheck_ || check_ != blockCheckBefore(text_))) {
        trace_.line("note", "select for " + serialAddressText(frameKey_.first, frameKey_.second) + ": block check " +
                                (hasCheck_ ? "wrong" : "missing") + ", NAK");
        replies.push_back(replyAt(due, std::string(1, NAK)));
        return;
    }
    station.model.receive(text_, true);
    replies.push_back(replyAt(due, std::string(1, ACK)));
}

void FrameResponder::onPoll(SerialStation &station, Replies &replies) {
    SerialFault fault;
    // Nak is not listed, so such a fault stays queued until a select takes it.
    if (takeFault(frameKey_, {SerialFaultKind::Silent, SerialFaultKind::Eot, SerialFaultKind::Junk}, fault)) {
        if (fault.kind == SerialFaultKind::Eot) replies.push_back(replyAt(at_, std::string(1, EOT)));
        if (fault.kind == SerialFaultKind::Junk) replies.push_back(replyAt(at_, fault.junk));
        return;
    }
    auto due = at_;
    if (takeFault(frameKey_, {SerialFaultKind::Late}, fault)) due += std::chrono::milliseconds(fault.delayMs);
    // EOT instead of a block tells the driver that there is no answer to fetch.
    if (!station.model.hasOutput()) {
        replies.push_back(replyAt(due, std::string(1, EOT)));
        return;
    }
    sendBlock(station, due, replies);
}

void FrameResponder::sendBlock(SerialStation &station, SerialClock::time_point due, Replies &replies) {
    const SerialAddress key{station.config.group, station.config.user};
    const std::string text = station.model.peekOutput();
    std::string block = std::string(1, STX) + text + ETX;
    if (station.config.blockCheck) block += blockCheckBefore(text);
    SerialFault fault;
    // Corrupt needs the check on, since it alters the block's last byte, which would otherwise be
    // the ETX.
    std::initializer_list<SerialFaultKind> withCheck = {SerialFaultKind::Corrupt, SerialFaultKind::Partial,
                                                        SerialFaultKind::Long};
    std::initializer_list<SerialFaultKind> withoutCheck = {SerialFaultKind::Partial, SerialFaultKind::Long};
    if (takeFault(key, station.config.blockCheck ? withCheck : withoutCheck, fault)) {
        // Flips the lowest bit and leaves bit 7 set: 0xC2 becomes 0xC3.
        if (fault.kind == SerialFaultKind::Corrupt) block.back() = static_cast<char>(block.back() ^ 0x01);
        // Half the text without ETX or check: five characters leave two.
        if (fault.kind == SerialFaultKind::Partial) block = std::string(1, STX) + text.substr(0, text.size() / 2);
        if (fault.kind == SerialFaultKind::Long) {
            std::string padded = text;
            // The larger size is taken so that padding never shortens the answer; this block also
            // lacks its ETX.
            padded.resize(std::max(fault.length, padded.size()), '#');
            block = std::string(1, STX) + padded;
        }
    }
    LineReply reply = replyAt(due, std::move(block));
    reply.block = true;
    reply.key = key;
    // Keeps the unaltered answer even when a fault changed the bytes, so that an ACK can be
    // matched with the model's output.
    reply.text = text;
    replies.push_back(std::move(reply));
}

void FrameResponder::blockSent(const LineReply &block) {
    // Set here and not in sendBlock, so an ACK that comes before the block is out is ignored.
    awaitingReply_ = true;
    lastBlock_ = block;
}

}  // namespace kt5241::sim
