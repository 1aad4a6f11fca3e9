// Wall time of the driver's calls against the instrument simulator, beside
// the least time that the line and the driver's pauses allow.
//
// The driver is its real shared library.  Over GPIB it loads the simulated
// NI-488.2 library (KT5241_GPIB_LIBRARY); over RS-232 it opens a
// pseudo-terminal as COM1 (KT5241_COM1) with the serial simulator on the
// other end, taking and sending every byte at 10 bit times of the baud rate,
// the block check on.
//
// The floor of a call:
//   GPIB     0.05 s before each read; the bus itself costs no time here.
//   RS-232   10 bit times for every byte on the line in either direction,
//            plus 0.01 s after every select reply:
//              select  frame (text, line feed and 10 framing bytes with the
//                      block check) + the reply byte (ACK)
//              poll    poll frame (8) + answer block (STX, text, ETX, block
//                      check) + the driver's ACK + the closing EOT.
//
// Beside the wall time, the CPU time of the calling thread per call: the
// driver's own work (over GPIB with the simulated library's, which runs in
// that thread); the simulator has a thread of its own, which by default
// polls without sleeping so that its own wake-ups do not lengthen the turns
// of the line (--simulator=sleeping: it sleeps between bytes).
//
// On each serial link two clients do the same exchanges on the same
// simulated line, measured the same way, taking turns with the driver (four
// turns each by default, the driver closing its instrument before each turn
// of the clients), so that a busy moment of the machine falls on all three:
//   plain C  the exchanges written out here with the fewest system calls
//            (a flush, one write per frame, a poll and a read for what is
//            waiting, the pause to an absolute deadline without timer
//            slack): what the line, the pseudo-terminal and this machine
//            allow;
//   pyserial pyserial_client.py under Debian's python3-serial, as a plain
//            pyserial user writes them.
//
// Every call must return 0, and the instrument must have executed exactly
// the messages that the floor counts (no repetition); otherwise the program
// exits with 1.  Times are reported, never judged: the exit code does not
// depend on them.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kt5241.h"
#include "serial/serial_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGpibReadPause = 0.05;
constexpr double kSelectReplyPause = 0.01;
constexpr double kGpibRatioGoal = 1.004;
constexpr double kSerialRatioGoal = 1.008;
// The driver's CPU per call against the pyserial client's.
constexpr double kCpuShareGoal = 1.0 / 3.0;
constexpr int kGpibAddress = 5;
constexpr int kComPort = 1;
constexpr int kGroup = 1;
constexpr int kUser = 2;
// Bounds only the waits of an instrument that does not answer; the
// simulator always answers here.
constexpr double kPortTimeout = 1.0;
constexpr std::size_t kSelectFraming = 10;  // EOT, 4 address digits, "sr", STX, ETX, block check
constexpr std::size_t kPollFrame = 8;       // EOT, 4 address digits, "po", ENQ
constexpr std::size_t kBlockFraming = 3;    // STX, ETX, block check
constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06;

const char kVoltCommand[] = "SOUR:VOLT 1.5V";
const char kVoltQuery[] = "SOUR:VOLT?";
const char kIdnQuery[] = "*IDN?";

struct Options {
    int repetitions = 25;
    int warmup = 2;
    std::string links = "gpib,serial9600,serial19200";
    std::string markdown;  // a file for the table in Markdown, or empty
    // The interpreter of the pyserial client; empty: no pyserial client.
    std::string python = "/usr/bin/python3";
    bool plainClient = true;
    // Over RS-232 the driver and the clients take turns, each for a share
    // of the repetitions, so that a busy moment of the machine falls on all.
    int phases = 4;
    // The simulator's thread never sleeps (see SerialOptions::busyWait).
    bool busySimulator = true;
};

// Calls of every case: untimed first, then timed.
struct Rounds {
    int warmup = 0;
    int timed = 0;
};

