/* Prints the status code lists of kt5241.h as the compiler sees them, one
 * code a line: list (status or port), value, name and text, tab-separated. */
#include <kt5241.h>
#include <stdio.h>

#define PRINT_STATUS(name, value, text) printf("status\t%d\t%s\t%s\n", (int)(value), #name, text);
#define PRINT_PORT(name, value, text) printf("port\t%d\t%s\t%s\n", (int)(value), #name, text);

int main(void) {
    kt5241_STATUS_CODES(PRINT_STATUS)
    kt5241_PORT_ERRORS(PRINT_PORT)
    return 0;
}
