/*
 * Assembles a client's bytes into lines, recognises the few status messages that get special
 * handling, and holds errors per client. LineReader::take keeps a refusal until the line feed, so
 * a bad line yields one Line however many faults it has. ClientErrors::add feeds two stores, the
 * entry queue and the event bits, which next and eventStatus drain independently; clear empties
 * both.
 */
#include "input_rules.h"

#include <kt5241/client/status_words.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace kt5241::gateway {

namespace {

bool refusedByte(unsigned char byte) { return byte < 0x20 || byte >= 0x7f; }

std::string upperTrimmed(const std::string &message) {
    std::size_t start = 0, end = message.size();
    while (start < end && message[start] == ' ') ++start;
    while (end > start && message[end - 1] == ' ') --end;
    std::string text;
    for (std::size_t i = start; i < end; ++i)
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(message[i])));
    return text;
}

// Takes one header word in its short or long form from `text` at `at`.
bool takeWord(std::string_view text, std::size_t &at, std::string_view shortForm, std::string_view longForm) {
    // The long form is tried first: SYST would also match the front of SYSTEM and leave EM, which
    // fails the caller's test for a colon.
    for (std::string_view form : {longForm, shortForm}) {
        if (text.substr(at, form.size()) == form) {
            at += form.size();
            return true;
        }
    }
    return false;
}

// The event status bit of one of the gateway's own entries; its queue's
// overflow (-350) stands for entries lost, not for an error of the device.
int eventBitOfEntry(int code) { return code == -350 ? 0 : client::eventBitOf(code); }

}  // namespace

std::string GatewayError::entry() const { return std::to_string(code) + ",\"" + text + "\""; }

GatewayError invalidCharacter() { return {-101, "Invalid character"}; }
GatewayError tooMuchData() { return {-223, "Too much data"}; }
GatewayError queueOverflow() { return {-350, "Queue overflow"}; }

GatewayError deviceSpecific(const std::string &detail) {
    std::string text = "Device-specific error;" + detail;
    // entry() puts the text between double quotes without escaping, so a quote inside it would end
    // the string early.
    for (char &c : text)
        if (c == '"') c = '\'';
    return {-300, text};
}

std::optional<Line> LineReader::take(char byte) {
    const auto u = static_cast<unsigned char>(byte);
    if (u == '\n') {
        // Built before the reset below, because it copies text_ and refusal_.
        Line line{refusal_ ? std::string() : text_, refusal_};
        const bool empty = !refusal_ && text_.empty();
        text_.clear();
        refusal_.reset();
        carriageReturn_ = false;
        midLine_ = false;
        if (empty) return std::nullopt;
        return line;
    }
    midLine_ = true;
    if (refusal_) return std::nullopt;  // the rest of a refused line is dropped
    if (carriageReturn_) {
        // A CR that no LF follows is a control byte like any other.
        refusal_ = invalidCharacter();
        return std::nullopt;
    }
    if (u == '\r') {
        // The next byte decides whether this CR belongs to a line end. It takes no room in text_,
        // so 100 bytes followed by CR LF still pass.
        carriageReturn_ = true;
        return std::nullopt;
    }
    if (refusedByte(u)) {
        refusal_ = invalidCharacter();
    } else if (text_.size() >= kMostMessageBytes) {
        refusal_ = tooMuchData();
    } else {
        text_ += byte;
    }
    return std::nullopt;
}

bool isQuery(const std::string &message) { return message.find('?') != std::string::npos; }

bool isErrorQuery(const std::string &message) {
    const std::string text = upperTrimmed(message);
    // For ":syst:err?" the position goes 1, 5, 6, 9, and the "?" left over matches; a further
    // message after a ';' fails that last comparison.
    std::size_t at = text.size() > 0 && text[0] == ':' ? 1 : 0;
    if (!takeWord(text, at, "SYST", "SYSTEM") || text.substr(at, 1) != ":") return false;
    ++at;
    if (!takeWord(text, at, "ERR", "ERROR")) return false;
    if (text.substr(at, 1) == ":") {
        ++at;
        if (!takeWord(text, at, "NEXT", "NEXT")) return false;
    }
    return text.substr(at) == "?";
}

bool isEventStatusQuery(const std::string &message) { return upperTrimmed(message) == "*ESR?"; }
bool isClearStatus(const std::string &message) { return upperTrimmed(message) == "*CLS"; }

void ClientErrors::add(const GatewayError &error) {
    // The bit is recorded even when the queue is full and the entry itself is lost.
    eventBits_ |= eventBitOfEntry(error.code);
    if (entries_.size() < kQueueEntries) {
        entries_.push_back(error);
    } else {
        entries_.back() = queueOverflow();
    }
}

std::optional<std::string> ClientErrors::next() {
    if (entries_.empty()) return std::nullopt;
    const std::string entry = entries_.front().entry();
    entries_.pop_front();
    return entry;
}

std::string ClientErrors::eventStatus(const std::string &answer) {
    char *end = nullptr;
    const long value = std::strtol(answer.c_str(), &end, 10);
    // Unless the whole answer is one number in 0..255, it goes back unchanged and the bits stay
    // pending for a later query. With 32 pending, "16" becomes "48".
    if (answer.empty() || end == answer.c_str() || *end != '\0' || value < 0 || value > 255) return answer;
    const long combined = value | eventBits_;
    eventBits_ = 0;
    return std::to_string(combined);
}

void ClientErrors::clear() {
    entries_.clear();
    eventBits_ = 0;
}

}  // namespace kt5241::gateway