// Wall and CPU time of each timed call.
struct Samples {
    std::vector<double> wall, cpu;
};

// One call measured: what it does, and how to work out its floor once the
// first call has shown what went over the line.
struct Case {
    std::string call;
    std::function<int()> run;
    // Messages the instrument executes in one call.
    std::size_t messagesPerCall = 1;
    // The floor: bytes on the line in both directions and mandated pauses.
    std::size_t lineBytes = 0;
    double pauses = 0.0;
    // The same exchange for the clients: "send" (a select) or "query" (a
    // select and a poll) of `message`; empty where they have none.
    std::string exchange;
    std::string message;
    Samples driver = {}, plain = {}, pyserial = {};
};

// The medians of one client's calls; `measured` false where it has none.
struct Figures {
    bool measured = false;
    double median = 0.0;
    double p90 = 0.0;
    double cpu = 0.0;
};

struct Result {
    std::string link;
    std::string call;
    double floor = 0.0;
    double goal = 0.0;
    std::size_t lineBytes = 0;
    double pauses = 0.0;
    Figures driver, plain, pyserial;
};

bool failed = false;

void failure(const std::string &what) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    failed = true;
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double position = q * static_cast<double>(values.size() - 1);
    const std::size_t low = static_cast<std::size_t>(std::floor(position));
    const std::size_t high = std::min(low + 1, values.size() - 1);
    const double fraction = position - static_cast<double>(low);
    return values[low] + (values[high] - values[low]) * fraction;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall and CPU time of one call.
void time_call(const std::function<int()> &run, int &status, double &wall, double &cpu) {
    const double cpuStart = thread_cpu_seconds();
    const auto start = Clock::now();
    status = run();
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    cpu = thread_cpu_seconds() - cpuStart;
}

// Runs every case round-robin (warm-up calls first, not timed), so that a
// slow moment of the machine spreads over all of them.
void measure(const std::string &link, std::vector<Case> &cases, const Rounds &rounds,
             const std::function<void()> &clear_log,
             const std::function<std::size_t()> &log_size) {
    for (int round = 0; round < rounds.warmup + rounds.timed; ++round) {
        for (Case &c : cases) {
            clear_log();
            int status = 0;
            double seconds = 0.0, cpu = 0.0;
            time_call(c.run, status, seconds, cpu);
            if (status != 0) {
                failure(link + " " + c.call + ": status " + std::to_string(status));
                return;
            }
            const std::size_t executed = log_size();
            if (executed != c.messagesPerCall) {
                failure(link + " " + c.call + ": the instrument executed " +
                        std::to_string(executed) + " messages, not " +
                        std::to_string(c.messagesPerCall));
                return;
            }
            if (round >= rounds.warmup) {
                c.driver.wall.push_back(seconds);
                c.driver.cpu.push_back(cpu);
            }
        }
    }
}

Figures figures(const Samples &samples) {
    Figures f;
    f.measured = !samples.wall.empty();
    f.median = quantile(samples.wall, 0.5);
    f.p90 = quantile(samples.wall, 0.9);
    f.cpu = quantile(samples.cpu, 0.5);
    return f;
}

void summarise(const std::string &link, double byteTime, double goal,
               const std::vector<Case> &cases, std::vector<Result> &results) {
    for (const Case &c : cases) {
        Result r;
        r.link = link;
        r.call = c.call;
        r.floor = static_cast<double>(c.lineBytes) * byteTime + c.pauses;
        r.goal = goal;
        r.lineBytes = c.lineBytes;
        r.pauses = c.pauses;
        r.driver = figures(c.driver);
        r.plain = figures(c.plain);
        r.pyserial = figures(c.pyserial);
        results.push_back(r);
    }
}

// ---- GPIB -----------------------------------------------------------------

