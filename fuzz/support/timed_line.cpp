/*
 * Simulates a serial port with an instrument behind it, on a clock that is a plain count of
 * nanoseconds. The driver calls the functions gathered in kTimedPort: a write reaches the
 * instrument at once, which queues its reply bytes with future arrival times, and a read or a
 * pause moves the clock towards them. Script bytes decide when and how it replies. The line and
 * the station are file-wide, so there is one simulated instrument at a time, and
 * open_timed_serial_slot starts both afresh.
 */
#include "support/timed_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "core/driver_state.h"
#include "kt5241.h"
#include "serial/serial_connections.h"
#include "support/fuzz_check.h"
#include "support/protocol_model.h"

namespace kt5241::fuzz {
namespace {

struct Arrival {
    uint64_t at;
    char byte;
};

// The bytes the instrument sent, in order of arrival at the driver's end.
struct Line {
    std::deque<Arrival> input;
    uint64_t now = 0;
    int error = 0;
};

// A block as it went out: when it arrived, and its text.
struct SentBlock {
    uint64_t at;
    std::string text;
};

struct Station {
    TimedInstrument config;
    std::string output;  // the answer waiting to be polled
    bool hasOutput = false;
    uint64_t lastFrameAt = 0;
    uint64_t answeredAt = 0;  // when the driver last answered a block
    std::vector<SentBlock> blocks;
};

Line line;
Station station;

// A byte on the line takes this long, about 10 bit times at 9600 baud: the
// bytes of one reply arrive one after the other, so that a flush or a read
// can meet a reply half way.
constexpr uint64_t kByteTime = 1000000u;

// The queue stays sorted by arrival, as take_by and drop_arrived look only at its front. A byte
// goes behind others of the same moment. Two bytes sent at 0 arrive at 1 ms and 2 ms.
void send(const std::string &bytes, uint64_t at) {
    for (const char byte : bytes) {
        at += kByteTime;
        auto where = line.input.end();
        while (where != line.input.begin() && std::prev(where)->at > at) --where;
        line.input.insert(where, Arrival{at, byte});
    }
}

int next_fault() {
    TimedInstrument &c = station.config;
    if (c.faultsUsed >= c.faultCount) return 0;
    return c.faults[c.faultsUsed++];
}

// Bytes that are no reply of the protocol's: neither ACK, NAK nor EOT.
std::string stray_bytes(int fault) {
    static const char values[] = {0x00, 0x02, 0x03, 0x05, 0x41, 0x7F, char(0x80), char(0xFF)};
    std::string bytes;
    // The low two bits give one to four bytes, and each is picked by three bits of the shifted
    // fault: 0xE3 gives four bytes, table entries 3, 1, 0 and 3.
    const int count = 1 + (fault & 3);
    for (int i = 0; i < count; ++i) bytes += values[(fault >> (i % 3)) & 7];
    return bytes;
}

enum class Reply { AtOnce, Late, Silent, Refuse, Stray, Eot };

// The top three bits choose: up to 0x7F at once, 0x80 to 0x9F late, 0xA0 to 0xBF silent, 0xC0 to
// 0xDF refused. From 0xE0 on, the bit of value 4 separates EOT from stray bytes. A used-up script
// yields 0, so at once.
Reply kind_of(int fault) {
    switch (fault >> 5) {
    case 4: return Reply::Late;
    case 5: return Reply::Silent;
    case 6: return Reply::Refuse;
    case 7: return (fault & 4) != 0 ? Reply::Eot : Reply::Stray;
    default: return Reply::AtOnce;
    }
}

// When a late reply of `count` bytes goes out: up to `latest` after the
// frame, its last byte within that too, so that it stays within what the
// driver waits out.
uint64_t late_start(int fault, uint64_t latest, size_t count) {
    // The low five bits pick one of 32 steps. With a latest of 2 s a step is 62.5 ms, so 0x80
    // waits 62.5 ms; 0x9F would wait 2 s and is cut to 1.999 s for one byte, because send adds a
    // byte time before the first arrival.
    const uint64_t delay = latest / 32 * static_cast<uint64_t>((fault & 31) + 1);
    const uint64_t longest = latest - kByteTime * count;
    return line.now + (delay < longest ? delay : longest);
}

void execute(const std::string &message) {
    station.config.log.push_back(message);
    char text[64];
    station.hasOutput = true;
    if (message == "SOUR:VOLT?") {
        std::snprintf(text, sizeof text, "%+.6E\r\n", station.config.volts);
        station.output = text;
    } else if (message == "*IDN?") {
        station.output = station.config.identity;
    } else if (message == "*ESR?" || message == "STAT:QUES:COND?") {
        station.output = "0\r\n";
    } else {
        station.hasOutput = false;
        station.output.clear();
        if (message.compare(0, 10, "SOUR:VOLT ") == 0) {
            station.config.volts = std::strtod(message.c_str() + 10, nullptr);
        }
    }
}

// Index 7 exists because on_frame has checked the length. A frame without an STX there, or without
// an ETX after it, gets no reply and uses up no script byte.
void on_select(const std::string &frame) {
    const size_t stx = 7;
    const size_t etx = frame.find(kEtx, stx + 1);
    if (frame[stx] != kStx || etx == std::string::npos) return;
    const std::string text = frame.substr(stx + 1, etx - stx - 1);
    const int fault = next_fault();
    const Reply reply = kind_of(fault);
    // These four kinds return before execute, so neither the log nor the voltage shows a message
    // that got no ACK.
    if (reply == Reply::Silent) return;
    if (reply == Reply::Eot) return send(std::string(1, kEot), line.now);
    if (reply == Reply::Refuse) return send(std::string(1, kNak), line.now);
    if (reply == Reply::Stray) return send(stray_bytes(fault), line.now);
    const bool checked = !station.config.blockCheck ||
                         (etx + 1 < frame.size() && frame[etx + 1] == block_check(text + kEtx));
    const uint64_t at = reply == Reply::Late ? late_start(fault, kLatestSelectReply, 1) : line.now;
    if (!checked) return send(std::string(1, kNak), at);
    // The transport appends one line feed: the message is what precedes it.
    execute(text.substr(0, text.size() - 1));
    send(std::string(1, kAck), at);
}

// With no answer waiting, an undisturbed reply is a lone EOT. Sending does not use the answer up:
// it stays until an ACK, so another poll or a NAK brings the same text again.
void send_block(uint64_t earliest) {
    const int fault = next_fault();
    const Reply reply = kind_of(fault);
    if (reply == Reply::Silent) return;
    if (reply == Reply::Eot) return send(std::string(1, kEot), earliest);
    if (reply == Reply::Stray) return send(stray_bytes(fault), earliest);
    std::string block(1, kEot);
    if (station.hasOutput) {
        const std::string textAndEtx = station.output + kEtx;
        block = kStx + textAndEtx;
        if (station.config.blockCheck) {
            char check = block_check(textAndEtx);
            // One flipped bit is enough to make the check wrong. With the block check off there is
            // nothing to spoil, and the block goes out intact.
            if (reply == Reply::Refuse) check = static_cast<char>(check ^ 0x01);
            block += check;
        }
    }
    const uint64_t at =
        reply == Reply::Late ? late_start(fault, kLatestPollReply, block.size()) : earliest;
    send(block, at);
    // The instrument waits for the driver's answer once the block is out.
    if (station.hasOutput) station.blocks.push_back({at + kByteTime * block.size(), station.output});
}

// The block the driver answers at `t`: the latest one that had arrived by
// then, when no frame and no answer of the driver's came after it.
const SentBlock *awaited(uint64_t t) {
    const SentBlock *latest = nullptr;
    for (const SentBlock &b : station.blocks) {
        if (b.at <= t && (latest == nullptr || b.at >= latest->at)) latest = &b;
    }
    if (latest == nullptr || latest->at < station.lastFrameAt || latest->at < station.answeredAt) {
        return nullptr;
    }
    return latest;
}

void on_byte(char byte) {
    const SentBlock *block = awaited(line.now);
    if (block == nullptr || (byte != kAck && byte != kNak)) return;
    station.answeredAt = line.now;
    if (byte == kNak) return send_block(line.now);
    // A late block can arrive after a further select has replaced the answer. Comparing the texts
    // keeps the ACK of the old one from deleting the new one.
    if (station.hasOutput && station.output == block->text) {
        station.hasOutput = false;
        station.output.clear();
    }
    const int fault = next_fault();
    const Reply reply = kind_of(fault);
    if (reply == Reply::Silent) return;
    send(std::string(1, kEot), reply == Reply::Late ? late_start(fault, kTimedT, 1) : line.now);
}

void on_frame(const std::string &frame) {
    // Noted before the address is checked: a frame for another instrument also ends the wait for
    // an answer to an earlier block.
    station.lastFrameAt = line.now;
    const std::string head = frame_head(station.config.group, station.config.user);
    if (frame.size() < 8 || frame.compare(0, 5, head) != 0) return;
    const std::string command = frame.substr(5, 2);
    if (command == "sr") on_select(frame);
    if (command == "po" && frame[7] == kEnq) send_block(line.now);
}

// ---- the port service ---------------------------------------------------------

int result(int port) {
    line.error = port == kTimedComPort ? 0 : kt5241_PORT_ERR_NOT_OPEN;
    return line.error;
}

// The next byte if it arrives by `deadline`, else -1 with the clock there.
int take_by(uint64_t deadline) {
    if (line.input.empty() || line.input.front().at > deadline) {
        line.now = std::max(line.now, deadline);
        return -1;
    }
    // The clock never goes back for a byte that arrived before the read began. The unsigned cast
    // below keeps 0xFF at 255, apart from the -1 that means no byte.
    line.now = std::max(line.now, line.input.front().at);
    const int byte = static_cast<unsigned char>(line.input.front().byte);
    line.input.pop_front();
    return byte;
}

void drop_arrived() {
    while (!line.input.empty() && line.input.front().at <= line.now) line.input.pop_front();
}

int open_com_config(int port, const char *, int32_t, int, int, int, int, int) { return result(port); }
int set_com_time(int port, double seconds) {
    FUZZ_CHECK(seconds == static_cast<double>(kTimedT) * 1e-9);
    return result(port);
}
int flush_in_q(int port) {
    drop_arrived();
    return result(port);
}
int com_wrt(int port, const char *bytes, int count) {
    FUZZ_CHECK(bytes != nullptr && count > 0);
    if (result(port) != 0) return line.error;
    if (count == 1) {
        on_byte(bytes[0]);
    } else {
        on_frame(std::string(bytes, static_cast<size_t>(count)));
    }
    return count;
}
int com_wrt_byte(int port, int byte) {
    const char value = static_cast<char>(byte);
    return com_wrt(port, &value, 1) < 0 ? line.error : 1;
}
int com_rd_byte(int port) {
    if (result(port) != 0) return line.error;
    const int byte = take_by(line.now + kTimedT);
    if (byte < 0) return line.error = kt5241_PORT_ERR_TIMEOUT;
    return byte;
}
int com_rd_term(int port, char *buffer, int maxCount, int terminator) {
    FUZZ_CHECK(buffer != nullptr && maxCount >= 0 && maxCount <= 99);
    if (result(port) != 0) return 0;
    // One deadline covers the whole read, not each byte. What came before a time-out stays in the
    // buffer and is counted; the terminator is taken off the line but not stored.
    const uint64_t deadline = line.now + kTimedT;
    int stored = 0;
    while (stored < maxCount) {
        const int byte = take_by(deadline);
        if (byte < 0) {
            line.error = kt5241_PORT_ERR_TIMEOUT;
            return stored;
        }
        if (byte == terminator) break;
        buffer[stored++] = static_cast<char>(byte);
    }
    return stored;
}
int get_rs232_err() { return line.error; }
int close_com(int port) { return result(port); }
uint64_t read_deadline(int port) { return port == kTimedComPort ? line.now + kTimedT : 0; }
int discard_input_until(int port, uint64_t deadline) {
    if (result(port) != 0) return line.error;
    while (!line.input.empty() && line.input.front().at <= deadline) line.input.pop_front();
    line.now = std::max(line.now, deadline);
    // When the clock was already past the deadline, this also removes what arrived between the
    // deadline and now.
    drop_arrived();
    return 0;
}

constexpr SerialPortService kTimedPort = {
    open_com_config, set_com_time,  flush_in_q,          com_wrt,
    com_wrt_byte,    com_rd_byte,   com_rd_term,         get_rs232_err,
    close_com,       read_deadline, discard_input_until,
};

void pause(double seconds) {
    FUZZ_CHECK(seconds > 0.0 && seconds < 1.0);
    line.now += static_cast<uint64_t>(std::llround(seconds * 1e9));
}

}  // namespace

TimedInstrument &timed_instrument() { return station.config; }
const SerialPortService &timed_serial_port() { return kTimedPort; }
uint64_t timed_now() { return line.now; }
void timed_advance(uint64_t ns) { line.now += ns; }

// Only the pointer to the fault bytes is copied, so they must outlive the exchanges. The argument
// must not be timed_instrument() itself, which is cleared before it is read.
int open_timed_serial_slot(const TimedInstrument &instrument) {
    line = Line{};
    station = Station{};
    station.config = instrument;
    station.config.log.clear();
    station.config.faultsUsed = 0;
    // The reset comes first so that it cannot undo the port and pause set after it, and both are
    // in place before the slot is opened.
    reset_driver_state();
    driver.platform.serialPort = &kTimedPort;
    driver.platform.delay = pause;
    const int slot = open_serial_slot(kTimedComPort, 9600, instrument.group, instrument.user);
    FUZZ_CHECK(slot == 1);
    FUZZ_CHECK(kTimedPort.set_com_time(kTimedComPort, static_cast<double>(kTimedT) * 1e-9) == 0);
    driver.interfaceMode = kt5241_SERIAL;
    driver.blockCheckOn = instrument.blockCheck ? 1 : 0;
    driver.retryLimit = 5;
    return slot;
}

}  // namespace kt5241::fuzz
