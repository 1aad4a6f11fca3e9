// The simulated instrument's SCPI command parser (sim/model): any bytes as
// program messages.
//
// A first harness, to be completed by the simulator's owner: it checks
// only what the simulator's interface promises (no crash, no sanitizer
// report, no exception escaping, every answer in the output queue ended by
// "\r\n" and readable in pieces).  Invariants of the model itself (ranges
// and limits kept within their bounds, the error queue no longer than its
// size, status bits consistent with the state) belong here as the
// simulator's rules settle.
//
// Input: a byte choosing how the rest is delivered (bit 0: as one block
// with end; otherwise split into messages at each line feed, bit 1 asks
// for the end flag on every piece), then the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/instrument.h"
#include "support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kt5241::fuzz::InputReader input(data, size);
    const uint8_t options = input.take();
    const std::string_view bytes(reinterpret_cast<const char *>(input.rest()), input.rest_size());

    kt5241::sim::Instrument instrument;
    if ((options & 1) != 0) {
        instrument.receive(bytes, true);
    } else {
        size_t start = 0;
        while (start < bytes.size()) {
            size_t end = bytes.find('\n', start);
            end = end == std::string_view::npos ? bytes.size() : end + 1;
            instrument.receive(bytes.substr(start, end - start), (options & 2) != 0);
            // Whatever the instrument answered is read in two pieces.
            if (instrument.hasOutput()) {
                const std::string answer = instrument.peekOutput();
                FUZZ_CHECK(answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\r\n") == 0);
                const std::string first = instrument.readOutput(answer.size() / 2);
                const std::string second = instrument.takeOutput();
                FUZZ_CHECK(first + second == answer);
            }
            start = end;
        }
    }
    instrument.clearOutput();
    FUZZ_CHECK(!instrument.hasOutput());
    return 0;
}
