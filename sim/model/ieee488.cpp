/*
 * Keeps two records of an error: bits in the event status value, chosen by the range its code
 * falls in, and an entry in a bounded queue. The take methods remove what they return.
 */
#include "model/ieee488.h"

#include <algorithm>

namespace kt5241::sim {
namespace {

int eventBitsOf(int code) {
    if (code <= -100 && code > -200) return esr::kCommandError;
    // The source reports every execution error as device dependent as well.
    if (code <= -200 && code > -300) return esr::kExecutionError | esr::kDeviceDependentError;
    if (code == -300) return esr::kDeviceDependentError;
    if (code <= -400 && code > -500) return esr::kQueryError;
    return 0;
}

}  // namespace

// At least one entry is needed, because push replaces errors_.back() when the queue is full.
StatusReporting::StatusReporting(std::size_t queueSize) : queueSize_(std::max<std::size_t>(queueSize, 1)) {}

void StatusReporting::push(const ErrorCode &error) {
    // Done before the size check, so an error that finds the queue full still sets its bits.
    eventStatus_ |= eventBitsOf(error.code);
    if (errors_.size() >= queueSize_) {
        errors_.back() = ErrorEntry{err::kQueueOverflow.code, err::kQueueOverflow.text};
        return;
    }
    errors_.push_back(ErrorEntry{error.code, error.text});
}

int StatusReporting::takeEventStatus() {
    const int value = eventStatus_;
    eventStatus_ = 0;
    return value;
}

std::string StatusReporting::takeNextError() {
    if (errors_.empty()) return "0,\"No error\"";
    std::string text = std::to_string(errors_.front().code) + ",\"" + errors_.front().text + "\"";
    errors_.erase(errors_.begin());
    return text;
}

void StatusReporting::clear() {
    eventStatus_ = 0;
    errors_.clear();
}

}  // namespace kt5241::sim
