// The block protocol on an RS-232 line: select and poll exchanges with the
// instrument of a serial slot.
#pragma once

#include <cstddef>

namespace kt5241 {

// Sends `text` (zero-terminated, 1 to 101 bytes) in a select frame.  0 on
// ACK, 230 frame write failed, 231 reply read failed or timed out (or too
// many replies that are no ACK, NAK or EOT), 300 repetition limit (NAKs),
// 301 EOT.  A slot not in use, or a text that is empty or too long, gives
// 230 with nothing sent.  Every outcome but 0 holds the line back (see the
// public header: keeping the serial line in step).  Leaves driverStatus
// alone.
int serial_select(int slot, const char *text);

// Fetches the instrument's answer into `answer` (at most 97 characters and
// a zero).  0; 239 with the first 97 characters of a longer answer; 230,
// 231, 300 or 301, `answer` not written.
int serial_poll(int slot, char *answer);

// Writes the select frame of `text`, or the poll frame when `text` is
// empty, with the two command letters.  0, or 230.
int send_frame(int slot, const char *command, const char *text);

// Reads, verifies and acknowledges one answer block, to its end however
// long it is.  0, 239 (delivered cut), 231, 300 or 301.
int read_poll_answer(int slot, char *answer);

// The block check character of `count` bytes (the text and its ETX).
int block_check(const char *bytes, size_t count);

}  // namespace kt5241
