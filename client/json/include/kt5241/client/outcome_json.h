// The client's outcomes as JSON, the same words in every front end that
// speaks JSON.  Values are nlohmann::ordered_json, so that members come out
// in the order they are added; texts from the instrument go in through
// jsonText(), numbers through jsonNumber().
//
//   settingJson(outcome)  {"by": "client", "verdict": "applied_at_limit", "checked": true,
//                          "executed": true, "level_stands": true, "limit": "current", ...}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kt5241/client/failure.h"
#include "kt5241/client/instrument.h"

namespace kt5241::client {

using Json = nlohmann::ordered_json;

// A JSON string of any bytes: UTF-8 sequences stay as they are; a byte that
// is not part of one is read as Latin-1.
Json jsonText(std::string_view bytes);
// A JSON number: whole values as integers (50, not 50.0), null when not finite.
Json jsonNumber(double value);
// One line of JSON text, without the line end.
std::string jsonLine(const Json &value);
// Adds the members of `from` (an object, or null) to `to`, in order.
void mergeInto(Json &to, const Json &from);
Json wordsJson(const std::vector<std::string> &words);

// {"function", "status", "name", "text", ["diagnosis"]}, or {"text"} when no
// call failed.
Json failureJson(const Failure &failure);
// [{"entry", "code", "message", ["cut"]}, ...]
Json queueJson(const std::vector<QueueEntry> &entries);
// {"event_status", "event_words", "errors", "complete"} of what the status held
// before a setting.
Json earlierJson(const EarlierErrors &earlier);
// The verdict of a setting: {"by", "verdict", "checked", "executed",
// ["level_stands", "limit"], ["event_status", "event_words"],
// ["questionable", "questionable_words"], "errors", ["earlier_errors"],
// ["error"]}.  "checked": someone asked the instrument and it answered;
// "executed": the instrument executed it (at a limit too).
Json settingJson(const SettingOutcome &outcome);
// {"event_status", "event_words", "questionable", "questionable_words", "errors"}
// as far as they were read.
Json statusJson(const StatusReading &status);

}  // namespace kt5241::client