void bench_gpib(const Options &options, std::vector<Result> &results) {
    setenv("KT5241_SIM_GPIB", "addresses=5", 1);
    setenv("KT5241_GPIB_LIBRARY", KT5241SIM_GPIB_FILE, 1);
    // The same file as the driver's, so that both reach the one bus.
    void *library = dlopen(KT5241SIM_GPIB_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return failure(std::string("dlopen: ") + dlerror());
    auto control = reinterpret_cast<int (*)(const char *, char *, int)>(
        dlsym(library, "kt5241sim_gpib_control"));
    if (control == nullptr) return failure("kt5241sim_gpib_control missing");
    auto request = [control](const std::string &text) {
        static char reply[16384];
        if (control(text.c_str(), reply, static_cast<int>(sizeof reply)) < 0) {
            failure(text + ": " + reply);
        }
        return std::string(reply);
    };
    request("reset");

    char idn[kt5241_MAX_CMD] = "";
    int id = 0;
    int status = kt5241_init_gpib(kGpibAddress, 0, idn, &id);
    if (status != 0) return failure("kt5241_init_gpib: status " + std::to_string(status));

    char answer[kt5241_MAX_CMD];
    std::vector<Case> cases;
    // A message alone: no pause is mandated, so it has no floor to compare.
    cases.push_back({"send_scpi \"SOUR:VOLT 1.5V\"",
                     [id] { return kt5241_send_scpi(id, kVoltCommand); }, 1, 0, 0.0, "", ""});
    // The setting and its status check "*ESR?": one read.
    cases.push_back({"set_volt_value 1.5 V", [id] { return kt5241_set_volt_value(id, 1.5, 2); },
                     2, 0, kGpibReadPause, "", ""});
    cases.push_back({"receive_scpi \"SOUR:VOLT?\"",
                     [id, &answer] { return kt5241_receive_scpi(id, kVoltQuery, answer); }, 1,
                     0, kGpibReadPause, "", ""});
    cases.push_back({"receive_scpi \"*IDN?\"",
                     [id, &answer] { return kt5241_receive_scpi(id, kIdnQuery, answer); }, 1,
                     0, kGpibReadPause, "", ""});

    const std::string pad = std::to_string(kGpibAddress);
    measure(
        "GPIB", cases, Rounds{options.warmup, options.repetitions},
        [&] { request("clear-log " + pad); },
        [&] {
            const std::string log = request("log " + pad);
            return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
        });
    summarise("GPIB", 0.0, kGpibRatioGoal, cases, results);
    kt5241_close(id);
}

// ---- RS-232 ---------------------------------------------------------------

// Runs `command` and gives its standard output; false when it could not be
// started.  `status` is its exit status, or -1 when it did not exit.
bool run_program(const std::vector<std::string> &command, std::string &output, int &status) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char *> argv;
    for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return false;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    close(pipeFds[0]);
    int wstatus = 0;
    while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return true;
}

std::vector<double> parse_samples(const std::string &text) {
    std::vector<double> samples;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) samples.push_back(std::atof(item.c_str()));
    return samples;
}

std::string address_digits() {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%X%X%X%X", kGroup, kGroup, kUser, kUser);
    return digits;
}

char block_check(const std::string &textWithEtx) {
    unsigned value = 0;
    for (char c : textWithEtx) value ^= static_cast<unsigned char>(c);
    return static_cast<char>(value | 0x80u);
}

// A monotonic deadline `seconds` from now.
timespec deadline_after(double seconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long ns = static_cast<long>(std::ceil(seconds * 1e9));
    deadline.tv_sec += ns / 1000000000L;
    deadline.tv_nsec += ns % 1000000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

void sleep_until(const timespec &deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// The calling thread without timer slack while this lives: its sleeps end
// at their deadlines, not up to the slack later.
class WithoutTimerSlack {
public:
    WithoutTimerSlack() : slack_(prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL)) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
    ~WithoutTimerSlack() {
        if (slack_ > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack_), 0UL, 0UL, 0UL);
    }
    WithoutTimerSlack(const WithoutTimerSlack &) = delete;
    WithoutTimerSlack &operator=(const WithoutTimerSlack &) = delete;

private:
    const int slack_;
};

