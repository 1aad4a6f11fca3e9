// The instruments' end of the addressed block protocol, on bytes alone: it
// takes the bytes that came over the line, one at a time with the time each
// was through, and gives back the replies to send and when.  It knows
// nothing of terminals or pacing (serial/paced_line.h does), so it can be
// tested on byte strings.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/trace.h"
#include "model/instrument.h"
#include "serial/serial_faults.h"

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

struct SerialStation {
    SerialStation(const SerialInstrumentConfig &c, const std::string &identity) : config(c), model(identity, c.load) {}
    SerialInstrumentConfig config;
    Instrument model;
};

using SerialClock = std::chrono::steady_clock;
using SerialAddress = std::pair<int, int>;  // group, user

// Bytes for the line, to go out at `due`.
struct LineReply {
    SerialClock::time_point due;
    std::string bytes;
    bool block = false;   // an answer block: the driver's ACK or NAK follows
    SerialAddress key{};  // of the block
    std::string text;     // the block's answer text
};

class FrameResponder {
public:
    explicit FrameResponder(Trace &trace) : trace_(trace) {}
    FrameResponder(const FrameResponder &) = delete;
    FrameResponder &operator=(const FrameResponder &) = delete;

    // The instruments on the line and the faults to inject: from any thread.
    // Throws std::invalid_argument for a taken pair or addresses outside 0..15.
    Instrument &addInstrument(const SerialInstrumentConfig &config);
    bool removeInstrument(int group, int user);
    bool setBlockCheck(int group, int user, bool on);
    std::shared_ptr<SerialStation> station(int group, int user);
    std::vector<SerialAddress> addresses();
    void setLoadOfAll(double ohms);
    void inject(const SerialFault &fault);
    void clearFaults();

    // The protocol, from the line's one thread: `byte` was through at `at`;
    // the replies it makes are appended to `replies`.
    void take(char byte, SerialClock::time_point at, std::vector<LineReply> &replies);
    // The last byte of an answer block is on the line: its ACK or NAK may come.
    void blockSent(const LineReply &block);
    // Back to waiting for a frame, with no block waiting for its ACK.
    void restart();

private:
    enum class Parse { Idle, Address, Command, Stx, Text, Check, Enq };
    using Replies = std::vector<LineReply>;

    void startFrame(Replies &replies);
    void drop(const char *why);
    void answerToBlock(char byte, Replies &replies);
    void takeAddress(char byte);
    void takeCommand(char byte);
    void takeText(char byte, Replies &replies);
    void frameDone(Replies &replies);
    void onSelect(SerialStation &station, Replies &replies);
    void onPoll(SerialStation &station, Replies &replies);
    void sendBlock(SerialStation &station, SerialClock::time_point due, Replies &replies);
    bool takeFault(const SerialAddress &key, std::initializer_list<SerialFaultKind> kinds, SerialFault &fault);
    std::shared_ptr<SerialStation> find(const SerialAddress &key);

    Trace &trace_;

    std::mutex mutex_;
    std::map<SerialAddress, std::shared_ptr<SerialStation>> stations_;
    std::vector<SerialFault> faults_;

    // The line's thread only.
    Parse parse_ = Parse::Idle;
    std::string digits_, command_, text_;
    char check_ = 0;
    bool hasCheck_ = false;
    SerialAddress frameKey_{-1, -1};
    SerialClock::time_point at_{};  // when the byte being taken was through
    bool awaitingReply_ = false;
    LineReply lastBlock_;
};

}  // namespace kt5241::sim
