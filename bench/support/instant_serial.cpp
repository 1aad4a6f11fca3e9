/*
 * Interprets what the driver writes inside the write call itself and puts the reply bytes in one
 * queue, which the read functions then empty. An accepted select frame also builds the answer
 * block, and a later poll frame or NAK sends it, so the select has to come first. The functions
 * share one static line, including the error that get_rs232_err() reports, so one driver thread at
 * a time can use it.
 */
#include "support/instant_serial.h"

#include <cstring>

#include "kt5241.h"
#include "support/instrument_answers.h"

namespace kt5241::bench {
namespace {

constexpr size_t kQueueSize = 512;
// STX, ETX and the check character leave 125 characters for an answer; a longer one in the answer
// table needs a larger block.
constexpr size_t kBlockSize = 128;

// The line as the driver sees it: bytes the instrument sent and the driver
// has not read yet.
struct Line {
    // Bytes from head up to tail are unread; equal indices mean an empty queue.
    unsigned char queue[kQueueSize];
    size_t head = 0;
    size_t tail = 0;
    int error = 0;
    bool blockCheck = false;  // as the latest select frame showed
    // The answer block to the latest selected query, and its length.
    unsigned char block[kBlockSize];
    size_t blockLength = 0;
};
Line line;

// XOR of the bytes with the top bit set, so the result never equals a control character such as
// ETX. For "0\r\n" and ETX: 0x30 ^ 0x0D ^ 0x0A ^ 0x03 = 0x34, sent as 0xB4.
unsigned char check_of(const unsigned char *bytes, size_t count) {
    unsigned value = 0;
    for (size_t i = 0; i < count; ++i) value ^= bytes[i];
    return static_cast<unsigned char>(value | 0x80u);
}

void send_to_driver(const unsigned char *bytes, size_t count) {
    // With head 500, tail 510 and 5 new bytes, 515 exceeds 512: the 10 unread bytes move to the
    // front and the new ones follow at index 10. The ranges may overlap, hence memmove.
    if (line.tail + count > kQueueSize) {  // keep what is unread, at the front
        std::memmove(line.queue, line.queue + line.head, line.tail - line.head);
        line.tail -= line.head;
        line.head = 0;
        if (line.tail + count > kQueueSize) return;  // a driver that never reads
    }
    std::memcpy(line.queue + line.tail, bytes, count);
    line.tail += count;
}
void send_byte(int value) {
    const unsigned char byte = static_cast<unsigned char>(value);
    send_to_driver(&byte, 1);
}

// Prepares the answer block of the query in a select frame's text.
void prepare_block(const unsigned char *text, size_t length) {
    // The answer table holds its queries without the line feed.
    if (length > 0 && text[length - 1] == '\n') --length;
    const char *answer = answer_to(reinterpret_cast<const char *>(text), length).serial;
    const size_t n = std::strlen(answer);
    line.block[0] = STX;
    std::memcpy(line.block + 1, answer, n);
    line.block[1 + n] = ETX;
    line.blockLength = n + 2;
    // The check covers the text and ETX but not STX. For "0\r\n", n is 3: the block has 5 bytes
    // without the check and 6 with it.
    if (line.blockCheck) line.block[line.blockLength++] = check_of(line.block + 1, n + 1);
}

void select_frame(const unsigned char *frame, size_t count) {
    // Skips EOT, four address digits, "sr" and STX. The caller has made sure of these 8 bytes, so
    // count - 8 cannot wrap around.
    const unsigned char *text = frame + 8;
    const void *end = std::memchr(text, ETX, count - 8);
    if (end == nullptr) return send_byte(NAK);
    const unsigned char *etx = static_cast<const unsigned char *>(end);
    const size_t length = static_cast<size_t>(etx - text);
    // A byte after ETX is taken as the check character, and the answer block then carries one too.
    // A frame refused with NAK leaves the previous block in place.
    line.blockCheck = etx + 1 < frame + count;
    if (line.blockCheck && etx[1] != check_of(text, length + 1)) return send_byte(NAK);
    prepare_block(text, length);
    send_byte(ACK);
}

int open_com_config(int port, const char *, int32_t, int, int, int, int, int) {
    line.error = port == kInstantComPort ? 0 : kt5241_PORT_ERR_OPEN;
    return line.error;
}
int set_com_time(int port, double) {
    line.error = port == kInstantComPort ? 0 : kt5241_PORT_ERR_NOT_OPEN;
    return line.error;
}
int flush_in_q(int) {
    // Drops only queued bytes. The prepared block stays, so a flush between select and poll does
    // not lose the answer.
    line.head = line.tail = 0;
    line.error = 0;
    return 0;
}

int com_wrt(int port, const char *bytes, int count) {
    if (port != kInstantComPort || bytes == nullptr || count < 0) {
        line.error = kt5241_PORT_ERR_NOT_OPEN;
        return line.error;
    }
    line.error = 0;
    const unsigned char *frame = reinterpret_cast<const unsigned char *>(bytes);
    const size_t n = static_cast<size_t>(count);
    if (n >= 8 && frame[0] == EOT) {
        if (frame[5] == 's' && frame[6] == 'r' && frame[7] == STX) {
            select_frame(frame, n);
        } else if (frame[5] == 'p' && frame[6] == 'o' && frame[7] == ENQ) {
            // The block is kept after sending, for a repeat on NAK. Before the first accepted
            // select its length is 0, so the poll queues nothing and the next read times out.
            send_to_driver(line.block, line.blockLength);
        }
    }
    return count;
}

int com_wrt_byte(int port, int byte) {
    if (port != kInstantComPort) {
        line.error = kt5241_PORT_ERR_NOT_OPEN;
        return line.error;
    }
    line.error = 0;
    if (byte == ACK) send_byte(EOT);
    if (byte == NAK) send_to_driver(line.block, line.blockLength);
    return 1;
}

int com_rd_byte(int port) {
    if (port != kInstantComPort || line.head == line.tail) {
        line.error = kt5241_PORT_ERR_TIMEOUT;
        return -1;
    }
    line.error = 0;
    return line.queue[line.head++];
}

int com_rd_term(int port, char *buffer, int maxCount, int terminator) {
    int stored = 0;
    line.error = 0;
    if (port != kInstantComPort) {
        line.error = kt5241_PORT_ERR_NOT_OPEN;
        return 0;
    }
    while (stored < maxCount) {
        if (line.head == line.tail) {
            line.error = kt5241_PORT_ERR_TIMEOUT;
            return stored;
        }
        const unsigned char byte = line.queue[line.head++];
        // The terminator is consumed but neither stored nor counted, and no null character is
        // added. On a time-out the bytes stored so far still count in the result, so the caller
        // needs the error to tell the two apart.
        if (byte == terminator) return stored;
        buffer[stored++] = static_cast<char>(byte);
    }
    return stored;
}

int get_rs232_err() { return line.error; }
int close_com(int port) {
    line.error = port == kInstantComPort ? 0 : kt5241_PORT_ERR_NOT_OPEN;
    return line.error;
}

// Every call succeeds, so the line is never held back.
uint64_t read_deadline(int) { return 0; }
int discard_input_until(int port, uint64_t) { return flush_in_q(port); }

constexpr SerialPortService kInstantPort = {
    open_com_config, set_com_time,  flush_in_q,          com_wrt,
    com_wrt_byte,    com_rd_byte,   com_rd_term,         get_rs232_err,
    close_com,       read_deadline, discard_input_until,
};

}  // namespace

const SerialPortService &instant_serial_port() { return kInstantPort; }

}  // namespace kt5241::bench
