// The GPIB slot table and the GPIB write and read.
#pragma once

namespace kt5241 {

// The slot number (1 to 10) assigned to `address`, or -1 with 220 or 233
// in driverStatus.  After 233 a free slot is free again, without
// descriptor; a slot in use stays in use.
int open_gpib_slot(int address);

// Releases the slot and closes its descriptor; returns driverStatus (221
// recorded when the slot holds no descriptor).
int close_gpib_slot(int slot);

// 0 when the slot is in use; otherwise -1 with 232 recorded.
int check_gpib_slot(int slot);

// Writes `count` bytes, EOI with the last; sets driverStatus to 0 or 230 and
// returns it.  A slot not in use gives 230 and nothing is written.
int gpib_write(int slot, const char *bytes, int count);

// Pauses 0.05 s, then reads into `buffer` (`size` bytes, at least 2): at most
// size - 1 bytes, always followed by a zero.  An answer that goes on past
// them is read on to its end and dropped, and gives 239.  Sets driverStatus
// to 0, 231 or 239 and returns it; a slot not in use gives 231 at once,
// without a read.
int gpib_read(int slot, char *buffer, int size);

}  // namespace kt5241
