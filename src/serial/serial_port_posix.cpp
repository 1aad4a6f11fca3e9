#include "serial/serial_port.h"

#include "kt5241.h"

namespace kt5241 {
namespace {
int not_open() { return kt5241_PORT_ERR_NOT_OPEN; }
}  // namespace

const SerialPortService kSystemSerialPort = {
    [](int, const char *, int32_t, int, int, int, int, int) { return not_open(); },
    [](int, double) { return not_open(); },
    [](int) { return not_open(); },
    [](int, const char *, int) { return not_open(); },
    [](int, int) { return not_open(); },
    [](int) { return not_open(); },
    [](int, char *, int, int) { return 0; },
    []() { return not_open(); },
};

}  // namespace kt5241
