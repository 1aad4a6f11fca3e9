/*
 * Turns the client's outcome structures into JSON objects and prints them as single lines. Queue
 * entries and failure messages pass through jsonText first, which makes them valid UTF-8; words
 * and names from the client's own tables go in as they are. The builders for settings, status and
 * earlier errors share queueJson, wordsJson and failureJson for their parts. A negative register
 * value means no reading, and its keys are then left out.
 */
#include "kt5241/client/outcome_json.h"

#include <cmath>

#include "kt5241/client/status_text.h"

namespace kt5241::client {

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    // The cast matters where char is signed: a byte such as 0xE2 would be negative and match none
    // of the ranges below.
    auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0, code = 0;
    // C0, C1 and F5 to FF start no valid sequence. The mask keeps the lead byte's payload and min
    // is the smallest code that needs this length. For E2 82 AC the lead gives 2, the next byte
    // makes it 0x82 and the last 0x20AC.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000, code = lead & 0x07;
    else return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogate halves, and codes past the
    // end of Unicode (F4 90 80 80 gives 0x110000).
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

// Keeps valid UTF-8 sequences and takes any other byte from 0x80 up as Latin-1, so the result is
// valid UTF-8 whatever comes in. A lone B5 becomes C2 B5, the micro sign.
Json jsonText(std::string_view bytes) {
    std::string utf8;
    utf8.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (const std::size_t length = utf8Length(bytes, i)) {
            utf8.append(bytes.substr(i, length));
            // The loop's own ++i takes the last step of the sequence.
            i += length - 1;
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return Json(std::move(utf8));
}

// JSON has no NaN or infinity, so these become null. Whole values are stored as integers, so that
// 5.0 prints as 5; a negative zero loses its sign that way.
Json jsonNumber(double value) {
    if (!std::isfinite(value)) return Json(nullptr);
    // Below 2^53 every whole double is an exact integer.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) return Json(static_cast<long long>(value));
    return Json(value);
}

// An indent of -1 puts the whole value on one line, and line breaks inside texts are escaped, so
// the result can be written as one record per line.
std::string jsonLine(const Json &value) {
    // Texts went in as UTF-8; should one not have, it is replaced rather than
    // ending the program.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Keys of `from` overwrite equal keys of `to`; other keys of `to` stay. Anything but an object in
// `from` changes nothing.
void mergeInto(Json &to, const Json &from) {
    if (!from.is_object()) return;
    for (const auto &[key, value] : from.items()) to[key] = value;
}

// Starting from an array makes an empty list print as [] and not as null.
Json wordsJson(const std::vector<std::string> &words) {
    Json list = Json::array();
    for (const std::string &word : words) list.push_back(word);
    return list;
}

// Without a function name the message is the whole error. With one, "text" explains the status and
// the message moves to "while", so "text" is present in both forms.
Json failureJson(const Failure &failure) {
    Json error = Json::object();
    if (failure.function.empty()) {
        error["text"] = jsonText(failure.message);
    } else {
        error["function"] = failure.function;
        error["status"] = failure.status;
        if (const char *name = statusName(failure.status)) error["name"] = name;
        error["text"] = statusText(failure.function, failure.status);
        if (!failure.message.empty()) error["while"] = jsonText(failure.message);
    }
    if (!failure.diagnosis.empty()) {
        error["diagnosis"] = Json::array();
        for (const std::string &line : failure.diagnosis) error["diagnosis"].push_back(jsonText(line));
    }
    return error;
}

// The raw entry is kept in each case; "code" and "message" appear only when a code could be read
// from it.
Json queueJson(const std::vector<QueueEntry> &entries) {
    Json list = Json::array();
    for (const QueueEntry &e : entries) {
        Json entry = Json::object();
        entry["entry"] = jsonText(e.entry);
        if (e.hasCode) {
            entry["code"] = e.code;
            entry["message"] = jsonText(e.text);
        }
        if (e.cut) entry["cut"] = true;
        list.push_back(entry);
    }
    return list;
}

Json earlierJson(const EarlierErrors &earlier) {
    Json json = Json::object();
    if (earlier.eventStatus >= 0) {
        json["event_status"] = earlier.eventStatus;
        json["event_words"] = wordsJson(eventStatusWords(earlier.eventStatus));
    }
    json["errors"] = queueJson(earlier.queue.errors);
    return json;
}

// The verdict decides which keys appear, so a reader must test for a key before using it. "errors"
// is present in each case, if only as an empty array.
Json settingJson(const SettingOutcome &o) {
    Json json = Json::object();
    json["by"] = o.judgedBy;
    json["verdict"] = verdictName(o.verdict);
    // Only these three verdicts rest on a check. For the others "executed" is left out, because
    // false would claim that the setting was found not executed.
    const bool checked = o.verdict == Verdict::APPLIED || o.verdict == Verdict::APPLIED_AT_LIMIT ||
                         o.verdict == Verdict::REFUSED;
    json["checked"] = checked;
    if (checked) json["executed"] = o.executed();
    if (o.verdict == Verdict::APPLIED_AT_LIMIT) {
        json["level_stands"] = true;
        json["limit"] = o.limit();
    }
    if (o.verdict == Verdict::NOT_VERIFIED) json["skipped"] = true;
    if (o.verdict == Verdict::UNKNOWN) json["sent"] = true;
    if (o.eventStatus >= 0) {
        json["event_status"] = o.eventStatus;
        json["event_words"] = wordsJson(eventStatusWords(o.eventStatus));
    }
    if (o.condition >= 0) {
        json["questionable"] = o.condition;
        json["questionable_words"] = wordsJson(conditionWords(o.condition));
    }
    json["errors"] = queueJson(o.queue.errors);
    if (o.earlier.any()) json["earlier_errors"] = earlierJson(o.earlier);
    // A failure is reported as "error" only when it left the verdict unknown; a failure to read
    // the queue has its own key and can stand beside any verdict.
    if (o.failure.failed() && o.verdict == Verdict::UNKNOWN) json["error"] = failureJson(o.failure);
    if (o.queue.failure.failed()) json["queue_error"] = failureJson(o.queue.failure);
    return json;
}

Json statusJson(const StatusReading &s) {
    Json json = Json::object();
    const Registers &r = s.registers;
    if (r.eventStatus >= 0) {
        json["event_status"] = r.eventStatus;
        json["event_words"] = wordsJson(eventStatusWords(r.eventStatus));
    }
    if (r.condition >= 0) {
        json["questionable"] = r.condition;
        json["questionable_words"] = wordsJson(conditionWords(r.condition));
    }
    // The error list needs both registers to have been read. Otherwise the key is left out, as an
    // empty array would look like a queue without errors.
    if (r.eventStatus >= 0 && r.condition >= 0) json["errors"] = queueJson(s.queue.errors);
    return json;
}

}  // namespace kt5241::client
