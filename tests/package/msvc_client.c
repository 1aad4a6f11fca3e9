/*
 * msvc_client - a program of the Microsoft ABI that uses the driver as a
 * Visual C++ program does: compiled with kt5241.h for
 * i686-pc-windows-msvc or x86_64-pc-windows-msvc, linked against the
 * packages' kt5241.lib, with no C run-time (kernel32 and the driver only).
 *
 * It calls each of the sixteen functions against the simulated GPIB
 * library (named by KT5241_GPIB_LIBRARY in the environment) and checks the
 * status and the outputs, and that the stack pointer after the call is the
 * one before it: on 32-bit Windows the header declares stdcall functions, so
 * an import library that bound a name to a function of another convention
 * or argument size would move it.  A call of the wrong convention first
 * shows that the check sees such a move.
 *
 * Prints a line per call; the exit status is the number of failed checks.
 */
#include "kt5241.h"

#if defined(_M_IX86)
#define WINAPI_ __stdcall
#define READ_STACK_POINTER(v) __asm__ volatile("movl %%esp, %0" : "=r"(v) : : "memory")
#elif defined(_M_X64)
#define WINAPI_
#define READ_STACK_POINTER(v) __asm__ volatile("movq %%rsp, %0" : "=r"(v) : : "memory")
#else
#error "for i686-pc-windows-msvc or x86_64-pc-windows-msvc"
#endif

/* The three kernel32 functions it needs, declared here: no Windows SDK. */
typedef void *HANDLE_;
__declspec(dllimport) HANDLE_ WINAPI_ GetStdHandle(unsigned long handle);
__declspec(dllimport) int WINAPI_ WriteFile(HANDLE_ file, const void *buffer, unsigned long size,
                                            unsigned long *written, void *overlapped);
__declspec(dllimport) void WINAPI_ ExitProcess(unsigned int code);
#define STD_OUTPUT_HANDLE_ ((unsigned long)-11)

/* The compiler refers to it in every program that uses floating point; the
 * C run-time would define it. */
int _fltused = 0;

typedef __UINTPTR_TYPE__ uintptr;

static unsigned failures;

static unsigned length(const char *text) {
    unsigned n = 0;
    while (text[n]) ++n;
    return n;
}

static void put(const char *text) {
    unsigned long written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE_), text, length(text), &written, 0);
}

static void put_int(long value) {
    char digits[24];
    int n = sizeof digits - 1;
    unsigned long magnitude = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
    digits[n] = 0;
    do {
        digits[--n] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) digits[--n] = '-';
    put(digits + n);
}

static int starts_with(const char *text, const char *prefix) {
    while (*prefix)
        if (*text++ != *prefix++) return 0;
    return 1;
}

static int near(double a, double b) {
    double d = a - b;
    return (d < 0 ? -d : d) < 1e-9;
}

static void check(int ok, const char *what) {
    if (ok) return;
    ++failures;
    put("  FAIL: ");
    put(what);
    put("\n");
}

/* Runs CALL (an expression giving a status) between two readings of the
 * stack pointer; checks the status against EXPECTED. */
#define CHECKED_CALL(name, expected, call)                                                  \
    do {                                                                                    \
        uintptr before_, after_;                                                            \
        int status_;                                                                        \
        READ_STACK_POINTER(before_);                                                        \
        status_ = (call);                                                                   \
        READ_STACK_POINTER(after_);                                                         \
        put(name);                                                                          \
        put(" -> ");                                                                        \
        put_int(status_);                                                                   \
        put(before_ == after_ ? ", stack intact\n" : ", STACK MOVED by ");                  \
        if (before_ != after_) {                                                            \
            put_int((long)(after_ - before_));                                              \
            put(" bytes\n");                                                                \
        }                                                                                   \
        check(status_ == (expected), name ": status");                                      \
        check(before_ == after_, name ": stack pointer");                                   \
    } while (0)

#if defined(_M_IX86)
/* What a caller compiled for cdecl does with kt5241_close, a stdcall
 * function that removes its 4 bytes of arguments itself: push, call, and
 * remove them again.  Gives how far the stack pointer moved; the stack is
 * put back before the compiler's code sees it. */
