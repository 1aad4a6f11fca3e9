/*
 * Fills one table with the linked library's functions, by position: entries must follow
 * DriverApi's field order, since two of the same signature swapped would still compile.
 */
#include "kt5241/client/driver_api.h"

namespace kt5241::client {

const DriverApi &linkedDriver() {
    static const DriverApi kDriver = {
        kt5241_init_gpib,       kt5241_init_serial,    kt5241_local_gpib,     kt5241_set_volt_config,
        kt5241_get_volt_config, kt5241_set_curr_config, kt5241_get_curr_config, kt5241_set_volt_value,
        kt5241_get_volt_value,  kt5241_set_curr_value, kt5241_get_curr_value, kt5241_system_error,
        kt5241_system_keyboard, kt5241_send_scpi,      kt5241_receive_scpi,   kt5241_close,
    };
    return kDriver;
}

}  // namespace kt5241::client
