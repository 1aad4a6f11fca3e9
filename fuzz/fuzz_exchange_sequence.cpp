// Sequences of exported calls over a serial line with time, whose
// instrument replies late, not at all, with NAK, bad block checks, stray
// bytes or EOT, as a fault script says frame by frame (support/timed_line.h).
// Not one exchange at a time: what one exchange leaves on the line, late,
// meets the next.
//
// Input: an option byte (bit 0 block check on, bits 1-7 the length of the
// identification), a byte whose low 3 bits + 1 are the number of calls,
// two bytes per call (the first: bits 0-1 the call, bits 2-4 a gap before
// it in quarters of the port time-out T; the second: the value, 0 to 255
// volts), then the instrument's fault script.  Late replies stay within
// what the driver documents it waits out: T after the exchange gave up.
//
// Checked, for every call: no call returns 0 unless the value it reports is
// the instrument's and the message it sent was executed exactly once (a
// setting: the instrument holds the value; a read-back: the value it holds;
// the identification: whole, or cut with 239 when longer than 97
// characters); a message its select saw refused (300, 301) was not
// executed; the status is one the
// call may return, never 236 (the instrument always answers a number, so
// that would be another message's answer); the call returned within the
// header's bound.  After the sequence, once the line is quiet, a clean
// query returns 0 with the instrument's value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/driver_state.h"
#include "kt5241.h"
#include "support/fuzz_check.h"
#include "support/timed_line.h"

using namespace kt5241;
using namespace kt5241::fuzz;

namespace {

enum Call { kSetting, kCommand, kReadBack, kIdentify };

constexpr int kSettingCodes[] = {0, 231, 239, 300, 301, 310, 311, 312};
constexpr int kCommandCodes[] = {0, 231, 300, 301};
constexpr int kQueryCodes[] = {0, 231, 239, 300, 301};

// The header's longest waits: a select (1 + 22 + 16) T and 22 pauses of
// 0.01 s, a poll 54 T.
constexpr uint64_t kSelectBound = 39 * kTimedT + 22 * uint64_t{10000000};
constexpr uint64_t kPollBound = 54 * kTimedT;

uint64_t bound_of(int call) {
    switch (call) {
    case kSetting: return kSelectBound + 2 * (kSelectBound + kPollBound);  // and the check
    case kCommand: return kSelectBound;
    default: return kSelectBound + kPollBound;
    }
}

int executions(const std::vector<std::string> &log, size_t from, const std::string &message) {
    int count = 0;
    for (size_t i = from; i < log.size(); ++i) count += log[i] == message ? 1 : 0;
    return count;
}

std::string setting_message(double volts) {
    char text[64];
    std::snprintf(text, sizeof text, "SOUR:VOLT %.6fV", volts);
    return text;
}

// One call and the property for it.
void run_call(int call, int value) {
    TimedInstrument &instrument = timed_instrument();
    const double volts = static_cast<double>(value);
    const size_t logged = instrument.log.size();
    const double held = instrument.volts;
    const uint64_t start = timed_now();
    std::string message;
    int status = 0;
    double read = std::nan("");
    char answer[kt5241_MAX_CMD];
    std::memset(answer, 0x7F, sizeof answer);

    switch (call) {
    case kSetting:
        message = setting_message(volts);
        status = kt5241_set_volt_value(1, volts, 2);
        FUZZ_CHECK(is_one_of(status, kSettingCodes));
        break;
    case kCommand:
        message = "SOUR:VOLT " + std::to_string(value);
        status = kt5241_send_scpi(1, message.c_str());
        FUZZ_CHECK(is_one_of(status, kCommandCodes));
        break;
    case kReadBack:
        message = "SOUR:VOLT?";
        status = kt5241_get_volt_value(1, &read);
        FUZZ_CHECK(is_one_of(status, kQueryCodes));
        break;
    default:
        message = "*IDN?";
        status = kt5241_receive_scpi(1, message.c_str(), answer);
        FUZZ_CHECK(is_one_of(status, kQueryCodes));
        break;
    }
    FUZZ_CHECK(timed_now() - start <= bound_of(call));
    const int executed = executions(instrument.log, logged, message);
    // A message refused by its select was not executed (a query's poll may
    // end with 300 or 301 after its select was taken).
    const bool selectOnly = call == kSetting || call == kCommand;
    if (selectOnly && (status == kt5241_ERR_RETRY_LIMIT || status == kt5241_ERR_EOT)) {
        FUZZ_CHECK(executed == 0);
    }
    if (status != 0 && status != kt5241_ERR_ANSWER_CUT) return;

    FUZZ_CHECK(executed == 1);
    const std::string identity = instrument.identity.substr(0, instrument.identity.size() - 2);
    switch (call) {
    case kSetting:
    case kCommand: FUZZ_CHECK(instrument.volts == volts); break;
    case kReadBack:
        FUZZ_CHECK(status == 0);
        FUZZ_CHECK(read == held);
        break;
    default:
        FUZZ_CHECK((status == kt5241_ERR_ANSWER_CUT) == (identity.size() > 97));
        FUZZ_CHECK(std::string(answer) == identity.substr(0, 97));
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    InputReader input(data, size);
    const uint8_t options = input.take();
    const int calls = (input.take() & 7) + 1;
    struct Step {
        uint8_t what, value;
    };
    std::vector<Step> steps;
    for (int i = 0; i < calls; ++i) {
        const uint8_t what = input.take();
        steps.push_back({what, input.take()});
    }

    TimedInstrument instrument;
    instrument.blockCheck = (options & 1) != 0;
    const size_t length = options >> 1;
    for (size_t i = 0; i < length; ++i) instrument.identity += static_cast<char>('A' + i % 26);
    instrument.identity += "\r\n";
    instrument.faults = input.rest();
    instrument.faultCount = input.rest_size();
    open_timed_serial_slot(instrument);

    for (const Step &step : steps) {
        timed_advance(kTimedT / 4 * ((step.what >> 2) & 7));
        run_call(step.what & 3, step.value);
    }

    // Once every late byte is in and the instrument behaves, the line is in
    // step: a query gets its own answer.
    TimedInstrument &after = timed_instrument();
    after.faultsUsed = after.faultCount;
    timed_advance(3 * kTimedT);
    double volts = std::nan("");
    FUZZ_CHECK(kt5241_get_volt_value(1, &volts) == 0);
    FUZZ_CHECK(volts == after.volts);
    return 0;
}
