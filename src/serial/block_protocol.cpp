#include "serial/block_protocol.h"

#include <cstring>

#include "core/driver_state.h"
#include "core/text_format.h"
#include "kt5241.h"
#include "serial/serial_connections.h"

namespace kt5241 {
namespace {

constexpr char kSelectCommand[] = "sr";
constexpr char kPollCommand[] = "po";
constexpr double kReplyPauseSeconds = 0.01;
// A message of kMaxCmd characters and its line feed.
constexpr size_t kSelectTextMax = kMaxCmd + 1;
// What reaches the caller of a poll: the block's text without the
// instrument's line end, its last two bytes.
constexpr size_t kAnswerMax = kAnswerTextMax - 2;
// The text of an answer block is read in pieces of kAnswerTextMax bytes; a
// piece that stops short of that ended at the block's ETX.
constexpr int kBlockTextReads = 5;
static_assert(kBlockTextReads * kAnswerTextMax - 1 == kt5241_SERIAL_MAX_BLOCK_TEXT,
              "the header's longest block text is five reads with the ETX in the last");
// select_round: the frame goes out again.
constexpr int kSendAgain = -1;

const SerialPortService &port_service() { return *driver.platform.serialPort; }

// The next byte, or -1 when the read failed or timed out.
int read_byte(int port) {
    const int value = port_service().com_rd_byte(port);
    if (port_service().get_rs232_err() != 0 || value < 0 || value > 255) return -1;
    return value;
}

bool known_port(int port) { return port >= 1 && port <= kComPortCount; }

// The exchange on `port` did not end cleanly: the instrument may still send
// what it owed, up to one port time-out from now, and those bytes must not
// become the reply to a later frame.  A port that is not open holds nothing.
void hold_line(int port) {
    if (!known_port(port)) return;
    driver.serialLineHeldUntil[port - 1] = port_service().read_deadline(port);
}

// Before a frame goes out: what an exchange that did not end cleanly may
// still bring is read and dropped until its hold is over (a quiet moment
// proves nothing, the instrument may be about to answer), and whatever
// waits in the input queue is discarded.  A hold that is over costs nothing.
void bring_into_step(int port) {
    if (!known_port(port)) return;
    const uint64_t heldUntil = driver.serialLineHeldUntil[port - 1];
    driver.serialLineHeldUntil[port - 1] = 0;
    if (heldUntil != 0) {
        port_service().discard_input_until(port, heldUntil);
    } else {
        port_service().flush_in_q(port);
    }
}

// Takes the block that the instrument sends again after the driver's last
// NAK off the line, so that the next exchange does not read it as its
// reply: the opening byte, given two time-outs as every block's (EOT, or
// nothing, ends it), the text up to ETX and the check byte.  Each read
// waits at most the port time-out.
void discard_block_sent_again(int port) {
    int opening = read_byte(port);
    if (opening < 0) opening = read_byte(port);
    if (opening < 0 || opening == EOT) return;
    const SerialPortService &service = port_service();
    service.com_rd_term(port, driver.receiveBuffer, kAnswerTextMax, ETX);
    if (service.get_rs232_err() != 0) return;
    read_byte(port);
}

// One frame and its reply: the outcome of the exchange, or kSendAgain.
int select_round(int id, int port, const char *text, int &strayReplies) {
    if (send_frame(id, kSelectCommand, text) != 0) return kt5241_ERR_WRITE;
    const int reply = read_byte(port);
    if (reply < 0) return kt5241_ERR_READ;
    driver.platform.delay(kReplyPauseSeconds);
    if (reply == EOT) return kt5241_ERR_EOT;
    if (reply == ACK) return 0;
    if (reply == NAK) {
        if (driver.retryCount >= driver.retryLimit) return kt5241_ERR_RETRY_LIMIT;
        ++driver.retryCount;
        return kSendAgain;
    }
    // Replies that are no ACK, NAK or EOT cost a frame each but no retry;
    // without a bound, a noisy line would keep the exchange going forever.
    // Their end is no refusal: any of those frames may have been taken, so
    // the outcome is unknown (231, as for a reply that never came), and a
    // value setting must not go on to the status check that follows 300.
    if (strayReplies >= kt5241_SERIAL_MAX_JUNK_REPLIES) return kt5241_ERR_READ;
    ++strayReplies;
    // A stray byte may be the front of a longer reply; read as replies to
    // the frames sent again, its other bytes would get those frames sent,
    // and executed, once more each.  The frame goes again once the line is
    // back in step.
    hold_line(port);
    bring_into_step(port);
    return kSendAgain;
}

// The opening byte of an answer block: STX, or EOT when the instrument has
// no answer (301).  It may take two port time-outs, the second the one the
// text read would have had.  Any other byte is no answer (231): read on as
// text, it would deliver a late block's STX, or the tail of some other
// block, as the answer.
int read_opening(int port) {
    int opening = read_byte(port);
    if (opening < 0) opening = read_byte(port);
    if (opening == EOT) return kt5241_ERR_EOT;
    return opening == STX ? 0 : kt5241_ERR_READ;
}

// Reads the text of an answer block up to its ETX, however long: the first
// kAnswerTextMax bytes into receiveBuffer, the rest into blockTailBuffer
// only to reach the end and check it.  `length` is the number of text
// bytes, `textCheck` their XOR.  0, or 231 when a read fails or times out
// or no ETX comes within kt5241_SERIAL_MAX_BLOCK_TEXT bytes.
int read_block_text(int port, size_t &length, unsigned &textCheck) {
    const SerialPortService &service = port_service();
    length = 0;
    textCheck = 0;
    for (int read = 0; read < kBlockTextReads; ++read) {
        char *into = read == 0 ? driver.receiveBuffer : driver.blockTailBuffer;
        int count = service.com_rd_term(port, into, kAnswerTextMax, ETX);
        if (service.get_rs232_err() != 0) return kt5241_ERR_READ;
        if (count < 0) count = 0;
        if (count > kAnswerTextMax) count = kAnswerTextMax;
        for (int i = 0; i < count; ++i) textCheck ^= static_cast<unsigned char>(into[i]);
        length += static_cast<size_t>(count);
        if (count < kAnswerTextMax) return 0;  // the read stopped at the ETX and took it
    }
    return kt5241_ERR_READ;
}

// The caller's answer: the text without its last two bytes (the
// instrument's line end), up to a NUL and at most kAnswerMax characters.
// 239 when the answer had more.
int deliver_answer(size_t length, char *answer) {
    const size_t answerLength = length > 2 ? length - 2 : 0;
    const size_t keep = answerLength < kAnswerMax ? answerLength : kAnswerMax;
    const size_t copied = strnlen(driver.receiveBuffer, keep);
    std::memcpy(answer, driver.receiveBuffer, copied);
    answer[copied] = '\0';
    return answerLength > kAnswerMax ? kt5241_ERR_ANSWER_CUT : 0;
}

}  // namespace

int block_check(const char *bytes, size_t count) {
    unsigned value = 0;
    for (size_t i = 0; i < count; ++i) value ^= static_cast<unsigned char>(bytes[i]);
    return static_cast<int>(value | 0x80u);
}

int send_frame(int id, const char *command, const char *text) {
    const SerialSlot *slot = serial_slot_in_use(id);
    if (slot == nullptr || command == nullptr || text == nullptr) return kt5241_ERR_WRITE;
    const size_t length = strnlen(text, kSelectTextMax + 1);
    if (length > kSelectTextMax) return kt5241_ERR_WRITE;

    TextBuilder frame(driver.frameBuffer, sizeof driver.frameBuffer);
    frame.byte(EOT)
        .hex_digit(slot->serialGroupAddress)
        .hex_digit(slot->serialGroupAddress)
        .hex_digit(slot->serialUserAddress)
        .hex_digit(slot->serialUserAddress)
        .text(command);
    if (length == 0) {
        frame.byte(ENQ);
    } else {
        std::memcpy(driver.blockTextBuffer, text, length);
        driver.blockTextBuffer[length] = ETX;
        driver.blockTextBuffer[length + 1] = '\0';
        frame.byte(STX).text(driver.blockTextBuffer);
        if (driver.blockCheckOn != 0) frame.byte(block_check(driver.blockTextBuffer, length + 1));
    }
    if (frame.overflowed()) return kt5241_ERR_WRITE;

    port_service().com_wrt(slot->serialPort, driver.frameBuffer, static_cast<int>(frame.length()));
    return port_service().get_rs232_err() != 0 ? kt5241_ERR_WRITE : 0;
}

int serial_select(int id, const char *text) {
    const SerialSlot *slot = serial_slot_in_use(id);
    // A slot not in use sends nothing on any line; an empty text would go
    // out as a poll frame.
    if (slot == nullptr || text == nullptr || text[0] == '\0') return kt5241_ERR_WRITE;
    const int port = slot->serialPort;

    bring_into_step(port);
    driver.retryCount = 0;
    int strayReplies = 0;
    for (;;) {
        const int outcome = select_round(id, port, text, strayReplies);
        if (outcome == kSendAgain) continue;
        if (outcome != 0) hold_line(port);
        return outcome;
    }
}

int read_poll_answer(int id, char *answer) {
    const SerialSlot *slot = serial_slot_in_use(id);
    if (slot == nullptr || answer == nullptr) return kt5241_ERR_READ;
    const int port = slot->serialPort;
    const SerialPortService &service = port_service();

    driver.retryCount = 0;
    for (;;) {
        const int opening = read_opening(port);
        if (opening != 0) return opening;
        size_t length = 0;
        unsigned textCheck = 0;
        if (read_block_text(port, length, textCheck) != 0) return kt5241_ERR_READ;
        // The check covers every byte received, by count: a NUL inside the
        // text is part of what the instrument checked.
        if (driver.blockCheckOn != 0) {
            const int received = read_byte(port);
            if (received < 0) return kt5241_ERR_READ;
            if (received != static_cast<int>((textCheck ^ static_cast<unsigned>(ETX)) | 0x80u)) {
                service.com_wrt_byte(port, NAK);
                if (driver.retryCount >= driver.retryLimit) {
                    discard_block_sent_again(port);
                    return kt5241_ERR_RETRY_LIMIT;
                }
                ++driver.retryCount;
                continue;
            }
        }
        service.com_wrt_byte(port, ACK);
        return deliver_answer(length, answer);
    }
}

int serial_poll(int id, char *answer) {
    const SerialSlot *slot = serial_slot_in_use(id);
    if (slot == nullptr || answer == nullptr) return kt5241_ERR_WRITE;
    const int port = slot->serialPort;

    bring_into_step(port);
    if (send_frame(id, kPollCommand, "") != 0) {
        hold_line(port);
        return kt5241_ERR_WRITE;
    }
    const int result = read_poll_answer(id, answer);
    if (result != 0 && result != kt5241_ERR_ANSWER_CUT) {
        hold_line(port);
        return result;
    }
    // The instrument's closing byte.  When it does not come, or another one
    // comes, the instrument is not where the exchange left it: whatever it
    // sends next belongs to no frame of the driver's.
    if (read_byte(port) != EOT) hold_line(port);
    return result;
}

}  // namespace kt5241
