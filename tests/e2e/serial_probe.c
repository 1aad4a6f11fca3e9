/* serial_probe - a program of its own that opens one instrument on a serial
 * line, as a second program beside the tests' own would:
 *
 *   serial_probe COMPORT BAUD TIMEOUT BLOCKCHECK GROUP USER RESET
 *
 * prints "STATUS INSTRUMENTID IDENTIFICATION" on one line (INSTRUMENTID -1
 * when none was handed out), closes the instrument again and exits with 0;
 * 2 for a usage error.  The port's device comes from KT5241_COMn as for any
 * program. */
#include <stdio.h>
#include <stdlib.h>

#include "kt5241.h"

int main(int argc, char **argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: serial_probe COMPORT BAUD TIMEOUT BLOCKCHECK GROUP USER RESET\n");
        return 2;
    }
    char idn[kt5241_MAX_CMD] = "";
    int id = -1;
    const int status = kt5241_init_serial(atoi(argv[1]), atoi(argv[2]), atof(argv[3]),
                                          atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), idn,
                                          atoi(argv[7]), &id);
    printf("%d %d %s\n", status, id, idn);
    if (status == 0) kt5241_close(id);
    return 0;
}
