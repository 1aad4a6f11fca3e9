// The words of the commands' arguments: ranges as the front panel names
// them, sense points, limits, messages and scan addresses.
#pragma once

#include <optional>
#include <string>

#include "cli.h"

namespace kt5241::tool {

struct ScanPlan;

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

// The words of send/query joined with blanks, checked as the driver would:
// not empty, at most 100 characters, no line feed.
std::optional<std::string> joinMessage(const CommandCall &call, std::string &message);
std::optional<std::string> checkMessage(const std::string &message);

// The serial port time-out of a scan's probe at `baud`: long enough for an
// answer with the longest identification (0.155 s at 9600 baud, 0.884 s at
// 1200).
double scanProbeTimeout(int baud);

// The probes of `scan`: GPIB "[FROM-TO]" (default 0-30); serial
// "[GROUPS [USERS]]" (default 0-15 each), each a number or FROM-TO.
std::optional<std::string> planScan(const CommandCall &call, const Invocation &invocation, ScanPlan &plan);

}  // namespace kt5241::tool
