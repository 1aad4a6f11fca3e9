// The words of the tool's own arguments beyond the instrument's vocabulary
// (kt5241/client/vocabulary.h): messages joined from words, and the
// addresses and probe time-out of a scan.
#pragma once

#include <kt5241/client/vocabulary.h>

#include <optional>
#include <string>

#include "cli.h"

namespace kt5241::tool {

struct ScanPlan;

using client::checkMessage;
using client::currentLimitmA;
using client::currentRangeIndex;
using client::currentRangeList;
using client::currentRangeName;
using client::kUnread;
using client::lowerWord;
using client::senseIndex;
using client::senseName;
using client::senseWord;
using client::voltageLimitV;
using client::voltageRangeIndex;
using client::voltageRangeList;
using client::voltageRangeName;

// The words of send/query joined with blanks, checked as the driver would:
// not empty, at most 100 characters, no line feed.
std::optional<std::string> joinMessage(const CommandCall &call, std::string &message);

// The serial port time-out of a scan's probe at `baud`: long enough for an
// answer with the longest identification (0.155 s at 9600 baud, 0.884 s at
// 1200).
double scanProbeTimeout(int baud);

// The probes of `scan`: GPIB "[FROM-TO]" (default 0-30); serial
// "[GROUPS [USERS]]" (default 0-15 each), each a number or FROM-TO.
std::optional<std::string> planScan(const CommandCall &call, const Invocation &invocation, ScanPlan &plan);

}  // namespace kt5241::tool
