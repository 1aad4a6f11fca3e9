// The instrument's replies to select frames: serial_select, and the
// exported kt5241_send_scpi over the serial line, with the bytes from the
// line as the replies.
//
// Input: an option byte (bit 0 block check on; bits 1-3 the repetition
// limit; bit 4 the entry: 0 serial_select, 1 kt5241_send_scpi; bits 5-7:
// the frame write that fails, 0 none), an address byte (group high nibble,
// user low nibble), a length byte n, n bytes of text (up to a NUL), then
// the reply bytes.
//
// Checked: the status is one of the exchange's (plus 235 for a message too
// long for the exported call, 240 for one with a byte of the line's
// framing); the driver agrees with an independent model on the status, the
// number of frames, the bytes of every frame, the reply bytes read, the
// pauses made and the times it brought the line back into step; an empty
// or too long text, or a refused message, sends nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/driver_state.h"
#include "kt5241.h"
#include "serial/block_protocol.h"
#include "support/fuzz_check.h"
#include "support/fuzz_platform.h"
#include "support/protocol_model.h"

using namespace kt5241;
using namespace kt5241::fuzz;

namespace {
constexpr int kExchangeCodes[] = {0, 230, 231, 300, 301};
constexpr size_t kMaxSelectText = kt5241_MAX_CMD + 1;  // a message and its line feed
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    InputReader input(data, size);
    const uint8_t options = input.take();
    const uint8_t addresses = input.take();
    size_t length = input.take();
    const uint8_t *textBytes = input.take_span(length);
    // The text as the driver sees it: a C string, up to the first NUL.
    const std::string text = std::string(reinterpret_cast<const char *>(textBytes), length).c_str();

    const bool check = (options & 1) != 0;
    const int retryLimit = (options >> 1) & 7;
    const bool exported = (options & 0x10) != 0;
    const int failWriteAt = options >> 5;
    const int group = addresses >> 4;
    const int user = addresses & 15;

    const int slot =
        open_fuzz_serial_slot(group, user, check, retryLimit, input.rest(), input.rest_size());
    FuzzLine &line = fuzz_line();
    line.failWriteAt = failWriteAt;

    int status = 0;
    std::string sent = text;  // the text of the select frames
    bool sendsNothing = false;
    int expectedStatusWhenNothing = 230;
    if (exported) {
        status = kt5241_send_scpi(slot, text.c_str());
        FUZZ_CHECK(driver.driverStatus == status);
        sent += '\n';
        if (text.size() > static_cast<size_t>(kt5241_MAX_CMD)) {
            sendsNothing = true;
            expectedStatusWhenNothing = kt5241_ERR_MESSAGE_TOO_LONG;
        } else if (text.find_first_of(std::string("\n\x02\x03\x04\x05\x06\x15")) !=
                   std::string::npos) {
            // A byte of the line's framing inside the message.
            sendsNothing = true;
            expectedStatusWhenNothing = kt5241_ERR_RESERVED_BYTE;
        }
    } else {
        status = serial_select(slot, text.c_str());
        sendsNothing = text.empty() || text.size() > kMaxSelectText;
    }

    if (sendsNothing) {
        FUZZ_CHECK(status == expectedStatusWhenNothing);
        FUZZ_CHECK(line.frames.empty() && line.pos == 0);
        return 0;
    }
    FUZZ_CHECK(is_one_of(status, kExchangeCodes));
    FUZZ_CHECK(driver.retryCount >= 0 && driver.retryCount <= retryLimit);

    Stream stream(input.rest(), input.rest_size());
    const SelectOutcome expected = model_select(stream, retryLimit, failWriteAt);
    FUZZ_CHECK(status == expected.status);
    FUZZ_CHECK(line.frames.size() == static_cast<size_t>(expected.frames));
    FUZZ_CHECK(line.pos == stream.used());
    FUZZ_CHECK(pauses() == expected.pauses);
    FUZZ_CHECK(line.singleBytes.empty());
    FUZZ_CHECK(line.flushes == 1);
    FUZZ_CHECK(line.discards == expected.drains);
    const std::string frame = select_frame(group, user, sent, check);
    for (const std::string &written : line.frames) FUZZ_CHECK(written == frame);
    return 0;
}
