// The driver as the client reaches it: the sixteen functions of kt5241.h
// behind a struct of function pointers, the real library's by default.  A
// test gives the client a scripted driver instead, so that the case table
// in tests/client/ runs through the client's own sequence of calls.
#pragma once

#include <kt5241.h>

namespace kt5241::client {

struct DriverApi {
    decltype(&::kt5241_init_gpib) initGpib;
    decltype(&::kt5241_init_serial) initSerial;
    decltype(&::kt5241_local_gpib) localGpib;
    decltype(&::kt5241_set_volt_config) setVoltConfig;
    decltype(&::kt5241_get_volt_config) getVoltConfig;
    decltype(&::kt5241_set_curr_config) setCurrConfig;
    decltype(&::kt5241_get_curr_config) getCurrConfig;
    decltype(&::kt5241_set_volt_value) setVoltValue;
    decltype(&::kt5241_get_volt_value) getVoltValue;
    decltype(&::kt5241_set_curr_value) setCurrValue;
    decltype(&::kt5241_get_curr_value) getCurrValue;
    decltype(&::kt5241_system_error) systemError;
    decltype(&::kt5241_system_keyboard) systemKeyboard;
    decltype(&::kt5241_send_scpi) sendScpi;
    decltype(&::kt5241_receive_scpi) receiveScpi;
    decltype(&::kt5241_close) close;
};

// The driver library the program is linked with.
const DriverApi &linkedDriver();

}  // namespace kt5241::client
