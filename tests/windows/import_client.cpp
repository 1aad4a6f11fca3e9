// import_client - a program built as driver users build theirs: compiled
// with kt5241.h and linked against the import library of the real
// kt5241.dll (on 32-bit Windows it calls the stdcall names name@N, which
// the import library binds to the plain exports).  It runs beside the DLL
// and calls functions whose argument tests need no instrument.
#include <cstdio>

#include "kt5241.h"

int main() {
    char text[kt5241_MAX_CMD] = "";
    int id = -99;
    double value = -99.0;
    const struct {
        const char *call;
        int result;
        int expected;
    } cases[] = {
        {"kt5241_init_gpib(31, 0)", kt5241_init_gpib(31, 0, text, &id), -1},
        {"kt5241_init_serial(reset 2)", kt5241_init_serial(1, 9600, 1.0, 1, 1, 2, text, 2, &id),
         -7},
        {"kt5241_set_volt_config(sense 2)", kt5241_set_volt_config(1, 0, 1.0, 2), -3},
        {"kt5241_get_volt_value(0)", kt5241_get_volt_value(0, &value), -1},
        {"kt5241_close(1), nothing open", kt5241_close(1), kt5241_ERR_NOT_OPEN},
    };
    int passed = 0, failed = 0;
    for (const auto &c : cases) {
        const bool ok = c.result == c.expected;
        std::printf("%s %s returns %d (%d)\n", ok ? "ok  " : "FAIL", c.call, c.expected, c.result);
        ++(ok ? passed : failed);
    }
    std::printf("import_client: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
