/* Opens a kt5241, puts it into voltage output, sets 1.5 V and reads the
 * configuration and the voltage back.
 *
 *   set_and_read [gpib ADDRESS]                over GPIB (default: address 5)
 *   set_and_read serial COMPORT GROUP USER     over RS-232, 9600 baud, block check on
 */
#include <kt5241.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The header's text for a status code. */
static const char *status_text(int status) {
#define TEXT_CASE(name, value, text) \
    case value:                      \
        return text;
    switch (status) {
        kt5241_STATUS_CODES(TEXT_CASE)
        kt5241_PORT_ERRORS(TEXT_CASE)
    }
#undef TEXT_CASE
    return status < 0 ? "an argument is out of range" : "unknown status";
}

/* Non-zero (and a message) when a call failed. */
static int failed(int status, const char *call) {
    if (status != 0) fprintf(stderr, "%s: %s (status %d)\n", call, status_text(status), status);
    return status != 0;
}

int main(int argc, char **argv) {
    char idn[kt5241_MAX_CMD];
    int id = 0;
    int status;

    if (argc == 5 && strcmp(argv[1], "serial") == 0) {
        status = kt5241_init_serial(atoi(argv[2]), 9600, 1.0, 1, atoi(argv[3]), atoi(argv[4]), idn,
                                    1, &id);
    } else if (argc == 1 || (argc == 3 && strcmp(argv[1], "gpib") == 0)) {
        status = kt5241_init_gpib(argc == 3 ? atoi(argv[2]) : 5, 1, idn, &id);
    } else {
        fprintf(stderr, "usage: %s [gpib ADDRESS | serial COMPORT GROUP USER]\n", argv[0]);
        return 2;
    }
    if (failed(status, "opening the instrument")) return 1;
    idn[strcspn(idn, "\r\n")] = '\0';
    printf("instrument %d: %s\n", id, idn);

    /* 10 V range, 50 mA current limit, internal sense; then 1.5 V. */
    int voltageRange = 0, voltageSense = 0;
    double currentLimitmA = 0.0, voltageV = 0.0;
    int ok = !failed(kt5241_set_volt_config(id, 4, 50.0, 0), "kt5241_set_volt_config") &&
             !failed(kt5241_get_volt_config(id, &voltageRange, &currentLimitmA, &voltageSense),
                     "kt5241_get_volt_config") &&
             !failed(kt5241_set_volt_value(id, 1.5, 2), "kt5241_set_volt_value") &&
             !failed(kt5241_get_volt_value(id, &voltageV), "kt5241_get_volt_value");
    if (ok) {
        printf("range %d, current limit %g mA, sense %d\n", voltageRange, currentLimitmA,
               voltageSense);
        printf("voltage %g V\n", voltageV);
    }
    kt5241_close(id);
    return ok ? 0 : 1;
}