// The exchanges written out with the fewest system calls, as a C program
// that knows this one line would do them.
class PlainClient {
public:
    PlainClient(const PlainClient &) = delete;
    PlainClient &operator=(const PlainClient &) = delete;
    PlainClient() = default;
    ~PlainClient() {
        if (fd_ >= 0) close(fd_);
    }

    bool open_line(const std::string &path, int baud) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios line{};
        if (fd_ < 0 || tcgetattr(fd_, &line) != 0) return false;
        cfmakeraw(&line);
        line.c_cflag |= CLOCAL | CREAD;
        line.c_cc[VMIN] = 1;
        line.c_cc[VTIME] = 0;
        const speed_t speed = baud == 9600 ? B9600 : B19200;
        cfsetispeed(&line, speed);
        cfsetospeed(&line, speed);
        return tcsetattr(fd_, TCSANOW, &line) == 0;
    }

    // The exchange of `c`; false when a reply is not what the driver gets.
    bool run(const Case &c) {
        if (!select(c.message)) return false;
        if (c.exchange != "query") return true;
        std::string text;
        return poll_answer(text);
    }

private:
    bool write_all(const std::string &bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd room{fd_, POLLOUT, 0};
                if (poll(&room, 1, 1000) <= 0) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    void start_exchange() {
        tcflush(fd_, TCIFLUSH);
        next_ = end_ = 0;
    }

    // The next byte, or -1 when none came within a second.
    int read_byte() {
        while (next_ == end_) {
            pollfd input{fd_, POLLIN, 0};
            if (poll(&input, 1, 1000) <= 0) return -1;
            const ssize_t n = read(fd_, input_, sizeof input_);
            if (n > 0) {
                next_ = 0;
                end_ = static_cast<std::size_t>(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return -1;
            }
        }
        return input_[next_++];
    }

    bool select(const std::string &message) {
        const std::string body = message + "\n" + ETX;
        start_exchange();
        if (!write_all(std::string(1, EOT) + address_digits() + "sr" + STX + body +
                       block_check(body))) {
            return false;
        }
        const int reply = read_byte();
        // To a deadline; the thread runs without timer slack while the
        // client measures (run_plain).
        sleep_until(deadline_after(kSelectReplyPause));
        return reply == ACK;
    }

    bool poll_answer(std::string &text) {
        start_exchange();
        if (!write_all(std::string(1, EOT) + address_digits() + "po" + ENQ)) return false;
        if (read_byte() != STX) return false;
        for (int byte = read_byte(); byte != ETX; byte = read_byte()) {
            if (byte < 0) return false;
            text += static_cast<char>(byte);
        }
        if (read_byte() != static_cast<unsigned char>(block_check(text + ETX))) return false;
        if (!write_all(std::string(1, ACK))) return false;
        return read_byte() == EOT;
    }

    int fd_ = -1;
    unsigned char input_[256] = {};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

// The plain C client does every case's exchange in turn, as the driver did.
void run_plain(const std::string &link, const std::string &device, int baud,
               std::vector<Case> &cases, const Rounds &rounds, kt5241::sim::Instrument &model) {
    PlainClient client;
    if (!client.open_line(device, baud)) return failure(link + ": the plain client's line");
    const WithoutTimerSlack exactSleeps;
    for (int round = 0; round < rounds.warmup + rounds.timed && !failed; ++round) {
        for (Case &c : cases) {
            model.clearLog();
            bool ok = false;
            double seconds = 0.0, cpu = 0.0;
            int status = 0;
            time_call([&] { return (ok = client.run(c)) ? 0 : 1; }, status, seconds, cpu);
            if (!ok || model.log().size() != c.messagesPerCall) {
                failure(link + " " + c.call + ": the plain client's exchange");
                break;
            }
            if (round >= rounds.warmup) {
                c.plain.wall.push_back(seconds);
                c.plain.cpu.push_back(cpu);
            }
        }
    }
}

// The pyserial client does every case's exchange on the simulated line;
// its times go into the cases.  A missing interpreter or pyserial is
// reported, not a failure; a wrong exchange is.
// False when there is no pyserial client to run.
bool run_pyserial(const std::string &link, const std::string &device, int baud,
                  std::vector<Case> &cases, const Rounds &rounds, const Options &options,
                  kt5241::sim::Instrument &model) {
    std::vector<std::string> command = {options.python,
                                        KT5241_PYSERIAL_CLIENT,
                                        device,
                                        std::to_string(baud),
                                        std::to_string(kGroup),
                                        std::to_string(kUser),
                                        std::to_string(rounds.warmup),
                                        std::to_string(rounds.timed)};
    for (const Case &c : cases) command.push_back(c.exchange + ":" + c.message);
    model.clearLog();
    std::string output;
    int status = 0;
    if (!run_program(command, output, status) || status == 127 || status == 3) {
        std::fprintf(stderr, "%s: no pyserial client (%s with pyserial needed)\n", link.c_str(),
                     options.python.c_str());
        return false;
    }
    if (status != 0) {
        failure(link + ": the pyserial client failed");
        return true;
    }
    const std::size_t expected =
        cases.size() * static_cast<std::size_t>(rounds.warmup + rounds.timed);
    if (model.log().size() != expected) {
        failure(link + ": the pyserial client's exchanges executed " +
                std::to_string(model.log().size()) + " messages, not " + std::to_string(expected));
        return true;
    }
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::stringstream words(line);
        std::size_t index = 0;
        std::string wallWord, wall, cpuWord, cpu;
        if (!(words >> index >> wallWord >> wall >> cpuWord >> cpu) || index >= cases.size()) {
            failure(link + ": pyserial client output \"" + line + "\"");
            return true;
        }
        for (double seconds : parse_samples(wall)) cases[index].pyserial.wall.push_back(seconds);
        for (double seconds : parse_samples(cpu)) cases[index].pyserial.cpu.push_back(seconds);
    }
    return true;
}

// Bytes on the line of a select exchange: the text with the line feed the
// driver appends, the framing, the reply.  One pause follows the reply.
std::size_t select_bytes(std::size_t textBytes) { return textBytes + 1 + kSelectFraming + 1; }

// Of a poll exchange: the poll frame, the answer block, the driver's ACK and
// the closing EOT.
std::size_t poll_bytes(std::size_t answerBytes) {
    return kPollFrame + answerBytes + kBlockFraming + 1 + 1;
}

void bench_serial(int baud, const Options &options, std::vector<Result> &results) {
    kt5241::sim::SerialOptions line;
    line.baud = baud;
    line.busyWait = options.busySimulator;
    line.instruments = {kt5241::sim::SerialInstrumentConfig{kGroup, kUser, true, "", 1000.0}};
    kt5241::sim::SerialSimulator simulator(line);
    try {
        simulator.start();
    } catch (const std::exception &e) {
        return failure(std::string("serial simulator: ") + e.what());
    }
    setenv("KT5241_COM1", simulator.devicePath().c_str(), 1);
    kt5241::sim::Instrument &model = simulator.instrument(kGroup, kUser);

    char idn[kt5241_MAX_CMD] = "";
    int id = 0;
    auto open_driver = [&] {
        const int status =
            kt5241_init_serial(kComPort, baud, kPortTimeout, 1, kGroup, kUser, idn, 0, &id);
        if (status != 0) failure("kt5241_init_serial: status " + std::to_string(status));
        return status == 0;
    };
    if (!open_driver()) return;

    const double byteTime = 10.0 / baud;
    // Every answer the instrument sends ends with CR LF, which the driver
    // keeps back from its caller.
    const std::string voltAnswer = kt5241::sim::formatNr3(1.5) + "\r\n";
    const std::string idnAnswer = model.identity() + "\r\n";
    // The setting's message as the driver formats it, taken from a first call.
    model.clearLog();
    if (kt5241_set_volt_value(id, 1.5, 2) != 0 || model.log().size() != 1) {
        return failure("kt5241_set_volt_value over RS-232");
    }
    const std::string valueMessage = model.log().front();

    char answer[kt5241_MAX_CMD];
    auto query = [&id, &answer](const char *message, const std::string &expected) {
        const int result = kt5241_receive_scpi(id, message, answer);
        if (result == 0 && expected.compare(0, expected.size() - 2, answer) != 0) {
            failure(std::string(message) + ": answer \"" + answer + "\"");
        }
        return result;
    };
    std::vector<Case> cases;
    cases.push_back({"send_scpi \"SOUR:VOLT 1.5V\"",
                     [&id] { return kt5241_send_scpi(id, kVoltCommand); }, 1,
                     select_bytes(std::strlen(kVoltCommand)), kSelectReplyPause, "send",
                     kVoltCommand});
    // Acknowledged at once, so no status check follows over this link.
    cases.push_back({"set_volt_value 1.5 V",
                     [&id] { return kt5241_set_volt_value(id, 1.5, 2); }, 1,
                     select_bytes(valueMessage.size()), kSelectReplyPause, "send", valueMessage});
    cases.push_back({"receive_scpi \"SOUR:VOLT?\"",
                     [&query, &voltAnswer] { return query(kVoltQuery, voltAnswer); }, 1,
                     select_bytes(std::strlen(kVoltQuery)) + poll_bytes(voltAnswer.size()),
                     kSelectReplyPause, "query", kVoltQuery});
    cases.push_back({"receive_scpi \"*IDN?\"",
                     [&query, &idnAnswer] { return query(kIdnQuery, idnAnswer); }, 1,
                     select_bytes(std::strlen(kIdnQuery)) + poll_bytes(idnAnswer.size()),
                     kSelectReplyPause, "query", kIdnQuery});

    const std::string link = "RS-232 " + std::to_string(baud);
    const int phases = std::min(options.phases, options.repetitions);
    bool pyserial = !options.python.empty();
    for (int phase = 0; phase < phases && !failed; ++phase) {
        const int before = options.repetitions * phase / phases;
        const Rounds rounds{options.warmup, options.repetitions * (phase + 1) / phases - before};
        if (phase > 0 && !open_driver()) break;
        measure(
            link, cases, rounds, [&] { model.clearLog(); }, [&] { return model.log().size(); });
        // The driver's instrument is closed before another program takes
        // the line.
        kt5241_close(id);
        if (!failed && options.plainClient) {
            run_plain(link, simulator.devicePath(), baud, cases, rounds, model);
        }
        if (!failed && pyserial) {
            pyserial = run_pyserial(link, simulator.devicePath(), baud, cases, rounds, options,
                                    model);
        }
    }
    summarise(link, byteTime, kSerialRatioGoal, cases, results);
    simulator.stop();
}

// ---- report ---------------------------------------------------------------

std::string machine() {
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname name{};
    uname(&name);
    return cpu + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, " + name.sysname +
           " " + name.release;
}

std::string load_average() {
    double load[3] = {};
    if (getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// How late this machine wakes a thread from a sleep to a deadline without
// timer slack: the median of 50 sleeps of 10 ms, in microseconds.  It is
// the part of every pause and of every turn of the line that no client can
// take back, and it changes with what else the machine runs.
std::string wake_up_lateness() {
    const WithoutTimerSlack exactSleeps;
    std::vector<double> late;
    for (int i = 0; i < 50; ++i) {
        const timespec deadline = deadline_after(0.01);
        sleep_until(deadline);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        late.push_back(static_cast<double>(now.tv_sec - deadline.tv_sec) +
                       static_cast<double>(now.tv_nsec - deadline.tv_nsec) * 1e-9);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.0f us", quantile(late, 0.5) * 1e6);
    return text;
}

std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds * 1e3);
    return text;
}

std::string microseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", seconds * 1e6);
    return text;
}

std::string ratio_text(const Figures &f, double floor) {
    if (!f.measured || floor <= 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", f.median / floor);
    return text;
}

std::string cpu_text(const Figures &f) { return f.measured ? microseconds(f.cpu) : "-"; }

std::string share_text(const Result &r) {
    if (!r.pyserial.measured || r.pyserial.cpu <= 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", r.driver.cpu / r.pyserial.cpu);
    return text;
}

std::string floor_parts(const Result &r) {
    char text[64];
    if (r.lineBytes == 0) {
        std::snprintf(text, sizeof text, "%.2f s pause", r.pauses);
    } else {
        std::snprintf(text, sizeof text, "%zu bytes + %.2f s", r.lineBytes, r.pauses);
    }
    return r.floor > 0.0 ? text : "-";
}

struct Column {
    const char *heading;    // in Markdown
    const char *shortName;  // on the terminal
    int width;              // on the terminal; negative: left-aligned
    std::function<std::string(const Result &)> cell;
};

const std::vector<Column> &columns() {
    static const std::vector<Column> all = {
        {"link", "link", -12, [](const Result &r) { return r.link; }},
        {"call", "call", -27, [](const Result &r) { return r.call; }},
        {"median (ms)", "median", 8, [](const Result &r) { return milliseconds(r.driver.median); }},
        {"p90 (ms)", "p90", 8, [](const Result &r) { return milliseconds(r.driver.p90); }},
        {"floor (ms)", "floor", 8,
         [](const Result &r) { return r.floor > 0.0 ? milliseconds(r.floor) : "-"; }},
        {"ratio", "ratio", 7, [](const Result &r) { return ratio_text(r.driver, r.floor); }},
        {"CPU (us)", "CPU us", 7, [](const Result &r) { return cpu_text(r.driver); }},
        {"plain C ratio", "C ratio", 7, [](const Result &r) { return ratio_text(r.plain, r.floor); }},
        {"plain C CPU (us)", "C CPU", 6, [](const Result &r) { return cpu_text(r.plain); }},
        {"pyserial ratio", "py ratio", 8,
         [](const Result &r) { return ratio_text(r.pyserial, r.floor); }},
        {"pyserial CPU (us)", "py CPU", 6, [](const Result &r) { return cpu_text(r.pyserial); }},
        {"CPU / pyserial", "CPU/py", 6, share_text},
        {"floor from", "floor from", -18, floor_parts},
    };
    return all;
}

// The state of the machine when a run starts or ends.
std::string machine_state() {
    return "load average " + load_average() + ", wake-up " + wake_up_lateness() + " late";
}

void report(const std::vector<Result> &results, const Options &options,
            const std::string &stateBefore) {
    std::printf("\nPer call, median of %d calls each; ratio = median / floor, goal <= %.3f over "
                "GPIB, <= %.3f over RS-232;\nCPU of the calling thread, goal <= 1/3 of the "
                "pyserial client's\n",
                options.repetitions, kGpibRatioGoal, kSerialRatioGoal);
    auto print_row = [](const std::function<std::string(const Column &)> &text) {
        bool first = true;
        for (const Column &column : columns()) {
            std::printf(first ? "%*s" : " %*s", column.width, text(column).c_str());
            first = false;
        }
        std::printf("\n");
    };
    print_row([](const Column &column) { return std::string(column.shortName); });
    std::printf("%s\n", std::string(150, '-').c_str());
    int aboveFloor = 0, aboveCpu = 0;
    for (const Result &r : results) {
        if (r.floor > 0.0 && r.driver.median / r.floor > r.goal) ++aboveFloor;
        if (r.pyserial.measured && r.pyserial.cpu > 0.0 &&
            r.driver.cpu / r.pyserial.cpu > kCpuShareGoal) {
            ++aboveCpu;
        }
        print_row([&r](const Column &column) { return column.cell(r); });
    }
    const std::string stateAfter = machine_state();
    const char *simulator = options.busySimulator ? "busy-waiting" : "sleeping";
    std::printf("\n%d of the ratios above their goal, %d of the CPU shares above 1/3.\n"
                "Machine: %s; before: %s; after: %s; simulator %s.\n",
                aboveFloor, aboveCpu, machine().c_str(), stateBefore.c_str(), stateAfter.c_str(),
                simulator);

    if (options.markdown.empty()) return;
    std::FILE *out = std::fopen(options.markdown.c_str(), "w");
    if (out == nullptr) return failure("cannot write " + options.markdown);
    std::string header = "|", rule = "|";
    for (const Column &column : columns()) {
        header += std::string(" ") + column.heading + " |";
        rule += column.width < 0 ? "---|" : "---:|";
    }
    std::fprintf(out, "%s\n%s\n", header.c_str(), rule.c_str());
    for (const Result &r : results) {
        std::string line = "|";
        for (const Column &column : columns()) {
            const std::string cell = column.cell(r);
            line += " " + (std::strcmp(column.heading, "call") == 0 ? "`" + cell + "`" : cell) + " |";
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fprintf(out,
                 "\n%d calls per case and client after %d untimed (over RS-232 in %d turns, "
                 "each after %d untimed); simulator %s; machine: %s; before: %s; after: %s "
                 "(wake-up: median lateness of a 10 ms sleep to a deadline without timer "
                 "slack).\n",
                 options.repetitions, options.warmup, std::min(options.phases, options.repetitions),
                 options.warmup, simulator, machine().c_str(), stateBefore.c_str(),
                 stateAfter.c_str());
    std::fclose(out);
}

bool parse(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char *name, std::string &out) {
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) != 0) return false;
            out = arg.substr(prefix.size());
            return true;
        };
        std::string text;
        if (value("--repetitions", text)) {
            options.repetitions = std::atoi(text.c_str());
        } else if (value("--warmup", text)) {
            options.warmup = std::atoi(text.c_str());
        } else if (value("--links", text)) {
            options.links = text;
        } else if (value("--markdown", text)) {
            options.markdown = text;
        } else if (value("--python", text)) {
            options.python = text;
        } else if (value("--plain-client", text) && (text == "on" || text == "off")) {
            options.plainClient = text == "on";
        } else if (value("--phases", text)) {
            options.phases = std::atoi(text.c_str());
        } else if (value("--simulator", text) && (text == "busy" || text == "sleeping")) {
            options.busySimulator = text == "busy";
        } else {
            std::fprintf(stderr,
                         "usage: %s [--repetitions=N] [--warmup=N] "
                         "[--links=gpib,serial9600,serial19200] [--markdown=FILE]\n"
                         "       [--python=INTERPRETER|--python=] [--plain-client=on|off]\n"
                         "       [--phases=N] [--simulator=busy|sleeping]\n",
                         argv[0]);
            return false;
        }
    }
    return options.repetitions > 0 && options.warmup >= 0 && options.phases > 0;
}

bool wanted(const Options &options, const std::string &link) {
    const std::string list = "," + options.links + ",";
    return list.find("," + link + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, options)) return 2;
    const std::string stateBefore = machine_state();
    std::vector<Result> results;
    if (wanted(options, "gpib")) bench_gpib(options, results);
    for (int baud : {9600, 19200}) {
        if (!failed && wanted(options, "serial" + std::to_string(baud))) {
            bench_serial(baud, options, results);
        }
    }
    if (failed) return 1;
    report(results, options, stateBefore);
    return failed ? 1 : 0;
}
