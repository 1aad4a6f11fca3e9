// stub_client - a program compiled with kt5241.h and linked against the
// import library of the stand-in kt5241.dll, as driver users build theirs.
// It calls every function and expects each one's own number back (see
// kt5241_stub.cpp).  Exit status 0 only when all sixteen answer.
#include <cstdio>

#include "kt5241.h"

int main() {
    char text[kt5241_MAX_CMD] = "";
    int i = 0;
    double d = 0.0;
    const int results[] = {
        kt5241_init_gpib(1, 0, text, &i),
        kt5241_init_serial(1, 9600, 1.0, 0, 0, 0, text, 0, &i),
        kt5241_local_gpib(1),
        kt5241_set_volt_config(1, 0, 1.0, 0),
        kt5241_get_volt_config(1, &i, &d, &i),
        kt5241_set_curr_config(1, 0, 1.0),
        kt5241_get_curr_config(1, &i, &d),
        kt5241_set_volt_value(1, 1.0, 2),
        kt5241_get_volt_value(1, &d),
        kt5241_set_curr_value(1, 1.0, 1),
        kt5241_get_curr_value(1, &d),
        kt5241_system_error(1, text),
        kt5241_system_keyboard(1, 0),
        kt5241_send_scpi(1, "*IDN?"),
        kt5241_receive_scpi(1, "*IDN?", text),
        kt5241_close(1),
    };
    int wrong = 0;
    for (int n = 1; n <= 16; ++n) {
        if (results[n - 1] != n) {
            std::printf("MISMATCH function %d returned %d\n", n, results[n - 1]);
            ++wrong;
        }
    }
    std::printf("stub_client: %d of 16 calls wrong\n", wrong);
    return wrong ? 1 : 0;
}
