// An instrument on the fake serial line that answers by a script, and the
// byte texts of the block protocol as the instrument sees them.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>

#include "fake_serial_port.h"

namespace kt5241::testing {

inline std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) text += static_cast<char>(value);
    return text;
}

// The block check character of a text and its ETX, as the instrument
// computes it.
inline char check_of(const std::string &textAndEtx) {
    unsigned value = 0;
    for (char c : textAndEtx) value ^= static_cast<unsigned char>(c);
    return static_cast<char>(value | 0x80u);
}

// An answer block: STX, the text, ETX and, when `withCheck`, the check.
inline std::string block(const std::string &text, bool withCheck) {
    std::string textAndEtx = text + '\x03';
    std::string result = '\x02' + textAndEtx;
    if (withCheck) result += check_of(textAndEtx);
    return result;
}

// Answers each select frame with the next of `selectReplies` (ACK once they
// are used up), the poll frame and each NAK with the next of `blocks`
// (`otherBlock` once they are used up, silence by default), and the
// driver's ACK of a block with `closing`.
struct ScriptedInstrument {
    std::deque<std::string> selectReplies;
    std::deque<std::string> blocks;
    std::string otherBlock;
    std::string closing = "\x04";

    void attach(FakeSerialPort &port) {
        port.responder = [this](int, const std::string &written) { return respond(written); };
    }

    std::string respond(const std::string &written) {
        if (written.size() >= 7 && written[0] == '\x04') {
            const std::string command = written.substr(5, 2);
            if (command == "sr") return next(selectReplies, "\x06");
            if (command == "po") return next(blocks, otherBlock);
        }
        if (written == "\x15") return next(blocks, otherBlock);
        if (written == "\x06") return closing;
        return "";
    }

private:
    static std::string next(std::deque<std::string> &queue, const std::string &otherwise) {
        if (queue.empty()) return otherwise;
        std::string reply = queue.front();
        queue.pop_front();
        return reply;
    }
};

}  // namespace kt5241::testing