static long moved_by_wrong_convention(void) {
    int (KT5241_CALL *close_function)(int) = &kt5241_close;
    long moved;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl $0\n\t"
        "call *%[function]\n\t"
        "addl $4, %%esp\n\t"
        "movl %%esp, %[moved]\n\t"
        "subl %%esi, %[moved]\n\t"
        "movl %%esi, %%esp"
        : [moved] "=&r"(moved)
        : [function] "r"(close_function)
        : "esi", "eax", "ecx", "edx", "memory", "cc");
    return moved;
}
#endif

void client_main(void) {
    char text[kt5241_MAX_CMD];
    char answer[kt5241_MAX_CMD];
    int id = -99, range = -99, sense = -99;
    double limit = -1.0, value = -1.0;
    text[0] = answer[0] = 0;

#if defined(_M_IX86)
    {
        long moved = moved_by_wrong_convention();
        put("check of the check: a stdcall function called as cdecl moves the stack by ");
        put_int(moved);
        put(" bytes\n");
        check(moved == 4, "the stack check sees a convention mismatch");
    }
#endif

    /* Serial first: an initialisation switches every instrument to its link,
     * even when an argument test fails. */
    CHECKED_CALL("kt5241_init_serial", -1, kt5241_init_serial(0, 9600, 1.0, 0, 0, 0, text, 0, &id));
    CHECKED_CALL("kt5241_init_gpib", 0, kt5241_init_gpib(5, 1, text, &id));
    check(id == 1, "kt5241_init_gpib: instrument 1");
    check(starts_with(text, "KT,5241"), "kt5241_init_gpib: identification");

    CHECKED_CALL("kt5241_set_volt_config", 0, kt5241_set_volt_config(id, 4, 50.0, 0));
    CHECKED_CALL("kt5241_get_volt_config", 0, kt5241_get_volt_config(id, &range, &limit, &sense));
    check(range == 4 && near(limit, 50.0) && sense == 0, "kt5241_get_volt_config: 10 V, 50 mA, internal");
    CHECKED_CALL("kt5241_set_volt_value", 0, kt5241_set_volt_value(id, 1.5, 2));
    CHECKED_CALL("kt5241_get_volt_value", 0, kt5241_get_volt_value(id, &value));
    check(near(value, 1.5), "kt5241_get_volt_value: 1.5 V");

    CHECKED_CALL("kt5241_set_curr_config", 0, kt5241_set_curr_config(id, 2, 10.0));
    CHECKED_CALL("kt5241_get_curr_config", 0, kt5241_get_curr_config(id, &range, &limit));
    check(range == 2 && near(limit, 10.0), "kt5241_get_curr_config: 10 mA, 10 V");
    CHECKED_CALL("kt5241_set_curr_value", 0, kt5241_set_curr_value(id, 2.5, 1));
    CHECKED_CALL("kt5241_get_curr_value", 0, kt5241_get_curr_value(id, &value));
    check(near(value, 2.5), "kt5241_get_curr_value: 2.5 mA");

    CHECKED_CALL("kt5241_system_error", 0, kt5241_system_error(id, text));
    check(starts_with(text, "0"), "kt5241_system_error: no error");
    CHECKED_CALL("kt5241_system_keyboard", 0, kt5241_system_keyboard(id, 1));
    CHECKED_CALL("kt5241_send_scpi", 0, kt5241_send_scpi(id, "*CLS"));
    CHECKED_CALL("kt5241_receive_scpi", 0, kt5241_receive_scpi(id, "*IDN?", answer));
    check(starts_with(answer, "KT,5241"), "kt5241_receive_scpi: identification");
    CHECKED_CALL("kt5241_local_gpib", 0, kt5241_local_gpib(id));
    CHECKED_CALL("kt5241_close", 0, kt5241_close(id));

    put(failures ? "msvc_client: FAILED\n" : "msvc_client: all sixteen functions reached, stack intact\n");
    ExitProcess(failures);
}
