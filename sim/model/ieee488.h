// The IEEE 488.2 layer of the model: the standard event status register
// and the error queue, with the bits each class of error sets.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kt5241::sim {

// Bits of the standard event status register (*ESR?).
namespace esr {
constexpr int kOperationComplete = 1;
constexpr int kQueryError = 4;
constexpr int kDeviceDependentError = 8;
constexpr int kExecutionError = 16;
constexpr int kCommandError = 32;
}  // namespace esr

struct ErrorEntry {
    int code = 0;
    std::string text;
};

// The errors the instrument queues, with their texts as it answers them.
struct ErrorCode {
    int code;
    const char *text;
};
namespace err {
constexpr ErrorCode kDataType{-104, "Data type error"};
constexpr ErrorCode kParameterNotAllowed{-108, "Parameter not allowed"};
constexpr ErrorCode kMissingParameter{-109, "Missing parameter"};
constexpr ErrorCode kUndefinedHeader{-113, "Undefined header"};
constexpr ErrorCode kSuffixOutOfRange{-114, "Header suffix out of range"};
constexpr ErrorCode kInvalidSuffix{-131, "Invalid suffix"};
constexpr ErrorCode kDataOutOfRange{-222, "Data out of range"};
constexpr ErrorCode kIllegalParameterValue{-224, "Illegal parameter value"};
constexpr ErrorCode kCurrentLimit{-300, "Device-specific error;current limit reached"};
constexpr ErrorCode kVoltageLimit{-300, "Device-specific error;voltage limit reached"};
constexpr ErrorCode kQueueOverflow{-350, "Queue overflow"};
}  // namespace err

// Not thread-safe: the instrument holds its lock around every use.
class StatusReporting {
public:
    explicit StatusReporting(std::size_t queueSize);

    // Queues the error and sets the event status bits of its class; a full
    // queue has its last entry replaced by the overflow.
    void push(const ErrorCode &error);
    void setEvent(int bits) { eventStatus_ |= bits; }

    int eventStatus() const { return eventStatus_; }
    int takeEventStatus();  // *ESR?: read and cleared
    // SYST:ERR?: the oldest entry as "<code>,\"<text>\"", taken off the queue.
    std::string takeNextError();
    const std::vector<ErrorEntry> &errors() const { return errors_; }
    void clear();  // *CLS

private:
    std::size_t queueSize_;
    int eventStatus_ = 0;
    std::vector<ErrorEntry> errors_;  // oldest first
};

}  // namespace kt5241::sim
