// The termios port service on a real pseudo-terminal, and the pause of the
// POSIX platform layer that the serial exchanges make.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "core/platform_services.h"
#include "kt5241.h"
#include "pseudo_terminal.h"
#include "serial/serial_port.h"

namespace kt5241::testing {
namespace {

// Whether another program could take the line now: with a descriptor of
// its own and the lock that serial programs take.
bool another_program_could_take(const std::string &path) {
    // The test needs an open of its own: flock belongs to an open file description, so a duplicate
    // of the port's descriptor would share its lock and never conflict. O_NONBLOCK keeps the open
    // from waiting for a carrier, and O_NOCTTY keeps the line from becoming the controlling
    // terminal of the test process.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB turns a held lock into an immediate failure instead of a wait. For root the open
    // succeeds in spite of exclusive mode, so then this lock alone decides.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing the only descriptor of this open also drops the lock just taken, so asking does not
    // change who holds the line.
    close(fd);
    return locked;
}

// Whether the terminal is in exclusive mode.
bool exclusive(int fd) {
    int on = -1;
    // Exclusive mode belongs to the terminal and not to one descriptor, so the test can ask
    // through its own slave descriptor about what the port set through another.
    return ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

// Each test starts with COM1 open at 9600 baud on a fresh pseudo-terminal, while the test plays
// the instrument on the master end. The fixture closes nothing: the ports live in the one system
// service, and the next SetUp moves a COM1 that is still open to its new device.
class SystemPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        // The device name passed to the open is empty, so the port finds its device through this
        // variable, which must be set before open_at.
        ASSERT_EQ(setenv("KT5241_COM1", pty.slave_path().c_str(), 1), 0);
        ASSERT_EQ(open_at(9600), 0);
        // Long enough for a busy machine; only tests of silence wait it out,
        // and they set a shorter one.
        ASSERT_EQ(port.set_com_time(1, 0.5), 0);
    }

    // After the baud rate come parity 0, 8 data bits and 1 stop bit. The error cases below change
    // these one at a time.
    int open_at(int baud) { return port.open_com_config(1, "", baud, 0, 8, 1, 512, 512); }

    // The next byte the instrument end sends arrives, unchanged.
    void expect_line_works(char byte) {
        ASSERT_TRUE(pty.send(std::string(1, byte)));
        // The port returns a byte as 0 to 255 while char may be signed. Without the cast, a byte
        // such as 0x80 would be expected as -128.
        EXPECT_EQ(port.com_rd_byte(1), static_cast<unsigned char>(byte));
    }

    // The instrument end sends "AB", ETX, "CD" at once; a text read takes
    // "AB" up to the terminator, and "CD" stays with the line, read ahead.
    void leave_cd_read_ahead() {
        // The literal is split because a hex escape swallows every hex digit after it: "\x03CD"
        // would be one escape and not ETX followed by "CD".
        ASSERT_TRUE(
            pty.send("AB\x03"
                     "CD"));
        // All five bytes must be queued before the read starts. Otherwise the port could take only
        // the first few, and "CD" would still be in the system's queue and not read ahead.
        ASSERT_TRUE(pty.slave_holds(5, 2.0));
        char buffer[8];
        ASSERT_EQ(port.com_rd_term(1, buffer, 8, 3), 2);
    }

