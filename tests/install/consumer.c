/* A program built against the installed package. */
#include <kt5241.h>
#include <stdio.h>

int main(void) {
    char idn[kt5241_MAX_CMD];
    int id = 0;
    if (kt5241_close(0) != -1 || kt5241_init_gpib(31, 0, idn, &id) != -1) {
        puts("unexpected status");
        return 1;
    }
    puts("installed kt5241 works");
    return 0;
}
