// The answers of a GPIB instrument to the driver's queries: every exported
// call that reads an answer (the read-back functions, the error queue, any
// query, the execution check after a value, the identification at
// initialisation), with the fuzz input as the instrument's answers.
//
// Input: a byte choosing the call, a byte whose low nibble names the write
// that fails (0: none), for the two set functions 8 bytes of the value
// (a double as it lies in memory), then the answers: each read takes the bytes up to
// and including the next line feed (at most the count the driver asks
// for); an answer beginning with 0xFF, or a read once the input is used
// up, fails.
//
// Checked: the status is one the call may return; outputs are written
// only with values of their kind (an enumeration in range, a number that
// is not NaN), and all of them on success, and no number from a cut answer
// (239), whose text is its first 99 bytes; caller buffers (exactly 100
// bytes) hold a zero within them after a successful read and are untouched
// after a failed write; answerBuffer keeps a zero within its first 101
// bytes; every message is at most 100 characters and one line feed; a value
// goes out as the header, its fixed-point text (digits, a point and six
// decimals, reading back as the value) and the unit suffix, or is refused
// with 235 when that is longer than 100 characters.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/driver_state.h"
#include "core/text_format.h"
#include "kt5241.h"
#include "support/fuzz_check.h"
#include "support/fuzz_platform.h"

using namespace kt5241;
using namespace kt5241::fuzz;

