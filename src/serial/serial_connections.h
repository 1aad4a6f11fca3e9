// The serial slot table.
#pragma once

#include <cstdint>

namespace kt5241 {

struct SerialSlot;

// The slot number (1 to 9) for the pair of addresses, with its port opened;
// or -1 with 220 or the port service's error code in driverStatus.  A port
// that no slot in use names any more, after a move or a failure, is closed.
int open_serial_slot(int comPort, int32_t baudRate, int groupAddress, int userAddress);

// The slot `id` when it is in use (its addresses set), else null; nothing
// outside slots 1 to 9 is ever in use.
const SerialSlot *serial_slot_in_use(int id);

// Frees a slot in use and returns driverStatus; 221 for a slot not in use.
// The slot's port is closed once no other slot in use names it.
int close_serial_slot(int slot);

// 0 when the slot is in use; otherwise -1 with 232 recorded.
int check_serial_slot(int slot);

}  // namespace kt5241
