// An independent model of the serial block protocol, written from the rules
// of the line and not from the driver's code, for the fuzz targets to
// compare the driver with: the frames it must write, and the outcome of a
// select or poll exchange for a given stream of bytes from the instrument.
#pragma once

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
            if (strays >= kMaxStrayReplies) return out.status = 231, out;
            ++strays;
        }
    }
}

struct PollOutcome {
    int status = 0;
    std::string answer;   // on 0
    std::string replies;  // the ACK and NAK bytes the driver writes
};

// The block the instrument sends again after the last NAK, read and
// dropped: the opening byte (EOT, or nothing, ends it), the text up to ETX
// or 99 bytes (nothing ends it), then the check byte.
inline void model_drop_block_sent_again(Stream &in) {
    const int opening = in.next();
    if (opening < 0 || opening == kEot) return;
    for (int n = 0; n < 99; ++n) {
        const int byte = in.next();
        if (byte < 0) return;
        if (byte == kEtx) break;
    }
    in.next();
}

// Reading one answer block: opening byte (EOT ends the exchange; anything
// else, or nothing, goes on), text up to ETX or 99 bytes, the block check
// character when `check`; a differing check is refused with NAK and the
// block read again, up to `retryLimit` times (the one sent again after the
// last NAK is dropped); an accepted block gets ACK and its text without the
// last two bytes, up to a NUL, is the answer.
inline PollOutcome model_read_answer(Stream &in, bool check, int retryLimit) {
    PollOutcome out;
    int retries = 0;
    for (;;) {
        if (in.next() == kEot) return out.status = 301, out;
        std::string text;
        bool complete = false;
        while (text.size() < 99) {
            const int byte = in.next();
            if (byte < 0) return out.status = 231, out;
            if (byte == kEtx) {
                complete = true;
                break;
            }
            text += static_cast<char>(byte);
        }
        (void)complete;  // 99 bytes without ETX count as a whole text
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
        const size_t keep = text.size() > 2 ? text.size() - 2 : 0;
        out.answer = text.substr(0, keep).c_str();  // up to a NUL
        return out.status = 0, out;
    }
}

}  // namespace kt5241::fuzz
