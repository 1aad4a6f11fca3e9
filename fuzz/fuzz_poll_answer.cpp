// The bytes that arrive from the serial line in a poll exchange: the answer
// block reader (read_poll_answer), the whole poll exchange (serial_poll),
// and a query through the exported kt5241_receive_scpi.
//
// Input: an option byte (bit 0 block check on; bits 1-3 the repetition
// limit; bits 4-5 the entry: 0 read_poll_answer, 1 serial_poll, 2
// kt5241_receive_scpi, 3 serial_poll whose poll frame write fails), an
// address byte (group in the high, user in the low nibble), then the bytes
// of the line.
//
// Checked: the status is one of those of the exchange; the driver agrees
// with an independent model of the protocol on the status, the answer, the
// ACK and NAK bytes it writes and the number of bytes it reads; the answer
// is at most 97 characters and a zero (the buffer has exactly 98 bytes, so
// the sanitizer sees any write beyond), also when it is cut (239), and is
// left untouched on failure.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/driver_state.h"
#include "kt5241.h"
#include "serial/block_protocol.h"
#include "support/fuzz_check.h"
#include "support/fuzz_platform.h"
#include "support/protocol_model.h"

using namespace kt5241;
using namespace kt5241::fuzz;

namespace {
constexpr size_t kAnswerSize = 98;  // 97 characters and the zero
constexpr unsigned char kFill = 0xA5;
constexpr int kExchangeCodes[] = {0, 230, 231, 239, 300, 301};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    InputReader input(data, size);
    const uint8_t options = input.take();
    const uint8_t addresses = input.take();
    const bool check = (options & 1) != 0;
    const int retryLimit = (options >> 1) & 7;
    const int entry = (options >> 4) & 3;
    const int group = addresses >> 4;
    const int user = addresses & 15;

    const int slot =
        open_fuzz_serial_slot(group, user, check, retryLimit, input.rest(), input.rest_size());
    FuzzLine &line = fuzz_line();
    line.frames.clear();

    char *answer = new char[kAnswerSize];
    std::memset(answer, kFill, kAnswerSize);
    int status = 0;
    switch (entry) {
    case 0: status = read_poll_answer(slot, answer); break;
    case 1: status = serial_poll(slot, answer); break;
    case 2: status = kt5241_receive_scpi(slot, "*IDN?", answer); break;
    default:
        line.failWriteAt = 1;
        status = serial_poll(slot, answer);
        break;
    }

    FUZZ_CHECK(is_one_of(status, kExchangeCodes));
    FUZZ_CHECK(driver.retryCount >= 0 && driver.retryCount <= retryLimit);
    if (status == 0 || status == kt5241_ERR_ANSWER_CUT) {
        FUZZ_CHECK(zero_within(answer, kAnswerSize));
        FUZZ_CHECK(std::strlen(answer) <= 97);
    } else {
        FUZZ_CHECK(untouched(answer, kAnswerSize, kFill));
    }

    if (entry == 2) {
        // The select exchange ran first on the same bytes; the exported call
        // also records its result.
        FUZZ_CHECK(driver.driverStatus == status);
        FUZZ_CHECK(!line.frames.empty());
        FUZZ_CHECK(line.frames[0] == select_frame(group, user, "*IDN?\n", check));
    } else {
        Stream stream(input.rest(), input.rest_size());
        PollOutcome expected;
        if (entry == 3) {
            expected.status = 230;
        } else {
            expected = model_read_answer(stream, check, retryLimit);
            const bool answered = expected.status == 0 || expected.status == 239;
            if (entry == 1 && answered) stream.next();  // the closing byte
        }
        FUZZ_CHECK(status == expected.status);
        FUZZ_CHECK(line.pos == stream.used());
        FUZZ_CHECK(line.singleBytes == expected.replies);
        if (status == 0 || status == kt5241_ERR_ANSWER_CUT) FUZZ_CHECK(expected.answer == answer);
        if (entry == 0) {
            FUZZ_CHECK(line.frames.empty());
        } else {
            FUZZ_CHECK(line.frames.size() == 1);
            FUZZ_CHECK(line.frames[0] == poll_frame(group, user));
        }
    }
    delete[] answer;
    return 0;
}
