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

const SerialPortService &port_service() { return *driver.platform.serialPort; }

// The next byte, or -1 when the read failed or timed out.
int read_byte(int port) {
    const int value = port_service().com_rd_byte(port);
    if (port_service().get_rs232_err() != 0 || value < 0 || value > 255) return -1;
    return value;
}

// Takes the block that the instrument sends again after the driver's last
// NAK off the line, so that the next exchange does not read it as its
// reply: the opening byte (EOT, or nothing, ends it), the text up to ETX and
// the check byte.  Each read waits at most the port time-out.
void discard_block_sent_again(int port) {
    const int opening = read_byte(port);
    if (opening < 0 || opening == EOT) return;
    const SerialPortService &service = port_service();
    service.com_rd_term(port, driver.receiveBuffer, kAnswerTextMax, ETX);
    if (service.get_rs232_err() != 0) return;
    read_byte(port);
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

    port_service().flush_in_q(port);
    driver.retryCount = 0;
    // Replies that are no ACK, NAK or EOT cost a frame each but no retry;
    // without a bound, a noisy line would keep the exchange going forever.
    // Their end is no refusal: any of those frames may have been taken, so
    // the outcome is unknown (231, as for a reply that never came), and a
    // value setting must not go on to the status check that follows 300.
    int strayReplies = 0;
    for (;;) {
        if (send_frame(id, kSelectCommand, text) != 0) return kt5241_ERR_WRITE;
        const int reply = read_byte(port);
        if (reply < 0) return kt5241_ERR_READ;
        driver.platform.delay(kReplyPauseSeconds);
        if (reply == EOT) return kt5241_ERR_EOT;
        if (reply == ACK) return 0;
        if (reply == NAK) {
            if (driver.retryCount >= driver.retryLimit) return kt5241_ERR_RETRY_LIMIT;
            ++driver.retryCount;
        } else {
            if (strayReplies >= kt5241_SERIAL_MAX_JUNK_REPLIES) return kt5241_ERR_READ;
            ++strayReplies;
        }
    }
}

int read_poll_answer(int id, char *answer) {
    const SerialSlot *slot = serial_slot_in_use(id);
    if (slot == nullptr || answer == nullptr) return kt5241_ERR_READ;
    const int port = slot->serialPort;
    const SerialPortService &service = port_service();

    driver.retryCount = 0;
    for (;;) {
        // Any other opening byte, or none, goes on to the text; a silent
        // line then fails the text read.
        const int opening = service.com_rd_byte(port);
        if (opening == EOT && service.get_rs232_err() == 0) return kt5241_ERR_EOT;

        int count = service.com_rd_term(port, driver.receiveBuffer, kAnswerTextMax, ETX);
        if (service.get_rs232_err() != 0) return kt5241_ERR_READ;
        if (count < 0) count = 0;
        if (count > kAnswerTextMax) count = kAnswerTextMax;
        const size_t length = static_cast<size_t>(count);

        int received = 0;
        if (driver.blockCheckOn != 0) {
            received = read_byte(port);
            if (received < 0) return kt5241_ERR_READ;
        }
        driver.receiveBuffer[length] = ETX;
        driver.receiveBuffer[length + 1] = '\0';
        std::memcpy(driver.blockTextBuffer, driver.receiveBuffer, length + 2);

        // The check covers every byte received, by count: a NUL inside the
        // text is part of what the instrument checked.
        if (driver.blockCheckOn != 0 &&
            received != block_check(driver.blockTextBuffer, length + 1)) {
            service.com_wrt_byte(port, NAK);
            if (driver.retryCount >= driver.retryLimit) {
                discard_block_sent_again(port);
                return kt5241_ERR_RETRY_LIMIT;
            }
            ++driver.retryCount;
            continue;
        }
        service.com_wrt_byte(port, ACK);

        // The last two bytes of the text (the instrument's line end) stay
        // behind; the caller's text ends at the first NUL.
        const size_t keep = length > 2 ? length - 2 : 0;
        const size_t copied = strnlen(driver.receiveBuffer, keep);
        std::memcpy(answer, driver.receiveBuffer, copied);
        answer[copied] = '\0';
        return 0;
    }
}

int serial_poll(int id, char *answer) {
    const SerialSlot *slot = serial_slot_in_use(id);
    if (slot == nullptr || answer == nullptr) return kt5241_ERR_WRITE;
    const int port = slot->serialPort;

    port_service().flush_in_q(port);
    if (send_frame(id, kPollCommand, "") != 0) return kt5241_ERR_WRITE;
    const int result = read_poll_answer(id, answer);
    if (result != 0) return result;
    // The instrument's closing byte; whether it comes does not matter.
    port_service().com_rd_byte(port);
    return 0;
}

}  // namespace kt5241
