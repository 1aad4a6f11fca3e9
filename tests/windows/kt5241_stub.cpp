// kt5241_stub.cpp - a stand-in for the driver with the real header's
// prototypes, linked into kt5241.dll with the real export list and resources.
// Each function returns its own number (its help context, 1 to 16), so a
// caller can tell that an exported name reaches the function it names and
// that the calling convention matches.
//
// It also uses the C++ library and a std::mutex, so that the static linking
// of libstdc++ and winpthreads is exercised as in the driver.
#include <mutex>
#include <string>

#include "kt5241.h"

namespace {

std::mutex stubLock;
std::string lastCall;

int called(const char *name, int number) {
    std::lock_guard<std::mutex> hold(stubLock);
    lastCall = name;
    return number;
}

}  // namespace

int KT5241_CALL kt5241_init_gpib(int, int, char *, int *) { return called(__func__, 1); }
int KT5241_CALL kt5241_init_serial(int, int, double, int, int, int, char *, int, int *) {
    return called(__func__, 2);
}
int KT5241_CALL kt5241_local_gpib(int) { return called(__func__, 3); }
int KT5241_CALL kt5241_set_volt_config(int, int, double, int) { return called(__func__, 4); }
int KT5241_CALL kt5241_get_volt_config(int, int *, double *, int *) { return called(__func__, 5); }
int KT5241_CALL kt5241_set_curr_config(int, int, double) { return called(__func__, 6); }
int KT5241_CALL kt5241_get_curr_config(int, int *, double *) { return called(__func__, 7); }
int KT5241_CALL kt5241_set_volt_value(int, double, int) { return called(__func__, 8); }
int KT5241_CALL kt5241_get_volt_value(int, double *) { return called(__func__, 9); }
int KT5241_CALL kt5241_set_curr_value(int, double, int) { return called(__func__, 10); }
int KT5241_CALL kt5241_get_curr_value(int, double *) { return called(__func__, 11); }
int KT5241_CALL kt5241_system_error(int, char *) { return called(__func__, 12); }
int KT5241_CALL kt5241_system_keyboard(int, int) { return called(__func__, 13); }
int KT5241_CALL kt5241_send_scpi(int, const char *) { return called(__func__, 14); }
int KT5241_CALL kt5241_receive_scpi(int, const char *, char *) { return called(__func__, 15); }
int KT5241_CALL kt5241_close(int) { return called(__func__, 16); }
