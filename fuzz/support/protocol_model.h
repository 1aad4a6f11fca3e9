// An independent model of the serial block protocol, written from the rules
// of the line and not from the driver's code, for the fuzz targets to
// compare the driver with: the frames it must write, and the outcome of a
// select or poll exchange for a given stream of bytes from the instrument.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kt5241::fuzz {

constexpr char kEot = 4, kStx = 2, kEtx = 3, kEnq = 5, kAck = 6, kNak = 21;

// Address digits are written upper case ("A" to "F" for 10 to 15).
inline char address_digit(int value) { return "0123456789ABCDEF"[value & 15]; }

// XOR of the bytes as unsigned values, bit 7 set.
inline char block_check(const std::string &textAndEtx) {
    unsigned value = 0;
    for (const char c : textAndEtx) value ^= static_cast<unsigned char>(c);
    return static_cast<char>(value | 0x80u);
}

inline std::string frame_head(int group, int user) {
    std::string head(1, kEot);
    head += address_digit(group);
    head += address_digit(group);
    head += address_digit(user);
    head += address_digit(user);
    return head;
}

inline std::string select_frame(int group, int user, const std::string &text, bool check) {
    std::string frame = frame_head(group, user) + "sr" + kStx + text + kEtx;
    if (check) frame += block_check(text + kEtx);
    return frame;
}

inline std::string poll_frame(int group, int user) { return frame_head(group, user) + "po" + kEnq; }

// The bytes from the instrument, read one at a time; -1 once used up (a
// time-out).
class Stream {
public:
    Stream(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    int next() { return pos_ < size_ ? data_[pos_++] : -1; }
    size_t used() const { return pos_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// The most stray reply bytes (neither ACK, NAK nor EOT) a select exchange
// takes before it gives up with 231 (the outcome unknown); the driver's
// public header names it.
constexpr int kMaxStrayReplies = 16;

struct SelectOutcome {
    int status = 0;
    int frames = 0;  // select frames written, a failed write included
    int pauses = 0;  // one after every reply byte received
    int drains = 0;  // the line brought back into step before a frame goes again
};

// A select exchange whose `failWriteAt`-th frame write fails (0: none).
inline SelectOutcome model_select(Stream &in, int retryLimit, int failWriteAt) {
    SelectOutcome out;
    int retries = 0, strays = 0;
    for (;;) {
        ++out.frames;
        if (out.frames == failWriteAt) return out.status = 230, out;
        const int reply = in.next();
        if (reply < 0) return out.status = 231, out;
        ++out.pauses;
        if (reply == kEot) return out.status = 301, out;
        if (reply == kAck) return out.status = 0, out;
        if (reply == kNak) {
            if (retries >= retryLimit) return out.status = 300, out;
            ++retries;
        } else {
            // The rest of a stray reply would be taken for the replies to
            // the frames sent again: the line is read into step first.
            if (strays >= kMaxStrayReplies) return out.status = 231, out;
            ++strays;
            ++out.drains;
        }
    }
}

struct PollOutcome {
    int status = 0;
    std::string answer;   // on 0
    std::string replies;  // the ACK and NAK bytes the driver writes
};

// The block the instrument sends again after the last NAK, read and
// dropped: the opening byte, which may take two time-outs (EOT, or
// nothing, ends it), the text up to ETX or 99 bytes (nothing ends it), then
// the check byte.
inline void model_drop_block_sent_again(Stream &in) {
    int opening = in.next();
    if (opening < 0) opening = in.next();
    if (opening < 0 || opening == kEot) return;
    for (int n = 0; n < 99; ++n) {
        const int byte = in.next();
        if (byte < 0) return;
        if (byte == kEtx) break;
    }
    in.next();
}

// The longest block text read to its ETX: five pieces of 99 bytes, the ETX
// within them (the driver's public header names it).
constexpr int kMaxBlockText = 494;
// What reaches the caller: the text without its line end, at most this long.
constexpr size_t kAnswerMax = 97;

// Reading one answer block: the opening byte, which may take two time-outs
// (EOT ends the exchange with 301, any byte but STX with 231); the text, up
// to its ETX however long, in pieces of 99 bytes, at most kMaxBlockText of
// them before the ETX; the block check character when `check`.  A differing
// check is refused with NAK and the block read again, up to `retryLimit`
// times (the one sent again after the last NAK is dropped); an accepted
// block gets ACK, and its text without the last two bytes, up to a NUL and
// at most 97 characters, is the answer: 239 when the answer had more.
inline PollOutcome model_read_answer(Stream &in, bool check, int retryLimit) {
    PollOutcome out;
    int retries = 0;
    for (;;) {
        int opening = in.next();
        if (opening < 0) opening = in.next();
        if (opening == kEot) return out.status = 301, out;
        if (opening != kStx) return out.status = 231, out;
        std::string text;
        bool ended = false;
        while (!ended && text.size() < static_cast<size_t>(kMaxBlockText) + 1) {
            const int byte = in.next();
            if (byte < 0) return out.status = 231, out;
            if (byte == kEtx) {
                ended = true;
            } else {
                text += static_cast<char>(byte);
            }
        }
        if (!ended) return out.status = 231, out;
        if (check) {
            const int received = in.next();
            if (received < 0) return out.status = 231, out;
            if (static_cast<char>(received) != block_check(text + kEtx)) {
                out.replies += kNak;
                if (retries >= retryLimit) {
                    model_drop_block_sent_again(in);
                    return out.status = 300, out;
                }
                ++retries;
                continue;
            }
        }
        out.replies += kAck;
        const size_t answerLength = text.size() > 2 ? text.size() - 2 : 0;
        out.answer = text.substr(0, std::min(answerLength, kAnswerMax)).c_str();  // up to a NUL
        return out.status = answerLength > kAnswerMax ? 239 : 0, out;
    }
}

}  // namespace kt5241::fuzz
