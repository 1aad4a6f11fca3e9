// The instrument end of the addressed RS-232 block protocol, on a new
// pseudo-terminal or a given serial device, run by a background thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/trace.h"
#include "model/instrument.h"

namespace kt5241::sim {

namespace ctl {
constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06, NAK = 0x15;
}

// XOR of the text and the ETX after it, with bit 7 set.
char blockCheck(std::string_view textWithEtx);

struct SerialInstrumentConfig {
    int group = 1;  // 0..15
    int user = 2;   // 0..15
    bool blockCheck = true;
    std::string identity;  // empty: a default naming the addresses
    double load = 1000.0;
};

enum class SerialFaultKind {
    Nak,      // select frames refused with NAK, text not executed
    Eot,      // select and poll frames answered with EOT (select text not executed)
    Silent,   // select and poll frames not answered at all (select text not executed)
    Junk,     // select and poll frames answered with junk bytes only
    Corrupt,  // answer blocks sent with a wrong block check character
    Partial,  // answer blocks cut off half way: no ETX, no block check
    Long,     // answer blocks padded to `length` text bytes, no ETX, no block check
    Late,     // the reply to select and poll frames goes out `delayMs` later
};

struct SerialFault {
    SerialFaultKind kind = SerialFaultKind::Nak;
    int count = 1;                        // frames (or blocks) it applies to; -1: until cleared
    int group = -1, user = -1;            // -1: any instrument on the line
    int delayMs = 1000;                   // Late
    std::string junk = std::string(1, '\0');  // Junk
    std::size_t length = 120;             // Long
};

// Parses "KIND [N|always] [at=G,U] [ms=MS] [bytes=HEX] [len=L]"; also with ':' for blanks.
bool parseSerialFault(const std::string &text, SerialFault &fault, std::string &error);

struct SerialOptions {
    std::string device;  // empty: create a pseudo-terminal
    int baud = 0;        // > 0: every byte takes 10 bit times, and the device gets this speed
    std::vector<SerialInstrumentConfig> instruments{SerialInstrumentConfig{}};
    std::string trace = "off";
    // The line's thread checks for bytes and due times without ever going to
    // sleep, so that its own wake-ups (tens of microseconds on a virtual
    // machine) do not lengthen the turns of the line.  It takes a whole CPU:
    // for wall-time benchmarks only.
    bool busyWait = false;
};

class SerialSimulator {
public:
    explicit SerialSimulator(SerialOptions options = {});
    ~SerialSimulator();
    SerialSimulator(const SerialSimulator &) = delete;
    SerialSimulator &operator=(const SerialSimulator &) = delete;

    // Opens the line and starts the protocol thread; throws std::system_error.
    void start();
    void stop();
    bool running() const { return thread_.joinable(); }

    // The slave side of the pseudo-terminal (or the given device).
    const std::string &devicePath() const { return path_; }

    // The instrument at a pair of addresses; throws std::out_of_range.
    Instrument &instrument(int group, int user);
    // Throws std::invalid_argument for a taken pair or addresses outside 0..15.
    Instrument &addInstrument(const SerialInstrumentConfig &config);
    bool removeInstrument(int group, int user);
    bool setBlockCheck(int group, int user, bool on);

    void inject(const SerialFault &fault);
    void clearFaults();
    bool setTrace(const std::string &target);

    // Text control requests (see docs/simulator.md); false when refused.
    bool control(const std::string &request, std::string &reply);

private:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<int, int>;
    struct Station {
        Station(const SerialInstrumentConfig &c, const std::string &identity)
            : config(c), model(identity, c.load) {}
        SerialInstrumentConfig config;
        Instrument model;
    };
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
        bool block = false;  // an answer block: the driver's ACK or NAK follows
        Key key{};
        std::string text;    // the block's answer text
        bool started = false;  // paced: its first byte is on the line, `due` is when the next one is through
    };
    enum class Parse { Idle, Address, Command, Stx, Text, Check, Enq };

    void run();
    void feed(char byte);
    void frameDone();
    void onSelect(const std::shared_ptr<Station> &station);
    void onPoll(const std::shared_ptr<Station> &station);
    void sendBlock(const std::shared_ptr<Station> &station, Clock::time_point due);
    void queue(std::string bytes, Clock::time_point due);
    void queue(std::string bytes, Clock::time_point due, Chunk chunk);
    bool takeFault(const Key &key, std::initializer_list<SerialFaultKind> kinds, SerialFault &fault);
    void writeDue();
    std::shared_ptr<Station> find(const Key &key);
    static std::string defaultIdentity(int group, int user);

    SerialOptions options_;
    std::string path_;
    int fd_ = -1;       // the side we talk on: the pty master or the device
    int holdFd_ = -1;   // our own slave descriptor, so the master never sees a hang-up
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;

    std::mutex mutex_;
    std::map<Key, std::shared_ptr<Station>> stations_;
    std::vector<SerialFault> faults_;
    Trace trace_;

    // Protocol thread only.
    Parse parse_ = Parse::Idle;
    std::string frame_;  // raw bytes of the frame being received
    std::string digits_, command_, text_;
    char check_ = 0;
    bool hasCheck_ = false;
    Key frameKey_{-1, -1};
    bool awaitingReply_ = false;
    Chunk lastBlock_;
    std::deque<Chunk> out_;
    std::deque<char> in_;
    // Paced: when the front byte of in_ has taken its 10 bit times, and when
    // the outgoing line is free again.  Both advance by whole byte times from
    // where the line was, not from when the thread woke up, so late wake-ups
    // do not add up.
    Clock::time_point nextInput_{};
    Clock::time_point outputFree_{};
    // When the byte being fed was through (paced), or was read.
    Clock::time_point inputTime_{};
    std::chrono::duration<double> byteTime_{0};
};

}  // namespace kt5241::sim