    const SerialPortService &port = kSystemSerialPort;
    PseudoTerminal pty;
};

TEST_F(SystemPortTest, EveryByteValuePassesUnchangedBothWays) {
    std::string all;
    // The 256 values include 0x00, ETX, CR, LF and the flow control characters 0x11 and 0x13. A
    // terminal mode that translates, echoes or acts on one of them shows up as a changed, missing
    // or extra byte.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);

    ASSERT_TRUE(pty.send(all));
    std::string got;
    for (int i = 0; i < 256; ++i) {
        const int byte = port.com_rd_byte(1);
        // Stops at the first lost byte. With a time-out of 0.5 s, going on could take up to 128 s
        // for 256 silent reads.
        ASSERT_GE(byte, 0) << "after " << i << " bytes";
        got += static_cast<char>(byte);
    }
    EXPECT_EQ(got, all);

    // The length is passed separately because the text begins with a zero byte, which would end a
    // C string at once.
    EXPECT_EQ(port.com_wrt(1, all.data(), static_cast<int>(all.size())), 256);
    EXPECT_EQ(port.get_rs232_err(), 0);
    EXPECT_EQ(pty.receive(256, 2.0), all);
    // A lone line feed is what terminal output processing turns into CR LF. The receive below asks
    // for two bytes so that such an addition would be seen, and it waits only 0.05 s for the byte
    // that must not come.
    EXPECT_EQ(port.com_wrt_byte(1, 0x0A), 1);
    // Nothing echoed, no carriage return added.
    EXPECT_EQ(pty.receive(2, 0.05), "\n");
}

TEST_F(SystemPortTest, LineIsEightNoneOneWithoutFlowControl) {
    termios line{};
    ASSERT_EQ(tcgetattr(pty.slave(), &line), 0);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // CLOCAL makes the line ignore the modem control signals, so a cable without carrier detect
    // neither blocks the port nor hangs it up.
    EXPECT_NE(line.c_cflag & CLOCAL, 0u);
    // With software flow control on, the bytes 0x11 and 0x13 would stop and start the line instead
    // of reaching the reader.
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
}

TEST_F(SystemPortTest, OpeningAgainAppliesTheNewSpeedWithoutHangingUp) {
    // No speed equals the one before it, counting the 9600 from SetUp, so each round is a real
    // change and a reopen that did nothing would fail.
    const struct {
        int baud;
        speed_t speed;
    } speeds[] = {{1200, B1200}, {1800, B1800},   {2400, B2400},
                  {4800, B4800}, {19200, B19200}, {9600, B9600}};
    for (const auto &s : speeds) {
        SCOPED_TRACE(s.baud);
        ASSERT_EQ(open_at(s.baud), 0);
        termios line{};
        ASSERT_EQ(tcgetattr(pty.slave(), &line), 0);
        EXPECT_EQ(cfgetospeed(&line), s.speed);
        EXPECT_EQ(cfgetispeed(&line), s.speed);
        // A byte sent after each change shows that the reopen left the connection to the master
        // end usable.
        expect_line_works('\x03');
    }
}

TEST_F(SystemPortTest, OpeningAgainOnAnotherDeviceMovesThePortThere) {
    // Bytes the line has read ahead from the first device stay behind.
    ASSERT_NO_FATAL_FAILURE(leave_cd_read_ahead());

    PseudoTerminal other;
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(setenv("KT5241_COM1", other.slave_path().c_str(), 1), 0);
    ASSERT_EQ(open_at(9600), 0);

    ASSERT_TRUE(other.send("B"));
    EXPECT_EQ(port.com_rd_byte(1), 'B');
    EXPECT_EQ(port.com_wrt_byte(1, 'b'), 1);
    EXPECT_EQ(other.receive(1, 2.0), "b");
    // The line left behind is given up.
    EXPECT_TRUE(another_program_could_take(pty.slave_path()));
    EXPECT_FALSE(another_program_could_take(other.slave_path()));
}

// The open port holds its line for this process, also across the in-place
// reopen, until it is closed: by its lock alone.  The terminal's exclusive
// mode is never set, being a mark on the terminal that would outlive a
// program ending without closing the port while the other end stays open,
// and refuse every later program that is not root.
TEST_F(SystemPortTest, AnOpenPortHoldsItsLineUntilItIsClosed) {
    EXPECT_FALSE(another_program_could_take(pty.slave_path()));
    EXPECT_FALSE(exclusive(pty.slave()));
    ASSERT_EQ(open_at(19200), 0);
    EXPECT_FALSE(another_program_could_take(pty.slave_path()));
    expect_line_works('\x06');

    EXPECT_EQ(port.close_com(1), 0);
    EXPECT_TRUE(another_program_could_take(pty.slave_path()));
    EXPECT_FALSE(exclusive(pty.slave()));
    EXPECT_EQ(port.com_rd_byte(1), kt5241_PORT_ERR_NOT_OPEN);
    EXPECT_EQ(port.com_wrt_byte(1, 6), kt5241_PORT_ERR_NOT_OPEN);
    EXPECT_EQ(port.close_com(1), kt5241_PORT_ERR_NOT_OPEN);

    ASSERT_EQ(open_at(9600), 0);
    EXPECT_FALSE(another_program_could_take(pty.slave_path()));
    expect_line_works('\x15');
}

// Another program's line: refused at once, its settings untouched and
// nothing written to it; once it is let go, the port opens.
TEST_F(SystemPortTest, ALineThatAnotherProgramHoldsIsRefusedUntouched) {
    PseudoTerminal held;
    ASSERT_TRUE(held.ok());
    // This separate open acts as the other program. Its flock conflicts with the port's even
    // inside one process, because the two locks belong to different open file descriptions.
    const int holder = open(held.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    termios line{};
    ASSERT_EQ(tcgetattr(holder, &line), 0);
    // 1200 baud serves as a mark. The refused open asks for 9600, so a port that applied its
    // settings before it had the lock would overwrite the mark.
    cfsetospeed(&line, B1200);
    cfsetispeed(&line, B1200);
    ASSERT_EQ(tcsetattr(holder, TCSANOW, &line), 0);
    ASSERT_EQ(setenv("KT5241_COM2", held.slave_path().c_str(), 1), 0);

    EXPECT_EQ(port.open_com_config(2, "", 9600, 0, 8, 1, 512, 512), kt5241_PORT_ERR_BUSY);
    EXPECT_EQ(port.get_rs232_err(), kt5241_PORT_ERR_BUSY);
    // The refused open leaves COM2 closed, so this write ends in an error and the held line stays
    // silent.
    EXPECT_EQ(port.com_wrt(2, "x", 1), kt5241_PORT_ERR_NOT_OPEN);
    ASSERT_EQ(tcgetattr(holder, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B1200));
    EXPECT_EQ(held.receive(1, 0.05), "");
    expect_line_works('\x02');  // COM1 goes on

    // The holder has only this descriptor, so closing it releases the lock and the same open call
    // can now succeed.
    close(holder);
    ASSERT_EQ(port.open_com_config(2, "", 9600, 0, 8, 1, 512, 512), 0);
    EXPECT_EQ(port.com_wrt_byte(2, 'h'), 1);
    EXPECT_EQ(held.receive(1, 2.0), "h");
    EXPECT_EQ(port.close_com(2), 0);
    // The environment is shared by the whole process, so the name is taken back before another
    // test uses COM2.
    unsetenv("KT5241_COM2");
}

// A second COM port of this program on the device of the first is refused
// as the device that cannot be opened, not as another program's.
TEST_F(SystemPortTest, TwoPortsCannotNameOneDevice) {
    ASSERT_EQ(setenv("KT5241_COM2", pty.slave_path().c_str(), 1), 0);
    // COM1 holds the lock on this device, which looks much like the held line of the test above.
    // The code must still differ: kt5241_PORT_ERR_OPEN here, kt5241_PORT_ERR_BUSY there.
    EXPECT_EQ(port.open_com_config(2, "", 9600, 0, 8, 1, 512, 512), kt5241_PORT_ERR_OPEN);
    expect_line_works('\x04');
    // The refused second open must not weaken the hold of COM1, for example by clearing the
    // exclusive mode on its way out.
    EXPECT_FALSE(another_program_could_take(pty.slave_path()));
    unsetenv("KT5241_COM2");
}

// One failing call with the code it must give. The call is a plain function pointer, so its lambda
// can capture nothing and gets the port service as its argument.
struct ErrorCase {
    const char *name;
    int (*call)(const SerialPortService &);
    int code;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

// Deriving from SystemPortTest gives each case a working COM1, which is the open port that the
// failing call must not disturb.
class SystemPortErrors : public SystemPortTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SystemPortErrors, AreReportedAndLeaveAnOpenPortAsItWas) {
    const ErrorCase &c = GetParam();
    // COM2 names a path that does not exist, which the missing_device case relies on.
    ASSERT_EQ(setenv("KT5241_COM2", "/nonexistent/kt5241-tty", 1), 0);

    EXPECT_EQ(c.call(port), c.code);
    // The code is returned and also kept for get_rs232_err. The successful read in
    // expect_line_works then sets it back to 0, so the kept value describes the latest call and
    // not an earlier failure.
    EXPECT_EQ(port.get_rs232_err(), c.code);

    expect_line_works('\x55');
    EXPECT_EQ(port.get_rs232_err(), 0);
    unsetenv("KT5241_COM2");
}

// COM port 4 is never opened by these tests.
INSTANTIATE_TEST_SUITE_P(
    , SystemPortErrors,
    ::testing::Values(
        ErrorCase{"open_port_0",
                  [](const SerialPortService &p) {
                      return p.open_com_config(0, "", 9600, 0, 8, 1, 512, 512);
                  },
                  kt5241_PORT_ERR_PORT_NUMBER},
        ErrorCase{"open_port_5",
                  [](const SerialPortService &p) {
                      return p.open_com_config(5, "", 9600, 0, 8, 1, 512, 512);
                  },
                  kt5241_PORT_ERR_PORT_NUMBER},
        ErrorCase{"read_port_0", [](const SerialPortService &p) { return p.com_rd_byte(0); },
                  kt5241_PORT_ERR_PORT_NUMBER},
        ErrorCase{"close_port_5", [](const SerialPortService &p) { return p.close_com(5); },
                  kt5241_PORT_ERR_PORT_NUMBER},
        ErrorCase{"close_closed_port", [](const SerialPortService &p) { return p.close_com(4); },
                  kt5241_PORT_ERR_NOT_OPEN},
        ErrorCase{"missing_device",
                  [](const SerialPortService &p) {
                      return p.open_com_config(2, "", 9600, 0, 8, 1, 512, 512);
                  },
                  kt5241_PORT_ERR_OPEN},
        ErrorCase{"not_a_terminal",
                  [](const SerialPortService &p) {
                      return p.open_com_config(2, "/dev/null", 9600, 0, 8, 1, 512, 512);
                  },
                  kt5241_PORT_ERR_NOT_SERIAL},
        ErrorCase{"baud_1199",
                  [](const SerialPortService &p) {
                      return p.open_com_config(1, "", 1199, 0, 8, 1, 512, 512);
                  },
                  kt5241_PORT_ERR_BAUD_RATE},
        ErrorCase{"baud_1201",
                  [](const SerialPortService &p) {
                      return p.open_com_config(1, "", 1201, 0, 8, 1, 512, 512);
                  },
                  kt5241_PORT_ERR_BAUD_RATE},
        ErrorCase{"baud_14400",
                  [](const SerialPortService &p) {
                      return p.open_com_config(1, "", 14400, 0, 8, 1, 512, 512);
                  },
                  kt5241_PORT_ERR_BAUD_RATE},
        ErrorCase{"baud_38400",
                  [](const SerialPortService &p) {
                      return p.open_com_config(1, "", 38400, 0, 8, 1, 512, 512);
                  },
                  kt5241_PORT_ERR_BAUD_RATE},
        ErrorCase{"parity_odd",
                  [](const SerialPortService &p) {
                      return p.open_com_config(1, "", 9600, 1, 8, 1, 512, 512);
                  },
                  kt5241_PORT_ERR_LINE_SETTINGS},
        ErrorCase{"data_bits_7",
                  [](const SerialPortService &p) {
                      return p.open_com_config(1, "", 9600, 0, 7, 1, 512, 512);
                  },
                  kt5241_PORT_ERR_LINE_SETTINGS},
        ErrorCase{"stop_bits_2",
                  [](const SerialPortService &p) {
                      return p.open_com_config(1, "", 9600, 0, 8, 2, 512, 512);
                  },
                  kt5241_PORT_ERR_LINE_SETTINGS},
        ErrorCase{"timeout_negative",
                  [](const SerialPortService &p) { return p.set_com_time(1, -0.001); },
                  kt5241_PORT_ERR_TIMEOUT_VALUE},
        ErrorCase{"timeout_nan",
                  [](const SerialPortService &p) {
                      return p.set_com_time(1, std::numeric_limits<double>::quiet_NaN());
                  },
                  kt5241_PORT_ERR_TIMEOUT_VALUE},
        ErrorCase{"timeout_infinite",
                  [](const SerialPortService &p) {
                      return p.set_com_time(1, std::numeric_limits<double>::infinity());
                  },
                  kt5241_PORT_ERR_TIMEOUT_VALUE},
        ErrorCase{"timeout_of_closed_port",
                  [](const SerialPortService &p) { return p.set_com_time(4, 1.0); },
                  kt5241_PORT_ERR_NOT_OPEN},
        ErrorCase{"flush_closed_port", [](const SerialPortService &p) { return p.flush_in_q(4); },
                  kt5241_PORT_ERR_NOT_OPEN},
        ErrorCase{"write_closed_port",
                  [](const SerialPortService &p) { return p.com_wrt(4, "x", 1); },
                  kt5241_PORT_ERR_NOT_OPEN},
        ErrorCase{"write_byte_closed_port",
                  [](const SerialPortService &p) { return p.com_wrt_byte(4, 6); },
                  kt5241_PORT_ERR_NOT_OPEN},
        ErrorCase{"read_closed_port", [](const SerialPortService &p) { return p.com_rd_byte(4); },
                  kt5241_PORT_ERR_NOT_OPEN},
        ErrorCase{"read_text_closed_port",
                  [](const SerialPortService &p) {
                      char buffer[4];
                      const int count = p.com_rd_term(4, buffer, 4, 3);
                      return count == 0 ? p.get_rs232_err() : count;
                  },
                  kt5241_PORT_ERR_NOT_OPEN}),
    [](const ::testing::TestParamInfo<ErrorCase> &caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(SystemPortTest, ReadsWaitAtMostThePortTimeOut) {
    ASSERT_EQ(port.set_com_time(1, 0.05), 0);
    EXPECT_EQ(port.com_rd_byte(1), kt5241_PORT_ERR_TIMEOUT);
    char buffer[8];
    // The byte read above returns the time-out as its result, but the text read returns the count
    // 0 and leaves the code for get_rs232_err.
    EXPECT_EQ(port.com_rd_term(1, buffer, 8, 3), 0);
    EXPECT_EQ(port.get_rs232_err(), kt5241_PORT_ERR_TIMEOUT);

    // Time-out 0: what has arrived, at once.
    ASSERT_EQ(port.set_com_time(1, 0.0), 0);
    EXPECT_EQ(port.com_rd_byte(1), kt5241_PORT_ERR_TIMEOUT);
    ASSERT_TRUE(pty.send("A"));
    // A byte written to the master end may reach the slave a little later. The read does not wait
    // at time-out 0, so the test waits here first.
    ASSERT_TRUE(pty.slave_readable(2.0));
    EXPECT_EQ(port.com_rd_byte(1), 'A');
}

TEST_F(SystemPortTest, TextReadEndsAtTheTerminatorTheCountOrTheTimeOut) {
    char buffer[100];
    ASSERT_TRUE(
        pty.send("AB\x03"
                 "CD"));
    EXPECT_EQ(port.com_rd_term(1, buffer, 99, 3), 2);
    EXPECT_EQ(port.get_rs232_err(), 0);
    EXPECT_EQ(std::string(buffer, 2), "AB");
    EXPECT_EQ(port.com_rd_byte(1), 'C') << "the terminator alone is taken";

    ASSERT_TRUE(pty.send("12345"));
    // 'D' is left over from the first text, so the limit of 4 is filled by 'D' and "123", and "45"
    // stays behind.
    EXPECT_EQ(port.com_rd_term(1, buffer, 4, 3), 4);
    EXPECT_EQ(port.get_rs232_err(), 0) << "stopping at the count is no failure";
    EXPECT_EQ(std::string(buffer, 4), "D123");
    EXPECT_EQ(port.com_rd_byte(1), '4');

    // Without a terminator only the count or the time-out ends the read.
    ASSERT_TRUE(pty.send("\x03x"));
    // A terminator of -1 matches no byte, so ETX counts as data: the left-over '5', the ETX and
    // 'x' make up the three.
    EXPECT_EQ(port.com_rd_term(1, buffer, 3, -1), 3);
    EXPECT_EQ(std::string(buffer, 3), "5\x03x");

    ASSERT_EQ(port.set_com_time(1, 0.05), 0);
    ASSERT_TRUE(pty.send("xy"));
    // The two bytes that came before the time-out are still delivered and counted. Only
    // get_rs232_err shows that the text was not finished.
    EXPECT_EQ(port.com_rd_term(1, buffer, 99, 3), 2);
    EXPECT_EQ(port.get_rs232_err(), kt5241_PORT_ERR_TIMEOUT);
}

TEST_F(SystemPortTest, FlushDiscardsWhatHasArrived) {
    ASSERT_TRUE(pty.send("j"));
    // Without this wait the byte could arrive after the flush and be read as if the flush had
    // missed it.
    ASSERT_TRUE(pty.slave_readable(2.0));
    EXPECT_EQ(port.flush_in_q(1), 0);
    ASSERT_EQ(port.set_com_time(1, 0.05), 0);
    EXPECT_EQ(port.com_rd_byte(1), kt5241_PORT_ERR_TIMEOUT);
}

// The line reads everything waiting at once and keeps what the caller has
// not taken yet.
TEST_F(SystemPortTest, BytesAfterTheTerminatorStayForTheNextReadsInOrder) {
    char buffer[100];
    ASSERT_TRUE(
        pty.send("AB\x03"
                 "CD"));
    ASSERT_TRUE(pty.slave_holds(5, 2.0));
    EXPECT_EQ(port.com_rd_term(1, buffer, 99, 3), 2);
    EXPECT_EQ(std::string(buffer, 2), "AB");
    EXPECT_EQ(pty.slave_queued(), 0u) << "one read took everything waiting";

    // "EF" now waits in the system's queue while the port itself still holds "CD", so the next
    // reads have to empty the port's own store first.
    ASSERT_TRUE(pty.send("EF"));
    ASSERT_TRUE(pty.slave_holds(2, 2.0));
    // Time-out 0 still gets what the line holds.
    ASSERT_EQ(port.set_com_time(1, 0.0), 0);
    EXPECT_EQ(port.com_rd_byte(1), 'C');
    ASSERT_EQ(port.set_com_time(1, 0.5), 0);
    // This one read spans both places: 'D' comes from the port's store and "EF" from the system's
    // queue.
    EXPECT_EQ(port.com_rd_term(1, buffer, 3, -1), 3);
    EXPECT_EQ(port.get_rs232_err(), 0);
    EXPECT_EQ(std::string(buffer, 3), "DEF") << "kept bytes come before later ones";
}

TEST_F(SystemPortTest, ABlockLongerThanWhatOneReadTakesArrivesWhole) {
    std::string text;
    // The characters run from '0' to 'W' and then repeat, so the ETX inserted below is the only
    // one in the text.
    for (int i = 0; i < 700; ++i) text += static_cast<char>('0' + i % 40);
    const std::string first = text.substr(0, 500), rest = text.substr(500);
    ASSERT_TRUE(pty.send(first + "\x03" + rest));
    ASSERT_TRUE(pty.slave_holds(text.size() + 1, 2.0));

    char buffer[1000];
    EXPECT_EQ(port.com_rd_term(1, buffer, 999, 3), 500);
    EXPECT_EQ(port.get_rs232_err(), 0);
    EXPECT_EQ(std::string(buffer, 500), first);
    // No terminator follows the remaining 200 characters, so the count has to end this read. A
    // larger count would wait for the time-out.
    EXPECT_EQ(port.com_rd_term(1, buffer, static_cast<int>(rest.size()), 3),
              static_cast<int>(rest.size()));
    EXPECT_EQ(std::string(buffer, rest.size()), rest);
}

TEST_F(SystemPortTest, FlushDiscardsWhatTheLineHasReadAhead) {
    ASSERT_NO_FATAL_FAILURE(leave_cd_read_ahead());
    ASSERT_EQ(pty.slave_queued(), 0u) << "\"CD\" is with the line, not in the system's queue";

    // Clearing only the system's queue would not be enough here, since the next read would still
    // return 'C'.
    EXPECT_EQ(port.flush_in_q(1), 0);
    ASSERT_EQ(port.set_com_time(1, 0.05), 0);
    EXPECT_EQ(port.com_rd_byte(1), kt5241_PORT_ERR_TIMEOUT);
    expect_line_works('\x15');
}

// An instrument that keeps sending a byte every 2 ms (for 20 s at most)
// until it is stopped.
class ChattyInstrument {
public:
    explicit ChattyInstrument(PseudoTerminal &pty)
        : thread_([this, &pty] {
              for (int i = 0; i < 10000 && !stop_; ++i) {
                  if (!pty.send("x")) break;
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
              done_ = true;
          }) {}
    ~ChattyInstrument() { stop(); }
    ChattyInstrument(const ChattyInstrument &) = delete;
    ChattyInstrument &operator=(const ChattyInstrument &) = delete;

    bool stillSending() const { return !done_; }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// One port time-out bounds the whole text read, also while every wait for
// the next byte ends well within it.
TEST_F(SystemPortTest, TextReadEndsAtTheTimeOutWhileBytesKeepComing) {
    ChattyInstrument instrument(pty);
    ASSERT_EQ(port.set_com_time(1, 0.1), 0);
    static char buffer[20000];
    const int count = port.com_rd_term(1, buffer, sizeof buffer, 3);
    const bool endedWhileBytesCame = instrument.stillSending();
    const int error = port.get_rs232_err();
    instrument.stop();

    EXPECT_EQ(error, kt5241_PORT_ERR_TIMEOUT);
    EXPECT_TRUE(endedWhileBytesCame) << "the read waited until the line fell silent";
    EXPECT_GT(count, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)),
              std::string(static_cast<size_t>(count), 'x'));
}

// Bringing a held line into step: what arrives until the deadline is read
// and dropped, what waits then is discarded, and what comes later is the
// next exchange's.
TEST_F(SystemPortTest, DiscardingUntilADeadlineDropsWhatComesUntilThen) {
    ASSERT_EQ(port.set_com_time(1, 0.3), 0);
    const uint64_t deadline = port.read_deadline(1);
    ASSERT_NE(deadline, 0u);
    std::atomic<bool> discarded{false};
    std::thread instrument([&] {
        ASSERT_TRUE(pty.send("early"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(pty.send("late"));  // still within the deadline
        while (!discarded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(pty.send("N"));
    });
    EXPECT_EQ(port.discard_input_until(1, deadline), 0);
    discarded = true;
    EXPECT_EQ(port.com_rd_byte(1), 'N');
    instrument.join();

    // A deadline that has passed costs nothing and discards what waits.
    ASSERT_TRUE(pty.send("old"));
    ASSERT_TRUE(pty.slave_holds(3, 2.0));
    EXPECT_EQ(port.discard_input_until(1, deadline), 0);
    ASSERT_EQ(port.set_com_time(1, 0.05), 0);
    EXPECT_EQ(port.com_rd_byte(1), kt5241_PORT_ERR_TIMEOUT);

    EXPECT_EQ(port.read_deadline(3), 0u) << "a port that is not open";
    EXPECT_EQ(port.discard_input_until(3, deadline), kt5241_PORT_ERR_NOT_OPEN);
}

// The clock ends the wait, not the bytes: a line that keeps sending is read
// until the deadline and then flushed.
TEST_F(SystemPortTest, DiscardingEndsAtTheDeadlineWhileBytesKeepComing) {
    ChattyInstrument instrument(pty);
    ASSERT_EQ(port.set_com_time(1, 0.1), 0);
    EXPECT_EQ(port.discard_input_until(1, port.read_deadline(1)), 0);
    const bool endedWhileBytesCame = instrument.stillSending();
    instrument.stop();
    EXPECT_TRUE(endedWhileBytesCame);
}

TEST_F(SystemPortTest, HungUpLineFailsWithoutWaitingForTheTimeOut) {
    ASSERT_EQ(port.set_com_time(1, 2.0), 0);
    pty.hang_up();
    // kt5241_PORT_ERR_IO instead of kt5241_PORT_ERR_TIMEOUT shows that the hang-up itself ended
    // the read.
    EXPECT_EQ(port.com_rd_byte(1), kt5241_PORT_ERR_IO);
    EXPECT_EQ(port.com_wrt(1, "x", 1), kt5241_PORT_ERR_IO);
}

// Pauses: the 0.05 s before a GPIB read, the 0.01 s after a select reply.
double seconds_paused(double seconds) {
    // The steady clock is not moved by changes to the system time. The measured span encloses the
    // call, so it can be longer than the pause but never shorter, which is why the tests check
    // only a lower bound.
    const auto start = std::chrono::steady_clock::now();
    platform_delay(seconds);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Pause, IsNeverShorterThanAsked) {
    // The last value is 12345.6789 microseconds. Rounding it down to 12345 would make the pause
    // too short.
    for (const double seconds : {1e-6, 1e-4, 1e-3, 0.01, 0.05, 0.0123456789}) {
        SCOPED_TRACE(seconds);
        EXPECT_GE(seconds_paused(seconds), seconds);
    }
    // Any elapsed time satisfies these two bounds; what matters is that a zero and a negative
    // pause return at all.
    EXPECT_GE(seconds_paused(0.0), 0.0);
    EXPECT_GE(seconds_paused(-1.0), 0.0);
}

// The handler does nothing but has to exist: an ignored signal would not interrupt the sleep, and
// the default action of SIGALRM ends the process.
void on_alarm(int) {}

TEST(Pause, IsNeverShorterWhenSignalsInterruptIt) {
    struct sigaction quiet {};
    quiet.sa_handler = on_alarm;  // no SA_RESTART: the sleep returns early
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGALRM, &quiet, &before), 0);
    // The first signal comes after 2000 microseconds and then one every 2000, so a pause of 0.05 s
    // is interrupted about 25 times and has to resume for the time that is left.
    itimerval every2ms{{0, 2000}, {0, 2000}};
    itimerval off{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every2ms, nullptr), 0);
    const double paused = seconds_paused(0.05);
    // The timer is stopped before the old handler comes back, since a late SIGALRM could otherwise
    // meet the default action.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    EXPECT_GE(paused, 0.05);
}

TEST(Pause, GivesTheThreadItsTimerSlackBack) {
    const int before = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    // An unusual value, in nanoseconds, so that a delay which put back a default instead of the
    // caller's own setting would be noticed.
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 123456UL, 0UL, 0UL, 0UL), 0);
    platform_delay(0.001);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL), 123456);
    // Timer slack belongs to the thread, and later tests run on this same one.
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before), 0UL, 0UL, 0UL);
}

}  // namespace
}  // namespace kt5241::testing