namespace {

constexpr size_t kBufferSize = kt5241_MAX_CMD;
constexpr unsigned char kFill = 0xA5;
constexpr int kUnwritten = 777;

constexpr int kQueryCodes[] = {0, 230, 231, 236, 239};
constexpr int kTextCodes[] = {0, 230, 231, 239};
// -3: a value that is not finite has no fixed-point text and is refused.
constexpr int kValueCodes[] = {-3, 0, 230, 231, 235, 236, 239, 310, 311, 312};
constexpr int kInitCodes[] = {0, 220, 224, 230, 231, 233, 237};

bool unwritten_or(int value, int low, int high) {
    return value == kUnwritten || (value >= low && value <= high);
}

// The value message: header, fixed-point text of `value`, suffix, line feed.
void check_value_message(const std::string &message, const char *header, const char *suffix,
                         double value) {
    const std::string head(header);
    const std::string tail = std::string(suffix) + "\n";
    FUZZ_CHECK(message.size() > head.size() + tail.size());
    FUZZ_CHECK(message.compare(0, head.size(), head) == 0);
    FUZZ_CHECK(message.compare(message.size() - tail.size(), tail.size(), tail) == 0);
    const std::string number = message.substr(head.size(), message.size() - head.size() - tail.size());
    if (!std::isfinite(value)) return;  // passed on as the formatting writes it
    size_t i = number[0] == '-' ? 1 : 0;
    const size_t digits = i;
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
    FUZZ_CHECK(i > digits);
    FUZZ_CHECK(i + 7 == number.size() && number[i] == '.');
    for (size_t k = i + 1; k < number.size(); ++k) FUZZ_CHECK(number[k] >= '0' && number[k] <= '9');
    double back = 0.0;
    FUZZ_CHECK(scan_real(number.c_str(), back));
    FUZZ_CHECK(std::fabs(back - value) <= 5e-7 + std::fabs(value) * 1e-15);
}

double take_value(InputReader &input) {
    size_t count = sizeof(double);
    const uint8_t *bytes = input.take_span(count);
    double value = 0.0;
    std::memcpy(&value, bytes, count);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    InputReader input(data, size);
    const int call = input.take() % 10;
    const int failWriteAt = input.take() & 15;
    const double value = call == 6 || call == 7 ? take_value(input) : 0.0;

    reset_driver_with_fuzz_platform();
    char identification[kt5241_MAX_CMD];
    int id = 0;
    FUZZ_CHECK(kt5241_init_gpib(5, 0, identification, &id) == 0 && id == 1);
    FuzzGpib &gpib = fuzz_gpib();
    gpib.scripted = true;
    gpib.input = input.rest();
    gpib.size = input.rest_size();
    gpib.failWriteAt = gpib.writeCalls + failWriteAt;
    if (failWriteAt == 0) gpib.failWriteAt = 0;
    const int writesBefore = gpib.writeCalls;

    char *text = new char[kBufferSize];
    std::memset(text, kFill, kBufferSize);
    int range = kUnwritten, sense = kUnwritten;
    double number = std::nan("");
    double limit = std::nan("");
    int status = 0;

    switch (call) {
    case 0:
        status = kt5241_get_volt_config(id, &range, &limit, &sense);
        FUZZ_CHECK(is_one_of(status, kQueryCodes));
        FUZZ_CHECK(unwritten_or(range, 0, 5) && unwritten_or(sense, -1, 1));
        if (status == 0) {
            FUZZ_CHECK(range != kUnwritten && sense != kUnwritten && !std::isnan(limit));
        }
        break;
    case 1:
        status = kt5241_get_curr_config(id, &range, &limit);
        FUZZ_CHECK(is_one_of(status, kQueryCodes));
        FUZZ_CHECK(unwritten_or(range, 0, 3));
        if (status == 0) FUZZ_CHECK(range != kUnwritten && !std::isnan(limit));
        break;
    case 2:
        status = kt5241_get_volt_value(id, &number);
        FUZZ_CHECK(is_one_of(status, kQueryCodes));
        if (status == 0) FUZZ_CHECK(std::isfinite(number));
        break;
    case 3:
        status = kt5241_get_curr_value(id, &number);
        FUZZ_CHECK(is_one_of(status, kQueryCodes));
        if (status == 0) FUZZ_CHECK(!std::isnan(number));  // amperes times 1000
        break;
    case 4:
        status = kt5241_system_error(id, text);
        FUZZ_CHECK(is_one_of(status, kTextCodes));
        break;
    case 5:
        status = kt5241_receive_scpi(id, "SYST:ERR?", text);
        FUZZ_CHECK(is_one_of(status, kTextCodes));
        break;
    case 6:
    case 7: {
        const bool volts = call == 6;
        status = volts ? kt5241_set_volt_value(id, value, 2) : kt5241_set_curr_value(id, value, 0);
        FUZZ_CHECK(is_one_of(status, kValueCodes));
        FUZZ_CHECK((status == -3) == !std::isfinite(value));
        const bool sent = gpib.writeCalls > writesBefore;
        if (status == kt5241_ERR_MESSAGE_TOO_LONG || status == -3) {
            FUZZ_CHECK(!sent);
        } else {
            FUZZ_CHECK(sent);
            check_value_message(gpib.written[writesBefore], volts ? "SOUR:VOLT " : "SOUR:CURR ",
                                volts ? "V" : "UA", value);
        }
        break;
    }
    case 8:
        status = kt5241_init_gpib(5, 1, text, &id);
        FUZZ_CHECK(is_one_of(status, kInitCodes));
        break;
    default:
        status = kt5241_init_gpib(6, 0, text, &id);
        FUZZ_CHECK(is_one_of(status, kInitCodes));
        break;
    }

    FUZZ_CHECK(is_known_status(status));
    FUZZ_CHECK(driver.driverStatus == status);
    // The text outputs: read into, then ended with a zero within the buffer.
    const bool textCall = call == 4 || call == 5 || call >= 8;
    if (textCall && status == 0) FUZZ_CHECK(zero_within(text, kBufferSize));
    // A cut answer: its first 99 bytes and the zero; no number taken from it.
    if (textCall && status == kt5241_ERR_ANSWER_CUT) {
        FUZZ_CHECK(zero_within(text, kBufferSize) && text[kBufferSize - 2] != '\0');
    }
    if ((call == 2 || call == 3) && status == kt5241_ERR_ANSWER_CUT) FUZZ_CHECK(std::isnan(number));
    if (!textCall) FUZZ_CHECK(untouched(text, kBufferSize, kFill));
    // A failed first write: nothing is read, the buffer untouched.
    if (status == 230 && gpib.failWriteAt == writesBefore + 1 && call != 8) {
        FUZZ_CHECK(untouched(text, kBufferSize, kFill));
    }
    FUZZ_CHECK(zero_within(driver.answerBuffer, kt5241_MAX_CMD + 1));
    delete[] text;
    return 0;
}
