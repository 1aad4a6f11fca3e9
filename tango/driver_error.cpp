/*
 * Gathers what is learned about one failure into an exception and turns it into text. A thrower
 * starts from a call and its status, or from withoutCall, then chains the setters, which return
 * the same object. A non-empty reason_ marks the withoutCall kind, and reason(), statusText() and
 * describe() branch on it. instrumentAnswered_ overrides the status in linkFailed().
 */
#include "driver_error.h"

#define KT5241_NO_CONTROL_CHARACTER_NAMES
#include <kt5241.h>
#include <kt5241/client/status_text.h>

namespace kt5241::tango_server {

namespace {

std::string joined(const std::vector<std::string> &texts, const char *separator) {
    std::string result;
    for (const std::string &text : texts) result += (result.empty() ? "" : separator) + text;
    return result;
}

}  // namespace

// The base is initialised before the members, so what() is composed from call before call_ takes
// it by move.
DriverError::DriverError(std::string call, int status, std::string message)
    : std::runtime_error(call + " returned " + std::to_string(status)),
      call_(std::move(call)),
      status_(status),
      message_(std::move(message)) {}

// Status 0 keeps linkFailed() and limitReached() false for this kind. The reason must not be
// empty, or the object would read as a failed call.
DriverError DriverError::withoutCall(std::string reason, std::string call, std::string text) {
    DriverError error(std::move(call), 0);
    error.reason_ = std::move(reason);
    error.text_ = std::move(text);
    return error;
}

DriverError &DriverError::foundByCheck(int eventStatus) {
    // Reading the register is itself an answer from the instrument, so both flags are set.
    foundByCheck_ = true;
    instrumentAnswered_ = true;
    eventStatus_ = eventStatus;
    return *this;
}

DriverError &DriverError::answeredAfterwards(int eventStatus) {
    instrumentAnswered_ = true;
    eventStatus_ = eventStatus;
    return *this;
}

DriverError &DriverError::withNote(std::string note) {
    // Notes add up in call order, while the list setters below replace what they held. An empty
    // note is dropped, so describe() shows no bare separator.
    if (!note.empty()) notes_.push_back(std::move(note));
    return *this;
}

DriverError &DriverError::withInstrumentErrors(std::vector<std::string> errors) {
    instrumentErrors_ = std::move(errors);
    return *this;
}

DriverError &DriverError::withEarlierErrors(std::vector<std::string> errors) {
    earlierErrors_ = std::move(errors);
    return *this;
}

DriverError &DriverError::withDiagnosis(std::vector<std::string> lines) {
    diagnosis_ = std::move(lines);
    return *this;
}

bool DriverError::linkFailed() const {
    // A kt5241_ERR_READ whose later *ESR? was answered stops here: the message had no answer, but
    // the link carries traffic.
    if (instrumentAnswered_) return false;
    switch (status_) {
        case kt5241_ERR_WRITE:
        case kt5241_ERR_READ:
        case kt5241_ERR_NOT_OPEN:
        case kt5241_ERR_RETRY_LIMIT:
        case kt5241_ERR_EOT:
            return true;
        default:
            return false;
    }
}

bool DriverError::limitReached() const { return status_ == kt5241_ERR_VOLTAGE || status_ == kt5241_ERR_CURRENT; }

std::string DriverError::reason() const {
    return reason_.empty() ? "KT5241_" + std::to_string(status_) : reason_;
}

std::string DriverError::statusText() const {
    return reason_.empty() ? client::statusText(call_, status_) : text_;
}

std::string DriverError::describe() const {
    std::string call = call_;
    if (!message_.empty()) call += " \"" + message_ + "\"";
    std::string text;
    if (!reason_.empty()) {
        text = call + ": " + text_;
    } else if (foundByCheck_) {
        // The stored status is not what the call returned here, hence the fixed 0. Status 312 with
        // event status 16 reads "returned 0, but *ESR? then answered 16: KT5241_312" and then the
        // status text.
        text = call + " returned 0, but *ESR? then answered " + std::to_string(eventStatus_) + ": " + reason() + " " +
               statusText();
    } else {
        text = call + " returned " + std::to_string(status_) + ": " + statusText();
        if (instrumentAnswered_) text += " (the instrument then answered *ESR? with " + std::to_string(eventStatus_) + ")";
    }
    for (const std::string &note : notes_) text += "; " + note;
    if (!instrumentErrors_.empty()) text += "; the instrument's errors: " + joined(instrumentErrors_, ", ");
    if (!earlierErrors_.empty()) text += "; " + earlierErrorsText(earlierErrors_);
    if (!diagnosis_.empty()) text += "; " + joined(diagnosis_, "; ");
    return text;
}

std::string earlierErrorsText(const std::vector<std::string> &errors) {
    return "before it the instrument held earlier errors, not this request's: " + joined(errors, ", ");
}

}  // namespace kt5241::tango_server
