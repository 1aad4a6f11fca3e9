// The answers of the benchmarks' instant instrument: for every query the
// driver sends, a fixed answer of the kind a real instrument gives (a
// number in NR1 or NR3 form, an identification, an error queue entry), so
// that each call takes its full path, including every follow-up query.
#pragma once

#include <cstddef>

namespace kt5241::bench {

struct InstantAnswer {
    const char *query;   // the message as sent, without the line feed
    const char *gpib;    // the answer over GPIB: text and line feed
    const char *serial;  // the answer text of a serial block: text, CR and LF
};

// The answer to `message` (its first `length` bytes, no line feed).  Any
// message that is not a known query gets the answer "0", so a caller that
// reads after a command still gets a number.
const InstantAnswer &answer_to(const char *message, size_t length);

}  // namespace kt5241::bench
