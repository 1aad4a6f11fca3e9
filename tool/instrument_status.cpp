/*
 * Asks the instrument for its event status, its questionable status and its error queue, and turns
 * the answers into words and JSON. verifySetting judges a setting by the error bits of the event
 * status and asks for details only when one is set; readStatus reads everything for display. Both
 * get their registers through queryRegister and their errors through readErrorQueue. Reading *ESR?
 * clears that register and reading the queue removes its entries, so the results must be kept:
 * asking again does not give them back.
 */
#include "instrument_status.h"

#include <kt5241.h>

#include <cmath>
#include <cstdlib>

#include "gpib_wait.h"

namespace kt5241::tool {

namespace {

struct BitName {
    int bit;
    const char *name;
};

constexpr BitName kEventBits[] = {
    {kEventOperationComplete, "operation complete"},
    {2, "request control"},
    {kEventQueryError, "query error"},
    {kEventDeviceError, "device-dependent error"},
    {kEventExecutionError, "execution error"},
    {kEventCommandError, "command error"},
    {kEventUserRequest, "user request"},
    {kEventPowerOn, "power on"},
};

constexpr BitName kQuestionableBits[] = {
    {kQuestionableVoltage, "limit reached on voltage"},
    {kQuestionableCurrent, "limit reached on current"},
};

// Walks the bits from the lowest up, so the words come in bit order whatever the order of the
// table. A set bit that the table lacks is still shown, for example as "bit 256". The test bit > 0
// keeps the loop from going on with a shifted value that is no longer positive.
template <std::size_t N>
std::vector<std::string> describe(int bits, const BitName (&names)[N]) {
    std::vector<std::string> words;
    for (int bit = 1; bit > 0 && bit <= bits; bit <<= 1) {
        if ((bits & bit) == 0) continue;
        const char *name = nullptr;
        for (const BitName &known : names)
            if (known.bit == bit) name = known.name;
        words.push_back(name ? name : "bit " + std::to_string(bit));
    }
    return words;
}

// The whole-number answer of a status query (NR1, or a whole NR2/NR3).
bool queryRegister(Session &session, const char *query, int &value, Failure &failure, std::string &problem) {
    // A driver call that fails is reported in `failure`, an answer that is not a register value in
    // `problem`. `value` is written only on success.
    char answer[kt5241_MAX_CMD + 1] = {};
    if (!succeeded("kt5241_receive_scpi", waited(session.connection, std::string("to answer ") + query, 2,
                                                  [&] { return kt5241_receive_scpi(session.id, query, answer); }), failure)) return false;
    const std::string text = trimAnswer(answer);
    const char *start = text.c_str();
    char *end = nullptr;
    const double number = std::strtod(start, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // Takes "32", "+32" and "3.2E1" as 32; refuses an empty answer, "32.5", "32,0" and "70000".
    // The range test is negated so that NaN, which strtod can return, is refused too, and it
    // guards the cast to int below.
    if (end == start || *end != '\0' || !(number >= 0.0 && number <= 65535.0) || number != std::floor(number)) {
        problem = std::string("the answer to ") + query + " is not a register value: '" + text + "'";
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

Json wordsJson(const std::vector<std::string> &words) {
    Json list = Json::array();
    for (const std::string &word : words) list.push_back(word);
    return list;
}

}  // namespace

// Splits -222,"Data out of range" into the code -222 and the text without its quotes. An entry
// that does not begin with a number keeps only `entry`, and callers tell the two apart by hasCode.
InstrumentError parseErrorEntry(const std::string &entry) {
    InstrumentError e;
    e.entry = entry;
    const char *start = entry.c_str();
    char *end = nullptr;
    const long code = std::strtol(start, &end, 10);
    if (end == start) return e;
    e.hasCode = true;
    e.code = code;
    std::string rest(end);
    const std::size_t comma = rest.find(',');
    if (comma != std::string::npos) rest = rest.substr(comma + 1);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
    e.text = rest;
    return e;
}

// Stops at code 0, which marks the end of the queue, at a failed call, at an answer without a
// code, or after `most` entries. Only code 0 sets `complete`; the errors read before any stop are
// kept.
ErrorQueue readErrorQueue(Session &session, int most) {
    ErrorQueue queue;
    for (int n = 0; n < most; ++n) {
        char text[kt5241_MAX_CMD + 1] = {};
        if (!succeeded("kt5241_system_error", waited(session.connection, "to answer SYST:ERR?", 2,
                                                  [&] { return kt5241_system_error(session.id, text); }), queue.failure)) return queue;
        InstrumentError e = parseErrorEntry(trimAnswer(text));
        if (e.hasCode && e.code == 0) {
            queue.complete = true;
            return queue;
        }
        queue.errors.push_back(e);
        if (!e.hasCode) return queue;  // not a queue entry: asking again would not help
    }
    return queue;
}

Verification verifySetting(Session &session) {
    Verification v;
    if (!queryRegister(session, "*ESR?", v.eventStatus, v.failure, v.problem)) {
        // -1 stands for a register that was not read, so that verificationJson leaves it out
        // instead of showing a value.
        v.eventStatus = -1;
        return v;
    }
    v.checked = true;
    v.eventWords = describeEventStatus(v.eventStatus);
    // One error bit is enough to count the setting as not executed; without any, the further
    // queries are spared.
    v.executed = (v.eventStatus & kEventErrorBits) == 0;
    if (v.executed) return v;
    // A device-dependent error may be a limit the output ran into.
    if ((v.eventStatus & kEventDeviceError) != 0) {
        // Kept apart from the result, because a failure of this extra query is recorded only when
        // none came before it. The error queue is read in either case.
        int questionable = 0;
        Failure failure;
        std::string problem;
        if (queryRegister(session, "STAT:QUES:COND?", questionable, failure, problem)) {
            v.questionable = questionable;
            v.questionableWords = describeQuestionable(questionable);
        } else if (v.failure.status == 0 && v.problem.empty()) {
            v.failure = failure;
            v.problem = problem;
        }
    }
    ErrorQueue queue = readErrorQueue(session);
    v.errors = std::move(queue.errors);
    if (queue.failure.status != 0 && v.failure.status == 0) v.failure = queue.failure;
    return v;
}

// Stops at the first register that cannot be read and keeps what was read before it; the queue is
// asked only after both registers.
InstrumentStatus readStatus(Session &session, int mostEntries) {
    InstrumentStatus s;
    int value = 0;
    if (!queryRegister(session, "*ESR?", value, s.failure, s.problem)) return s;
    s.eventStatus = value;
    if (!queryRegister(session, "STAT:QUES:COND?", value, s.failure, s.problem)) return s;
    s.questionable = value;
    s.queue = readErrorQueue(session, mostEntries);
    if (s.queue.failure.status != 0) s.failure = s.queue.failure;
    return s;
}

std::vector<std::string> describeEventStatus(int bits) { return describe(bits, kEventBits); }
std::vector<std::string> describeQuestionable(int bits) { return describe(bits, kQuestionableBits); }

std::string joinWords(const std::vector<std::string> &words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) text += (i ? ", " : "") + words[i];
    return text;
}

// Without words the text still says so: 0 gives "0 (none)".
std::string bitsText(int bits, const std::vector<std::string> &words) {
    return std::to_string(bits) + " (" + (words.empty() ? std::string("none") : joinWords(words)) + ")";
}

// Prefers the instrument's own error entries and falls back to the event bits only when there are
// none. Two entries and a voltage limit give "first; second (limit reached on voltage)".
std::string refusalText(const Verification &v) {
    std::string text;
    for (const InstrumentError &e : v.errors) text += (text.empty() ? "" : "; ") + e.entry;
    if (text.empty()) text = "event status " + bitsText(v.eventStatus, v.eventWords);
    if (!v.questionableWords.empty()) text += " (" + joinWords(v.questionableWords) + ")";
    return text;
}

Json errorsJson(const std::vector<InstrumentError> &errors) {
    Json list = Json::array();
    for (const InstrumentError &e : errors) {
        Json entry = Json::object();
        entry["entry"] = jsonText(e.entry);
        if (e.hasCode) {
            entry["code"] = e.code;
            entry["message"] = jsonText(e.text);
        }
        list.push_back(entry);
    }
    return list;
}

Json verificationJson(const Verification &v) {
    Json json = Json::object();
    json["checked"] = v.checked;
    json["executed"] = v.executed;
    if (v.eventStatus >= 0) {
        json["event_status"] = v.eventStatus;
        json["event_words"] = wordsJson(v.eventWords);
    }
    if (v.questionable >= 0) {
        json["questionable"] = v.questionable;
        json["questionable_words"] = wordsJson(v.questionableWords);
    }
    json["errors"] = errorsJson(v.errors);
    if (!v.problem.empty()) json["problem"] = jsonText(v.problem);
    if (v.failure.status != 0) json["error"] = Printer::errorObject(v.failure);
    return json;
}

Json statusJson(const InstrumentStatus &s) {
    Json json = Json::object();
    if (s.eventStatus >= 0) {
        json["event_status"] = s.eventStatus;
        json["event_words"] = wordsJson(describeEventStatus(s.eventStatus));
    }
    if (s.questionable >= 0) {
        json["questionable"] = s.questionable;
        json["questionable_words"] = wordsJson(describeQuestionable(s.questionable));
    }
    // The queue is read only after both registers, so without them an empty list would wrongly
    // look like a queue with no errors.
    if (s.eventStatus >= 0 && s.questionable >= 0) json["errors"] = errorsJson(s.queue.errors);
    return json;
}

}  // namespace kt5241::tool
