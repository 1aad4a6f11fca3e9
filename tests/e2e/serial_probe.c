/* serial_probe - a program of its own that opens one instrument on a serial
 * line, as a second program beside the tests' own would:
 *
 *   serial_probe COMPORT BAUD TIMEOUT BLOCKCHECK GROUP USER RESET [ENDING]
 *
 * prints "STATUS INSTRUMENTID IDENTIFICATION" on one line (INSTRUMENTID -1
 * when none was handed out) and ends as ENDING says: "close" (the default)
 * closes the instrument again and exits with 0; "exit" exits with 0 without
 * closing it; "hold" keeps it open until the program is killed.  2 for a
 * usage error.  The port's device comes from KT5241_COMn as for any
 * program. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kt5241.h"

int main(int argc, char **argv) {
    const char *ending = argc == 9 ? argv[8] : "close";
    if ((argc != 8 && argc != 9) ||
        (strcmp(ending, "close") != 0 && strcmp(ending, "exit") != 0 &&
         strcmp(ending, "hold") != 0)) {
        fprintf(stderr,
                "usage: serial_probe COMPORT BAUD TIMEOUT BLOCKCHECK GROUP USER RESET "
                "[close|exit|hold]\n");
        return 2;
    }
    char idn[kt5241_MAX_CMD] = "";
    int id = -1;
    const int status = kt5241_init_serial(atoi(argv[1]), atoi(argv[2]), atof(argv[3]),
                                          atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), idn,
                                          atoi(argv[7]), &id);
    printf("%d %d %s\n", status, id, idn);
    fflush(stdout);
    if (strcmp(ending, "hold") == 0) {
        for (;;) pause();
    }
    if (status == 0 && strcmp(ending, "close") == 0) kt5241_close(id);
    return 0;
}
