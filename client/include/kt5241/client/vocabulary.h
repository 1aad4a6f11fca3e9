// The instrument's settings in the words of its front panel: ranges,
// sense points, the configuration's limits within the driver's intervals,
// and SCPI messages as the driver takes them.  Every front end reads and
// shows them alike.
#pragma once

#include <optional>
#include <string>

namespace kt5241::client {

// An enumeration output the driver has not written.
constexpr int kUnread = -99;

std::string lowerWord(const std::string &word);

// Voltage ranges 0..5: auto, 10mV, 100mV, 1V, 10V, 100V (any case).
std::optional<int> voltageRangeIndex(const std::string &word);
std::string voltageRangeName(int index);  // "unknown (7)" outside the table
std::string voltageRangeList();
// Current ranges 0..3: auto, 1mA, 10mA, 100mA.
std::optional<int> currentRangeIndex(const std::string &word);
std::string currentRangeName(int index);
std::string currentRangeList();

// Sense 0 internal, 1 external: "int", "internal", "ext", "external".
std::optional<int> senseIndex(const std::string &word);
std::string senseWord(int index);  // "int", "ext", "neither" (-1)
std::string senseName(int index);  // "internal", "external", "neither INT nor EXT"

// The limit for the driver, checked against its interval for the range
// (0.1 to 200 mA, to 20 mA on the 100 V range; 0.1 to 180 V, to 20 V on the
// 100 mA range) and written with at most six decimals of mA or V.  A limit
// of exactly 0.1 goes to the driver as the lowest value it accepts, which
// its six decimals also write as 0.100000.
std::optional<double> currentLimitmA(const std::string &text, int voltageRange, std::string &error);
std::optional<double> voltageLimitV(const std::string &text, int currentRange, std::string &error);

// What keeps a message from going out as written: empty, more than 100
// characters, a line feed (the driver appends the one that ends it), a NUL
// (the C text would end there).  nullopt when it may go.
std::optional<std::string> checkMessage(const std::string &message);

}  // namespace kt5241::client
