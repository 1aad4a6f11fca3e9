// line_check - the Win32 serial port service (serial_line_win32.cpp below
// serial_port_service.cpp) on COM1, and the pause of the Win32 platform
// layer, linked in from the driver's static library:
//
//   line_check IDN
//       COM1 must lead to kt5241-sim with instrument 1,2 (block check on)
//       answering "*IDN?" with IDN (tests/windows/wine_serial_test.sh sets
//       this up).  The exchanges are written byte by byte here, so that the
//       reads of the port service are seen one by one: a block that arrived
//       whole is read in order through the line's buffer, the bytes after a
//       terminator stay for the next read, flushing drops what the line read
//       ahead, and a read of a silent line ends at its time-out.
//
// Each check prints one line; the last line counts them ("N passed, N
// failed"), and the exit status is 0 only when none failed.
#include <windows.h>

#include <cstdio>
#include <string>

#include "core/platform_services.h"
#include "check_lines.h"
#include "kt5241.h"
#include "serial/serial_port.h"

namespace {

using kt5241::kSystemSerialPort;

constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06;
constexpr int kPort = 1;

using check_lines::check;

char block_check(const std::string &textWithEtx) {
    unsigned value = 0;
    for (char c : textWithEtx) value ^= static_cast<unsigned char>(c);
    return static_cast<char>(value | 0x80u);
}

bool write_all(const std::string &bytes) {
    return kSystemSerialPort.com_wrt(kPort, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
}

// Selects instrument 1,2 with `message` and reads its reply byte.
int select(const char *message) {
    const std::string body = std::string(message) + "\n" + ETX;
    kSystemSerialPort.flush_in_q(kPort);
    if (!write_all(std::string(1, EOT) + "1122sr" + STX + body + block_check(body))) return -1;
    return kSystemSerialPort.com_rd_byte(kPort);
}

// Sends the poll frame of instrument 1,2 and waits until its whole answer
// block has surely arrived, so that the first read finds all of it there.
bool poll_and_wait() {
    kSystemSerialPort.flush_in_q(kPort);
    if (!write_all(std::string(1, EOT) + "1122po" + ENQ)) return false;
    kt5241::platform_delay(0.3);
    return true;
}

void block_read_through_the_buffer(const char *idn) {
    check(select("*IDN?") == ACK, "the select of *IDN? is acknowledged");
    if (!check(poll_and_wait(), "the poll frame is written")) return;
    check(kSystemSerialPort.com_rd_byte(kPort) == STX, "the answer block opens with STX");
    char text[256] = {};
    const int count = kSystemSerialPort.com_rd_term(kPort, text, sizeof text - 1, ETX);
    const std::string answer(text, count > 0 ? static_cast<size_t>(count) : 0);
    check(kSystemSerialPort.get_rs232_err() == 0 && answer == std::string(idn) + "\r\n",
          "the text up to ETX is the identification and its CR LF (%d bytes)", count);
    const int received = kSystemSerialPort.com_rd_byte(kPort);
    check(received == static_cast<unsigned char>(block_check(answer + ETX)),
          "the byte after the terminator stayed for the next read: the block check (%d)",
          received);
    check(kSystemSerialPort.com_wrt_byte(kPort, ACK) == 1, "ACK is written");
    check(kSystemSerialPort.com_rd_byte(kPort) == EOT, "the closing EOT follows");
}

void flush_drops_what_was_read_ahead() {
    check(select("*IDN?") == ACK, "the select of *IDN? is acknowledged");
    if (!check(poll_and_wait(), "the poll frame is written")) return;
    // This read takes the whole block off the device.
    check(kSystemSerialPort.com_rd_byte(kPort) == STX, "the answer block opens with STX");
    check(kSystemSerialPort.flush_in_q(kPort) == 0, "the input queue is flushed");
    check(kSystemSerialPort.set_com_time(kPort, 0.0) == 0, "time-out 0");
    const int next = kSystemSerialPort.com_rd_byte(kPort);
    check(next == kt5241_PORT_ERR_TIMEOUT,
          "nothing of the block is left after the flush: the read times out (%d)", next);
    check(kSystemSerialPort.set_com_time(kPort, 0.1) == 0, "time-out 0.1 s");
    const int silent = kSystemSerialPort.com_rd_byte(kPort);
    check(silent == kt5241_PORT_ERR_TIMEOUT, "a read of the silent line ends at its time-out (%d)",
          silent);
    check(kSystemSerialPort.set_com_time(kPort, 2.0) == 0, "time-out 2 s");
    check(select("*IDN?") == ACK, "the next select is acknowledged");
}

void pauses_are_never_shorter() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (double seconds : {0.0001, 0.001, 0.01, 0.05}) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        kt5241::platform_delay(seconds);
        QueryPerformanceCounter(&end);
        const double took = static_cast<double>(end.QuadPart - start.QuadPart) /
                            static_cast<double>(frequency.QuadPart);
        check(took >= seconds, "a pause of %g s lasts at least that long", seconds);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: line_check IDN\n");
        return 2;
    }
    pauses_are_never_shorter();
    const int opened = kSystemSerialPort.open_com_config(kPort, "", 9600, 0, 8, 1, 512, 512);
    if (check(opened == 0, "COM1 opens (%d)", opened) &&
        check(kSystemSerialPort.set_com_time(kPort, 2.0) == 0, "time-out 2 s")) {
        block_read_through_the_buffer(argv[1]);
        flush_drops_what_was_read_ahead();
    }
    return check_lines::summary("line");
}
