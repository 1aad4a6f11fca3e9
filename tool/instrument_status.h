// What the instrument says about itself, asked through the public C API
// over either link: whether a setting was executed, its status registers in
// words, and its error queue.
//
//   Verification v = verifySetting(session);  // right after a setting
//     v.checked   *ESR? was answered; if not, v.failure (or v.problem) says why
//     v.executed  checked, and none of the error bits 4, 8, 16, 32 is set
//     v.eventStatus, v.eventWords      *ESR? and its bits in words
//     v.questionable, v.questionableWords  STAT:QUES:COND?, asked when bit 8 is set
//     v.errors    the error queue, read when an error bit is set
//   ErrorQueue q = readErrorQueue(session);   // SYST:ERR? until code 0, bounded
//   InstrumentStatus s = readStatus(session);  // *ESR?, STAT:QUES:COND?, the queue
//   describeEventStatus(24)  -> {"device-dependent error", "execution error"}
//   describeQuestionable(2)  -> {"limit reached on current"}
//   verificationJson(v), errorsJson(v.errors), statusJson(s)  for --json
//   refusalText(v)           "-222,\"Data out of range\"" and the like
//
// Reading *ESR? clears the event status register, and reading the queue
// empties it: the caller reports what it got.
#pragma once

#include <string>
#include <vector>

#include "output.h"
#include "session.h"

namespace kt5241::tool {

// The event status register (IEEE 488.2).
enum EventStatusBit : int {
    kEventOperationComplete = 1,
    kEventQueryError = 4,
    kEventDeviceError = 8,
    kEventExecutionError = 16,
    kEventCommandError = 32,
    kEventUserRequest = 64,
    kEventPowerOn = 128,
};
// The bits that say a message was not (completely) executed.
constexpr int kEventErrorBits = kEventQueryError | kEventDeviceError | kEventExecutionError | kEventCommandError;

// The questionable condition register.
enum QuestionableBit : int {
    kQuestionableVoltage = 1,  // limit reached on voltage
    kQuestionableCurrent = 2,  // limit reached on current
};

// How many entries a verification reads from the queue at most: an
// instrument that never answers code 0 cannot hold the tool.
constexpr int kVerificationQueueEntries = 32;

// One entry of the error queue.
struct InstrumentError {
    std::string entry;  // as answered: -222,"Data out of range"
    bool hasCode = false;
    long code = 0;
    std::string text;  // Data out of range
};

// "-222,\"Data out of range\"" -> code -222, text "Data out of range".
InstrumentError parseErrorEntry(const std::string &entry);

struct ErrorQueue {
    std::vector<InstrumentError> errors;  // oldest first, without the final code 0
    bool complete = false;                // ended at code 0
    Failure failure;                      // status 0 unless a SYST:ERR? failed
};

// Reads "SYST:ERR?" until code 0, at most `most` entries; an answer that is
// no queue entry ends it too (kept in `errors`, complete false).
ErrorQueue readErrorQueue(Session &session, int most = kVerificationQueueEntries);

struct Verification {
    bool checked = false;
    bool executed = false;
    int eventStatus = -1;  // -1: not read
    std::vector<std::string> eventWords;
    int questionable = -1;  // -1: not asked
    std::vector<std::string> questionableWords;
    std::vector<InstrumentError> errors;
    Failure failure;      // the query of the check that failed; status 0 when none did
    std::string problem;  // an answer that is not what the query asks for
};

// Asks the instrument whether the setting just made was executed.
Verification verifySetting(Session &session);

struct InstrumentStatus {
    int eventStatus = -1;
    int questionable = -1;
    ErrorQueue queue;
    Failure failure;  // the first query that failed; status 0 when none did
    std::string problem;
};

// *ESR?, STAT:QUES:COND? and the error queue, in that order.
InstrumentStatus readStatus(Session &session, int mostEntries = kVerificationQueueEntries);

// The set bits in words, lowest first; bits without a meaning are named by
// their value ("bit 256").
std::vector<std::string> describeEventStatus(int bits);
std::vector<std::string> describeQuestionable(int bits);

// "device-dependent error, execution error"
std::string joinWords(const std::vector<std::string> &words);
// "24 (device-dependent error, execution error)", "0 (none)".
std::string bitsText(int bits, const std::vector<std::string> &words);

// The refusal in the instrument's words: its queue entries joined with
// "; ", else the event status in words.
std::string refusalText(const Verification &verification);

Json errorsJson(const std::vector<InstrumentError> &errors);
// {"checked", "executed", "event_status", "event_words", ["questionable",
// "questionable_words"], "errors"}, and "problem" or "error" when the check
// itself failed.
Json verificationJson(const Verification &verification);
Json statusJson(const InstrumentStatus &status);

}  // namespace kt5241::tool
