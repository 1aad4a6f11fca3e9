// The block protocol on an RS-232 line: select and poll exchanges with the
// instrument of a serial slot.
#pragma once

namespace kt5241 {

// Sends `text` (zero-terminated, not empty) in a select frame.  0 on ACK,
// 230 frame write failed, 231 reply read failed or timed out, 300
// repetition limit, 301 EOT.  Leaves driverStatus alone.
int serial_select(int slot, const char *text);

// Fetches the instrument's answer into `answer` (at most 97 characters and
// a zero).  0, 230, 231, 300 or 301; `answer` is written only on 0.
int serial_poll(int slot, char *answer);

}  // namespace kt5241
