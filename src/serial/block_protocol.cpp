#include "serial/block_protocol.h"

#include "kt5241.h"

namespace kt5241 {

int serial_select(int, const char *) { return kt5241_ERR_WRITE; }
int serial_poll(int, char *) { return kt5241_ERR_WRITE; }

}  // namespace kt5241
