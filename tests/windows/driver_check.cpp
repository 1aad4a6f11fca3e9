// driver_check - uses the real kt5241.dll as a Windows application does:
// LoadLibrary, GetProcAddress by the plain names, and calls through the
// prototypes of kt5241.h (stdcall on 32-bit Windows).
//
//   driver_check exports   DLL
//       the loaded image exports exactly the sixteen functions, by name only;
//       GetProcAddress finds each plain name and no decorated one.
//   driver_check arguments DLL
//       every function's range tests, in their order, through the real
//       calling convention: a double or an int that lands in the wrong place
//       gives another code.  No instrument is needed.
//   driver_check gpib      DLL GPIB_DLL
//       the GPIB path end to end against the simulated gpib-32.dll, which
//       the program names in KT5241_GPIB_LIBRARY itself.
//   driver_check gpib-names DLL EXPECTED
//       with no KT5241_GPIB_LIBRARY, or one that the caller set: the driver
//       loads the NI-488.2 library EXPECTED (ni4882.dll, gpib-32.dll, or the
//       file the variable names), which must be the simulated one, from the
//       program's folder, and no other of those names; EXPECTED none: there
//       is none to load, 220 (tests/windows/wine_gpib_names_test.sh).
//   driver_check serial    DLL IDN
//       the serial path end to end on COM1, which must lead to kt5241-sim
//       with instruments 1,2 and 3,4 (block check on) and 5,6 (block check
//       off), all answering "*IDN?" with IDN (tests/windows/
//       wine_serial_test.sh sets this up).
//   driver_check serial-late DLL IDN
//       as serial, with the simulator started with late answers (see
//       kLateAnswerFaults): an answer that comes after its query gave up is
//       never the next query's answer.
//
// Each check prints one line; the last line counts them ("N passed, N
// failed"), and the exit status is 0 only when none failed.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "check_lines.h"
#include "kt5241.h"

namespace {

using check_lines::check;

bool close_to(double actual, double expected) {
    return std::fabs(actual - expected) <= 1e-9 * std::fmax(1.0, std::fabs(expected));
}

// An answer as it can be shown on one line: CR and LF as \r and \n.
std::string shown(const char *text) {
    // The text must end with a null character. The callers pass the result's c_str() straight to
    // check, which works because the temporary string lives until that whole expression has ended;
    // a pointer kept for later would dangle.
    std::string line;
    for (; *text != '\0'; ++text) {
        if (*text == '\r')
            line += "\\r";
        else if (*text == '\n')
            line += "\\n";
        else
            line += *text;
    }
    return line;
}

// Compares just the length of the prefix, so a line end or further text after it does not matter.
// An empty prefix matches any text.
bool starts_with(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The sixteen exports, as the header declares them.
#define KT5241_ENTRIES(X)                                                                          \
    X(init_gpib)                                                                                   \
    X(init_serial) X(local_gpib) X(set_volt_config) X(get_volt_config) X(set_curr_config)          \
        X(get_curr_config) X(set_volt_value) X(get_volt_value) X(set_curr_value) X(get_curr_value) \
            X(system_error) X(system_keyboard) X(send_scpi) X(receive_scpi) X(close)

// One pointer for each name in KT5241_ENTRIES, typed by decltype from the header's own
// declaration. The calling convention is part of that type, so a changed prototype reaches the
// calls below at compile time. There is no destructor: the steps call FreeLibrary themselves, and
// the pointers must not be used after that.
struct Driver {
    HMODULE module = nullptr;
#define KT5241_MEMBER(name) decltype(&kt5241_##name) name = nullptr;
    KT5241_ENTRIES(KT5241_MEMBER)
#undef KT5241_MEMBER
};

// F is deduced from the Driver member, so the address gets the header's prototype with no type
// written by hand. The flag complete is cleared but never set here, which lets one flag collect
// the result of a whole run of calls.
template <class F>
void resolve(HMODULE module, const char *name, F &out, bool &complete) {
    // The detour through void (*)() is the usual way to turn a FARPROC into an unrelated function
    // type without a compiler warning about the cast.
    out = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    if (out == nullptr) {
        std::printf("FAIL %s not found\n", name);
        complete = false;
    }
}

// A missing function does not stop the loop, so one run names all that are missing. The FAIL lines
// here are plain output; the failure enters the count through the check that the callers put
// around load.
bool load(const char *path, Driver &driver) {
    driver.module = LoadLibraryA(path);
    if (driver.module == nullptr) {
        std::printf("FAIL cannot load %s (error %lu)\n", path, GetLastError());
        return false;
    }
    bool complete = true;
// The name is built by the preprocessor: for close, "kt5241_" and #name join to "kt5241_close",
// while driver.name becomes the member driver.close. A function added to KT5241_ENTRIES thus gets
// both its member and its lookup.
#define KT5241_RESOLVE(name) resolve(driver.module, "kt5241_" #name, driver.name, complete);
    KT5241_ENTRIES(KT5241_RESOLVE)
#undef KT5241_RESOLVE
    return complete;
}

// ---- exports ---------------------------------------------------------------

struct Export {
    const char *name;
    // The sum of the arguments on the 32-bit stack, with 4 for an int or a pointer and 8 for a
    // double. For init_serial that is eight arguments of 4 and one double, 32 + 8 = 40; for
    // set_volt_value it is 4 + 8 + 4 = 16.
    int argumentBytes;  // of the stdcall name, name@N
};

// The table is compared in both directions: the names in the image are looked up here, and these
// names are looked up in the image. It is written out apart from KT5241_ENTRIES, so a change to
// the set of exports has to be made in both places, and in the counts of 16 below.
const Export kExports[] = {
    {"kt5241_init_gpib", 16},       {"kt5241_init_serial", 40},
    {"kt5241_local_gpib", 4},       {"kt5241_set_volt_config", 20},
    {"kt5241_get_volt_config", 16}, {"kt5241_set_curr_config", 16},
    {"kt5241_get_curr_config", 12}, {"kt5241_set_volt_value", 16},
    {"kt5241_get_volt_value", 8},   {"kt5241_set_curr_value", 16},
    {"kt5241_get_curr_value", 8},   {"kt5241_system_error", 8},
    {"kt5241_system_keyboard", 8},  {"kt5241_send_scpi", 8},
    {"kt5241_receive_scpi", 12},    {"kt5241_close", 4},
};

void exports(const char *path) {
    HMODULE module = LoadLibraryA(path);
    // Without a module there are no headers to read, so the step ends with this one failure.
    if (!check(module != nullptr, "LoadLibrary %s", path)) return;

    // The export directory of the image as the loader mapped it.
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    // A module handle is the address at which the image is mapped. Offsets in the headers are
    // relative to it, so adding base gives a usable pointer, with no translation through the
    // section table as a file on disk would need.
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    // IMAGE_NT_HEADERS is the 32-bit or the 64-bit layout according to how this program is built.
    // That fits the DLL, because LoadLibrary refuses an image of the other width.
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // An address of 0 means that there is no such directory. Following it would read the start of
    // the image as an export table, so the table is looked at only behind this check.
    if (check(directory.VirtualAddress != 0, "the image has an export directory")) {
        const auto *table =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + directory.VirtualAddress);
        // This counts the slots of the address table, also those without a name. An entry exported
        // by ordinal alone would raise this number but not NumberOfNames, so the two checks
        // together show that the exports have names.
        check(table->NumberOfFunctions == 16, "16 exported entries (%lu)",
              static_cast<unsigned long>(table->NumberOfFunctions));
        check(table->NumberOfNames == 16, "16 exported names (%lu)",
              static_cast<unsigned long>(table->NumberOfNames));
        // AddressOfNames leads to an array of 32-bit offsets, on 64-bit Windows too, and each
        // offset must again be added to base to reach the text.
        const auto *names = reinterpret_cast<const DWORD *>(base + table->AddressOfNames);
        for (DWORD i = 0; i < table->NumberOfNames; ++i) {
            const char *name = reinterpret_cast<const char *>(base + names[i]);
            bool known = false;
            for (const Export &e : kExports) known = known || std::strcmp(e.name, name) == 0;
            check(known, "export %s is one of the sixteen", name);
        }
    }

    // The other direction: the loop above finds names that should not be there, this one finds
    // names that are missing.
    for (const Export &e : kExports) {
        FARPROC entry = GetProcAddress(module, e.name);
        check(entry != nullptr, "GetProcAddress %s", e.name);
        // Plain names only, also on 32-bit Windows where the functions are
        // stdcall: no name@N and no _name@N beside them.
        char decorated[64];
        // The longest result, "_kt5241_set_volt_config@20", has 26 characters and fits the buffer
        // well. A truncated name would not be found either, and the check for its absence would
        // then pass without meaning anything.
        std::snprintf(decorated, sizeof decorated, "%s@%d", e.name, e.argumentBytes);
        check(GetProcAddress(module, decorated) == nullptr, "no export %s", decorated);
        std::snprintf(decorated, sizeof decorated, "_%s@%d", e.name, e.argumentBytes);
        check(GetProcAddress(module, decorated) == nullptr, "no export %s", decorated);
        // Code of this image, not a forward to another library.
        const auto *at = reinterpret_cast<const unsigned char *>(entry);
        // For a forwarded export GetProcAddress gives the address in the target library, which
        // lies outside this range. A null entry fails too, since it is not above base.
        check(at > base && at < base + nt->OptionalHeader.SizeOfImage, "%s lies in kt5241.dll",
              e.name);
    }
    FreeLibrary(module);
}

// ---- argument tests ----------------------------------------------------------

struct Case {
    const char *call;
    // The call is stored and made later by the loop in arguments. The lambdas capture the driver
    // and the output variables by reference, so they must run while those locals exist.
    std::function<int()> run;
    int expected;
};

// No call here is meant to open an instrument, so each one must be refused, and the later cases
// for "nothing open" depend on that. Calls with two bad arguments show the order of the tests: COM
// 0 with baud 0 gives -1, not -2, and range 6 with sense 2 gives -2, not -3.
void arguments(const char *path) {
    Driver k;
    if (!check(load(path, k), "load %s with all sixteen functions", path)) return;
    char text[kt5241_MAX_CMD] = "";
    // -99 serves as a mark in the outputs. It is checked once after all the cases, so a case that
    // wrote to i, j or d would show up there.
    int i = -99;
    int j = -99;
    double d = -99.0;
    // NaN is neither below nor above a limit, so a range test of the form "t < low or t > high"
    // would let it pass. The case below demands -3 for it.
    const double nan = std::nan("");
    // One character more than kt5241_MAX_CMD, the shortest command that is too long by that
    // constant.
    const std::string tooLong(kt5241_MAX_CMD + 1, 'A');
    // Most cases spoil one argument and keep the rest in range, so the code tells which one was
    // refused. The code is not simply the argument's position: reset is the eighth argument of
    // init_serial but gives -7, because the answer buffer before it has no code, and in
    // set_volt_config the limit comes before sense yet gives -4 where sense gives -3. Values close
    // to a limit, such as baud 1199 and 19201, pin down where the range ends.
    const std::vector<Case> cases = {
        {"init_gpib(-1, 0)", [&] { return k.init_gpib(-1, 0, text, &i); }, -1},
        {"init_gpib(31, 0)", [&] { return k.init_gpib(31, 0, text, &i); }, -1},
        {"init_gpib(5, 2)", [&] { return k.init_gpib(5, 2, text, &i); }, -2},
        {"init_serial(COM 0)", [&] { return k.init_serial(0, 9600, 1.0, 1, 1, 2, text, 0, &i); },
         -1},
        {"init_serial(COM 5)", [&] { return k.init_serial(5, 9600, 1.0, 1, 1, 2, text, 0, &i); },
         -1},
        {"init_serial(COM 0, baud 0)",
         [&] { return k.init_serial(0, 0, 1.0, 1, 1, 2, text, 0, &i); }, -1},
        {"init_serial(baud 1199)",
         [&] { return k.init_serial(1, 1199, 1.0, 1, 1, 2, text, 0, &i); }, -2},
        {"init_serial(baud 19201)",
         [&] { return k.init_serial(1, 19201, 1.0, 1, 1, 2, text, 0, &i); }, -2},
        {"init_serial(time-out -0.001)",
         [&] { return k.init_serial(1, 9600, -0.001, 1, 1, 2, text, 0, &i); }, -3},
        {"init_serial(time-out 72000.001)",
         [&] { return k.init_serial(1, 9600, 72000.001, 1, 1, 2, text, 0, &i); }, -3},
        {"init_serial(time-out NaN)",
         [&] { return k.init_serial(1, 9600, nan, 1, 1, 2, text, 0, &i); }, -3},
        {"init_serial(block check 2)",
         [&] { return k.init_serial(1, 9600, 1.0, 2, 1, 2, text, 0, &i); }, -4},
        {"init_serial(group 16)",
         [&] { return k.init_serial(1, 9600, 1.0, 1, 16, 2, text, 0, &i); }, -5},
        {"init_serial(user -1)", [&] { return k.init_serial(1, 9600, 1.0, 1, 1, -1, text, 0, &i); },
         -6},
        {"init_serial(reset 2)", [&] { return k.init_serial(1, 9600, 1.0, 1, 1, 2, text, 2, &i); },
         -7},
        {"local_gpib(0)", [&] { return k.local_gpib(0); }, -1},
        {"local_gpib(11)", [&] { return k.local_gpib(11); }, -1},
        {"set_volt_config(0, ...)", [&] { return k.set_volt_config(0, 0, 1.0, 0); }, -1},
        {"set_volt_config(range 6)", [&] { return k.set_volt_config(1, 6, 1.0, 0); }, -2},
        {"set_volt_config(sense 2)", [&] { return k.set_volt_config(1, 0, 1.0, 2); }, -3},
        {"set_volt_config(limit 0.05 mA)", [&] { return k.set_volt_config(1, 0, 0.05, 0); }, -4},
        {"set_volt_config(limit 200.5 mA)", [&] { return k.set_volt_config(1, 0, 200.5, 0); }, -4},
        {"set_volt_config(range 6, sense 2)", [&] { return k.set_volt_config(1, 6, 1.0, 2); }, -2},
        {"get_volt_config(0)", [&] { return k.get_volt_config(0, &i, &d, &j); }, -1},
        {"set_curr_config(11, ...)", [&] { return k.set_curr_config(11, 0, 1.0); }, -1},
        {"set_curr_config(range 4)", [&] { return k.set_curr_config(1, 4, 1.0); }, -2},
        {"set_curr_config(limit 180.5 V)", [&] { return k.set_curr_config(1, 0, 180.5); }, -3},
        {"get_curr_config(11)", [&] { return k.get_curr_config(11, &i, &d); }, -1},
        {"set_volt_value(0, ...)", [&] { return k.set_volt_value(0, 1.0, 2); }, -1},
        {"set_volt_value(unit 3)", [&] { return k.set_volt_value(1, 1.0, 3); }, -2},
        {"get_volt_value(0)", [&] { return k.get_volt_value(0, &d); }, -1},
        {"set_curr_value(unit 2)", [&] { return k.set_curr_value(1, 1.0, 2); }, -2},
        {"set_curr_value(unit -1)", [&] { return k.set_curr_value(1, 1.0, -1); }, -2},
        {"get_curr_value(11)", [&] { return k.get_curr_value(11, &d); }, -1},
        {"system_error(0)", [&] { return k.system_error(0, text); }, -1},
        {"system_keyboard(0, 1)", [&] { return k.system_keyboard(0, 1); }, -1},
        {"system_keyboard(1, 2)", [&] { return k.system_keyboard(1, 2); }, -2},
        {"close(0)", [&] { return k.close(0); }, -1},
        {"close(11)", [&] { return k.close(11); }, -1},
        // No range tests, and nothing open: refused before anything is sent.
        {"send_scpi(1, 101 characters)", [&] { return k.send_scpi(1, tooLong.c_str()); },
         kt5241_ERR_MESSAGE_TOO_LONG},
        {"send_scpi(1, null)", [&] { return k.send_scpi(1, nullptr); }, kt5241_ERR_NULL_POINTER},
        {"receive_scpi(1, answer null)", [&] { return k.receive_scpi(1, "*IDN?", nullptr); },
         kt5241_ERR_NULL_POINTER},
        {"get_volt_value(1, null)", [&] { return k.get_volt_value(1, nullptr); },
         kt5241_ERR_NULL_POINTER},
        {"close(1), nothing open", [&] { return k.close(1); }, kt5241_ERR_NOT_OPEN},
        {"local_gpib(1), nothing open", [&] { return k.local_gpib(1); }, kt5241_ERR_NOT_OPEN},
    };
    for (const Case &c : cases) {
        const int code = c.run();
        check(code == c.expected, "%s returns %d (%d)", c.call, c.expected, code);
    }
    // The three variables are shared by the cases, so this one check covers all the calls that
    // were handed them. It does not say which call wrote; the text buffer is not tested.
    check(i == -99 && j == -99 && d == -99.0, "no output written by a refused call");
    FreeLibrary(k.module);
}

// ---- GPIB ------------------------------------------------------------------------

// The simulated library reads its settings with the C run-time's getenv,
// which sees only what _putenv set; the driver reads the process environment.
void set_sim_setting(const char *name, const char *value) {
    _putenv_s(name, value);
}

// One continuous scenario in which later checks rely on the state left by earlier ones. Instrument
// 1 (address 5) carries the voltage checks and instrument 2 (address 7) the current checks; moving
// a step changes the values that the following ones expect.
void gpib(const char *path, const char *gpibLibrary) {
    Driver k;
    if (!check(load(path, k), "load %s with all sixteen functions", path)) return;
    char idn[kt5241_MAX_CMD] = "";
    char text[kt5241_MAX_CMD] = "";
    int id = -99;

    // A library that cannot be loaded, and one without the NI-488.2 calls:
    // no descriptor, and a later call tries again.
    char missing[MAX_PATH];
    // Appends to the given path, so "gpib-32.dll" becomes "gpib-32.dll.missing.dll". The file is
    // expected not to exist.
    std::snprintf(missing, sizeof missing, "%s.missing.dll", gpibLibrary);
    const struct {
        const char *what;
        const char *library;
    } unusable[] = {{"a missing file", missing}, {"kernel32.dll", "kernel32.dll"}};
    for (const auto &u : unusable) {
        // Both failures come before the good library is named, in the same loaded driver. The
        // success further down therefore shows that the driver looks at the variable again and has
        // not remembered the failure.
        SetEnvironmentVariableA("KT5241_GPIB_LIBRARY", u.library);
        const int code = k.init_gpib(5, 0, idn, &id);
        // The id must still hold its -99: a failed open must not hand out an instrument number.
        check(code == kt5241_ERR_NO_SLOT && id == -99,
              "init_gpib with KT5241_GPIB_LIBRARY=%s returns 220 (%d)", u.what, code);
    }

    // Set before the init_gpib call that makes the driver load the simulated library. Addresses 5
    // and 7 are given instruments; address 9, tried below, is left out.
    set_sim_setting("KT5241_SIM_GPIB", "addresses=5,7;idn=KT,5241 GPIB simulator,W32,1.1");
    SetEnvironmentVariableA("KT5241_GPIB_LIBRARY", gpibLibrary);

    // Reset 1 is asked for here, while the second instrument is opened with reset 0, so both
    // values of the argument pass through the GPIB path.
    int code = k.init_gpib(5, 1, idn, &id);
    check(code == 0 && id == 1, "init_gpib(5, reset 1) returns 0 and instrument 1 (%d, %d)", code,
          id);
    check(starts_with(idn, "KT,5241 GPIB simulator,W32,1.1"), "identification \"%s\"",
          shown(idn).c_str());
    int second = -99;
    code = k.init_gpib(7, 0, idn, &second);
    check(code == 0 && second == 2, "init_gpib(7, reset 0) returns 0 and instrument 2 (%d, %d)",
          code, second);
    // A variable of its own, so that an untouched -99 proves the failed call wrote nothing. On
    // GPIB the missing instrument is noticed when writing, hence 230; the serial step expects 231,
    // a read error, for the same situation.
    int none = -99;
    code = k.init_gpib(9, 0, idn, &none);
    check(code == kt5241_ERR_WRITE && none == -99,
          "init_gpib(9), no instrument there, returns 230 (%d)", code);

    int range = -99, sense = -99;
    double limit = -99.0, value = -99.0;
    // The range is a code, not a voltage: 4 stands for 10 V, as the message says. Reading the
    // three settings back checks the double and the ints in both directions.
    code = k.set_volt_config(1, 4, 50.0, 0);
    check(code == 0, "set_volt_config(1, 10 V, 50 mA, internal) returns 0 (%d)", code);
    code = k.get_volt_config(1, &range, &limit, &sense);
    check(code == 0 && range == 4 && close_to(limit, 50.0) && sense == 0,
          "get_volt_config(1) gives 10 V, 50 mA, internal (%d: %d, %g, %d)", code, range, limit,
          sense);

    // Unit 1 is millivolts and unit 2 is volts, while the value read back is in volts: 1500.0 with
    // unit 1 must come back as 1.5.
    code = k.set_volt_value(1, 1500.0, 1);
    check(code == 0, "set_volt_value(1, 1500 mV) returns 0 (%d)", code);
    code = k.get_volt_value(1, &value);
    check(code == 0 && close_to(value, 1.5), "get_volt_value(1) gives 1.5 V (%d, %g)", code, value);

    // Unit 2 is inside the driver's own range test, so the refusal must come from the instrument.
    // Over GPIB it reaches the caller as the return code 312.
    code = k.set_volt_value(1, 50.0, 2);
    check(code == kt5241_ERR_EXECUTION,
          "set_volt_value(1, 50 V) on the 10 V range returns 312 (%d)", code);
    // The code 312 does not use up the instrument's error entry. It is still in the queue, and
    // this read takes it out.
    code = k.system_error(1, text);
    check(code == 0 && starts_with(text, "-222"), "system_error(1) gives \"%s\"",
          shown(text).c_str());
    // The second read must find the queue empty, which shows that the refused value left one entry
    // and that reading removes it. The comma in "0," makes sure that the error number is exactly
    // 0.
    code = k.system_error(1, text);
    check(code == 0 && starts_with(text, "0,"), "system_error(1) then gives \"%s\"",
          shown(text).c_str());
    code = k.get_volt_value(1, &value);
    check(code == 0 && close_to(value, 1.5), "the refused value left 1.5 V (%d, %g)", code, value);

    // Range code 2 is 10 mA. The 5 V limit set here decides the outcome of the two current values
    // that follow.
    code = k.set_curr_config(2, 2, 5.0);
    check(code == 0, "set_curr_config(2, 10 mA, 5 V) returns 0 (%d)", code);
    code = k.get_curr_config(2, &range, &limit);
    check(code == 0 && range == 2 && close_to(limit, 5.0),
          "get_curr_config(2) gives 10 mA, 5 V (%d: %d, %g)", code, range, limit);
    // 2.5 mA through 1 kOhm needs 2.5 V, which is under the 5 V limit, so the value is accepted.
    code = k.set_curr_value(2, 2.5, 1);
    check(code == 0, "set_curr_value(2, 2.5 mA) into 1 kOhm returns 0 (%d)", code);
    code = k.get_curr_value(2, &value);
    check(code == 0 && close_to(value, 2.5), "get_curr_value(2) gives 2.5 mA (%d, %g)", code,
          value);
    // Unit 0 is microamperes: 8000 uA is 8 mA, within the 10 mA range, but through 1 kOhm it needs
    // 8 V. The voltage limit therefore causes the refusal, not the range, and the code is 310 and
    // not 312.
    code = k.set_curr_value(2, 8000.0, 0);
    check(code == kt5241_ERR_VOLTAGE,
          "set_curr_value(2, 8000 uA): 8 V over the 5 V limit returns 310 (%d)", code);

    code = k.system_keyboard(1, 1);
    check(code == 0, "system_keyboard(1, lock) returns 0 (%d)", code);
    // The lock is set by the function and read back by a raw query, then released by a raw
    // command, so the two ways of reaching the instrument confirm each other.
    code = k.receive_scpi(1, "SYST:KLOC?", text);
    check(code == 0 && starts_with(text, "1"), "receive_scpi(1, SYST:KLOC?) gives \"%s\" (%d)",
          shown(text).c_str(), code);
    code = k.send_scpi(1, "SYST:KLOC OFF");
    check(code == 0, "send_scpi(1, SYST:KLOC OFF) returns 0 (%d)", code);
    code = k.receive_scpi(1, "SYST:KLOC?", text);
    check(code == 0 && starts_with(text, "0"), "receive_scpi(1, SYST:KLOC?) gives \"%s\" (%d)",
          shown(text).c_str(), code);

    code = k.local_gpib(1);
    check(code == 0, "local_gpib(1) returns 0 (%d)", code);
    code = k.close(1);
    check(code == 0, "close(1) returns 0 (%d)", code);
    // Number 1 is in range, so a closed slot gives 232 and not the -1 of the range test.
    code = k.close(1);
    check(code == kt5241_ERR_NOT_OPEN, "close(1) again returns 232 (%d)", code);
    code = k.local_gpib(1);
    check(code == kt5241_ERR_NOT_OPEN, "local_gpib(1) after close returns 232 (%d)", code);
    // Only the code matters here: closing instrument 1 must not take the GPIB library or the other
    // slot away from instrument 2.
    code = k.get_volt_value(2, &value);
    check(code == 0, "instrument 2 still answers (%d)", code);
    code = k.close(2);
    check(code == 0, "close(2) returns 0 (%d)", code);
    FreeLibrary(k.module);
}

// ---- the NI-488.2 library names ---------------------------------------------------

const char *base_name(const char *path) {
    // Returns a pointer into path, not a copy, so it lives as long as path does. A name without a
    // separator comes back whole, and a path that ends in a separator gives an empty name.
    const char *name = path;
    for (const char *c = path; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/') name = c + 1;
    }
    return name;
}

void gpib_names(const char *path, const char *expected) {
    Driver k;
    if (!check(load(path, k), "load %s with all sixteen functions", path)) return;
    // With no idn given, the check below can ask only for the start of the identification. In the
    // "none" case the setting has no reader.
    set_sim_setting("KT5241_SIM_GPIB", "addresses=5");
    char idn[kt5241_MAX_CMD] = "";
    int id = -99;
    const int code = k.init_gpib(5, 0, idn, &id);
    if (std::strcmp(expected, "none") == 0) {
        check(code == kt5241_ERR_NO_SLOT && id == -99,
              "init_gpib(5) with no GPIB library to load returns 220 (%d)", code);
    } else {
        check(code == 0 && id == 1, "init_gpib(5) returns 0 and instrument 1 (%d, %d)", code, id);
        check(starts_with(idn, "KT,5241"), "identification \"%s\"", shown(idn).c_str());
        // GetModuleHandleA finds a module that is already loaded and never loads one, so asking
        // does not change the answer. It has to come before close and FreeLibrary, while the
        // driver still holds the library.
        check(GetModuleHandleA(base_name(expected)) != nullptr, "%s is loaded", expected);
    }
    for (const char *name : {"ni4882.dll", "gpib-32.dll"}) {
        // Skips the library that should be loaded. With "none", or a path whose file has another
        // name, nothing is skipped and both names must be absent. The comparison is
        // case-sensitive, so EXPECTED has to be in lower case for these two names.
        if (std::strcmp(name, base_name(expected)) == 0) continue;
        check(GetModuleHandleA(name) == nullptr, "%s is not loaded", name);
    }
    // In the "none" case there is no instrument to close, and close would return an error.
    if (code == 0) check(k.close(1) == 0, "close(1) returns 0");
    FreeLibrary(k.module);
}

// ---- serial ------------------------------------------------------------------------

std::string temporary_file() {
    char folder[MAX_PATH];
    char file[MAX_PATH];
    // With 0 as its number GetTempFileNameA also creates the file, empty, and the COM4 checks rely
    // on that: they open an existing file and expect 0 bytes. An empty result means failure. The
    // caller deletes the file.
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "kt5", 0, file) == 0)
        return "";
    return file;
}

// As in gpib, the order matters: slots, speed and settings carry over from one block to the next,
// and the values 0.75 V and 0.5 mA are read back long after they were set.
void serial(const char *path, const char *expectedIdn) {
    Driver k;
    if (!check(load(path, k), "load %s with all sixteen functions", path)) return;
    char idn[kt5241_MAX_CMD] = "";
    char text[kt5241_MAX_CMD] = "";
    // Used where an answer is expected. The calls that must meet a silent line use 0.3 instead, so
    // that they do not wait longer than needed.
    const double timeout = 2.0;

    int first = -99;
    // The arguments in order are COM number, baud rate, time-out, block check, group and user
    // address, identification buffer, reset and the instrument number returned.
    int code = k.init_serial(1, 9600, timeout, 1, 1, 2, idn, 1, &first);
    check(code == 0 && first == 1,
          "init_serial(COM1, 9600, 1,2, reset 1) returns 0 and instrument 1 (%d, %d)", code, first);
    check(starts_with(idn, expectedIdn), "identification \"%s\"", shown(idn).c_str());
    int second = -99;
    // The same port with the same speed but address pair 3,4: it must get a slot of its own
    // without disturbing instrument 1.
    code = k.init_serial(1, 9600, timeout, 1, 3, 4, idn, 0, &second);
    check(code == 0 && second == 2,
          "init_serial(COM1, 3,4) shares the port as instrument 2 (%d, %d)", code, second);

    int range = -99, sense = -99;
    double limit = -99.0, value = -99.0;
    code = k.set_volt_config(1, 3, 20.0, 0);
    check(code == 0, "set_volt_config(1, 1 V, 20 mA, internal) returns 0 (%d)", code);
    code = k.get_volt_config(1, &range, &limit, &sense);
    check(code == 0 && range == 3 && close_to(limit, 20.0) && sense == 0,
          "get_volt_config(1) gives 1 V, 20 mA, internal (%d: %d, %g, %d)", code, range, limit,
          sense);
    code = k.set_volt_value(1, 0.75, 2);
    check(code == 0, "set_volt_value(1, 0.75 V) returns 0 (%d)", code);
    code = k.get_volt_value(1, &value);
    check(code == 0 && close_to(value, 0.75), "get_volt_value(1) gives 0.75 V (%d, %g)", code,
          value);
    // Over the serial line the status is checked only after a refused
    // select; the instrument's error queue tells that it refused the value.
    code = k.set_volt_value(1, 5.0, 2);
    check(code == 0, "set_volt_value(1, 5 V) on the 1 V range returns 0 (%d)", code);
    code = k.system_error(1, text);
    check(code == 0 && starts_with(text, "-222"), "system_error(1) gives \"%s\" (%d)",
          shown(text).c_str(), code);
    code = k.get_volt_value(1, &value);
    check(code == 0 && close_to(value, 0.75), "the refused value left 0.75 V (%d, %g)", code,
          value);

    code = k.set_curr_config(2, 1, 2.0);
    check(code == 0, "set_curr_config(2, 1 mA, 2 V) returns 0 (%d)", code);
    // Written in microamperes with unit 0 and read back in milliamperes: 500 uA must come back as
    // 0.5.
    code = k.set_curr_value(2, 500.0, 0);
    check(code == 0, "set_curr_value(2, 500 uA) returns 0 (%d)", code);
    code = k.get_curr_value(2, &value);
    check(code == 0 && close_to(value, 0.5), "get_curr_value(2) gives 0.5 mA (%d, %g)", code,
          value);
    code = k.receive_scpi(2, "*IDN?", text);
    check(code == 0 && starts_with(text, expectedIdn), "receive_scpi(2, *IDN?) gives \"%s\" (%d)",
          shown(text).c_str(), code);

    // Opening the port again applies the new speed; the instrument keeps its
    // slot and its settings.
    int again = -99;
    // Reset is 0, so the 0.75 V set at 9600 baud must still be there at the new speed. The reading
    // also proves that both ends really talk at 19200.
    code = k.init_serial(1, 19200, timeout, 1, 1, 2, idn, 0, &again);
    check(code == 0 && again == 1,
          "init_serial(COM1, 19200, 1,2) returns 0 and instrument 1 (%d, %d)", code, again);
    code = k.get_volt_value(1, &value);
    check(code == 0 && close_to(value, 0.75),
          "at 19200 baud get_volt_value(1) gives 0.75 V (%d, %g)", code, value);
    // 1200 is the lowest speed the range test lets through; the arguments step shows 1199 being
    // refused.
    code = k.init_serial(1, 1200, timeout, 1, 1, 2, idn, 0, &again);
    check(code == 0 && again == 1,
          "init_serial(COM1, 1200, 1,2) returns 0 and instrument 1 (%d, %d)", code, again);

    // Failures of the port service come back unchanged and free the slot.
    int unused = -99;
    // 1201 lies inside the range test, so the driver does not answer -2. The port service turns it
    // down instead, with -104. Instrument 1 was open until here and loses its slot through this
    // failure.
    code = k.init_serial(1, 1201, timeout, 1, 1, 2, idn, 0, &unused);
    check(code == kt5241_PORT_ERR_BAUD_RATE && unused == -99,
          "init_serial(COM1, 1201 baud) returns -104 (%d)", code);
    code = k.get_volt_value(1, &value);
    check(code == kt5241_ERR_WRITE,
          "instrument 1 is no longer open: get_volt_value(1) returns 230 (%d)", code);
    // For the same closed slot the two functions give different codes: get_volt_value reports 230,
    // a failed write, while close reports 232.
    code = k.close(1);
    check(code == kt5241_ERR_NOT_OPEN, "close(1) returns 232 (%d)", code);

    // KT5241_COM3 tells the driver which device to open for COM number 3. The literal reads
    // \\.\COM250 once its backslashes are unescaped.
    SetEnvironmentVariableA("KT5241_COM3", "\\\\.\\COM250");
    code = k.init_serial(3, 9600, timeout, 1, 1, 2, idn, 0, &unused);
    check(code == kt5241_PORT_ERR_OPEN && unused == -99,
          "init_serial(COM3 named \\\\.\\COM250 by KT5241_COM3, no such port) returns -102 (%d)",
          code);
    const std::string file = temporary_file();
    if (check(!file.empty(), "a temporary file for COM4")) {
        SetEnvironmentVariableA("KT5241_COM4", file.c_str());
        // Held by another handle without sharing, as a COM port that another
        // program has open: refused before anything is written.  (Wine
        // applies sharing modes to files only, not to its COM ports.)
        HANDLE holder = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (check(holder != INVALID_HANDLE_VALUE, "COM4's file held without sharing")) {
            // Reset 1 is asked for, so a driver that got past the open would have something to
            // send. The size check that follows would show it.
            code = k.init_serial(4, 9600, timeout, 1, 1, 2, idn, 1, &unused);
            check(code == kt5241_PORT_ERR_BUSY && unused == -99,
                  "init_serial(COM4, held by another handle) returns -110 (%d)", code);
            LARGE_INTEGER size{};
            check(GetFileSizeEx(holder, &size) && size.QuadPart == 0,
                  "nothing was written to it (%lld bytes)", static_cast<long long>(size.QuadPart));
            // The handle must be closed before the next call. Otherwise that call would stop at
            // -110, busy, and never come to the point where the port is found not to be serial,
            // -103.
            CloseHandle(holder);
        }
        code = k.init_serial(4, 9600, timeout, 1, 1, 2, idn, 0, &unused);
        check(code == kt5241_PORT_ERR_NOT_SERIAL && unused == -99,
              "init_serial(COM4 named a plain file by KT5241_COM4) returns -103 (%d)", code);
        DeleteFileA(file.c_str());
    }

    // An address pair with no instrument: the line stays silent.
    code = k.init_serial(1, 9600, 0.3, 1, 5, 5, idn, 0, &unused);
    check(code == kt5241_ERR_READ && unused == -99,
          "init_serial(COM1, 5,5), no instrument there, returns 231 (%d)", code);

    // Frames without a block check character: an instrument that expects
    // one waits for it and stays silent; one without block check answers.
    code = k.init_serial(1, 9600, 0.3, 0, 3, 4, idn, 0, &unused);
    check(code == kt5241_ERR_READ && unused == -99,
          "init_serial(COM1, 3,4, no block check) returns 231 (%d)", code);
    int plain = -99;
    // Number 1 also proves that none of the failed opens since the 1201 baud call has kept the
    // lowest slot.
    code = k.init_serial(1, 9600, timeout, 0, 5, 6, idn, 1, &plain);
    check(code == 0 && plain == 1,
          "init_serial(COM1, 5,6, no block check) returns 0 and instrument 1 (%d, %d)", code,
          plain);
    check(starts_with(idn, expectedIdn), "identification \"%s\"", shown(idn).c_str());
    code = k.set_volt_value(1, 2.5, 2);
    check(code == 0, "set_volt_value(1, 2.5 V) without block check returns 0 (%d)", code);
    code = k.get_volt_value(1, &value);
    check(code == 0 && close_to(value, 2.5), "get_volt_value(1) gives 2.5 V (%d, %g)", code, value);
    code = k.close(1);
    check(code == 0, "close(1) returns 0 (%d)", code);

    // Slot 1 was released by the close above, so address pair 1,2 gets it back. The identification
    // is not checked again here.
    code = k.init_serial(1, 9600, timeout, 1, 1, 2, idn, 0, &first);
    check(code == 0 && first == 1, "init_serial(COM1, 1,2) takes the lowest free slot, 1 (%d, %d)",
          code, first);
    code = k.init_serial(1, 9600, timeout, 1, 3, 4, idn, 0, &second);
    check(code == 0 && second == 2, "init_serial(COM1, 3,4) returns 0 and instrument 2 (%d, %d)",
          code, second);
    // Opened with reset 0, the instrument must still hold the 0.5 mA set near the start, across
    // the speed changes, the failed opens and the attempt without block check.
    code = k.get_curr_value(2, &value);
    check(code == 0 && close_to(value, 0.5), "get_curr_value(2) still gives 0.5 mA (%d, %g)", code,
          value);
    code = k.system_keyboard(2, 1);
    check(code == 0, "system_keyboard(2, lock) returns 0 (%d)", code);
    code = k.receive_scpi(2, "SYST:KLOC?", text);
    check(code == 0 && starts_with(text, "1"), "receive_scpi(2, SYST:KLOC?) gives \"%s\" (%d)",
          shown(text).c_str(), code);

    code = k.close(1);
    check(code == 0, "close(1) returns 0 (%d)", code);
    code = k.close(2);
    check(code == 0, "close(2) returns 0 (%d)", code);
    code = k.close(2);
    check(code == kt5241_ERR_NOT_OPEN, "close(2) again returns 232 (%d)", code);
    // 10 is the highest number that passes the range test, since 11 gives -1. An unused slot there
    // must answer 232, like a closed one.
    code = k.close(10);
    check(code == kt5241_ERR_NOT_OPEN, "close(10) in serial mode returns 232 (%d)", code);
    FreeLibrary(k.module);
}

// ---- serial, late answers ----------------------------------------------------------

// The simulator's options for serial-late (CMake passes them through
// wine_serial_test.sh): the first frames at each address are answered at
// once, then one poll's answer block comes 1.2 s after its frame, when the
// poll (two port time-outs of 0.5 s) has given up.  At 3,4 the fourth frame
// after its opening: the poll of get_curr_value; at 1,2 the second: the poll
// of receive_scpi "*IDN?".
//   --fault late:1:ms=0:at=3,4 (x5) --fault late:1:ms=1200:at=3,4
//   --fault late:1:ms=0:at=1,2 (x3) --fault late:1:ms=1200:at=1,2
void serial_late(const char *path, const char *expectedIdn) {
    Driver k;
    if (!check(load(path, k), "load %s with all sixteen functions", path)) return;
    char idn[kt5241_MAX_CMD] = "";
    char text[kt5241_MAX_CMD] = "";
    const double timeout = 0.5;

    int id = -99;
    int code = k.init_serial(1, 9600, timeout, 1, 3, 4, idn, 0, &id);
    check(code == 0 && id == 1, "init_serial(COM1, 3,4, time-out 0.5 s) returns 0 and instrument 1 (%d, %d)",
          code, id);
    code = k.set_volt_value(id, 7.5, 2);
    check(code == 0, "set_volt_value(1, 7.5 V) returns 0 (%d)", code);
    code = k.set_curr_value(id, 50.0, 1);
    check(code == 0, "set_curr_value(1, 50 mA) returns 0 (%d)", code);
    double value = -99.0;
    code = k.get_curr_value(id, &value);
    check(code == kt5241_ERR_READ && value == -99.0,
          "get_curr_value(1) with its answer 1.2 s late returns 231 (%d, %g)", code, value);
    code = k.get_volt_value(id, &value);
    check(code == 0 && close_to(value, 7.5),
          "get_volt_value(1) right after returns 0 and 7.5 V, not the late 0.05 (%d, %g)", code, value);
    code = k.receive_scpi(id, "*IDN?", text);
    check(code == 0 && starts_with(text, expectedIdn), "receive_scpi(1, *IDN?) gives \"%s\" (%d)",
          shown(text).c_str(), code);

    int other = -99;
    code = k.init_serial(1, 9600, timeout, 1, 1, 2, idn, 0, &other);
    check(code == 0 && other == 2, "init_serial(COM1, 1,2) returns 0 and instrument 2 (%d, %d)", code,
          other);
    code = k.receive_scpi(other, "*IDN?", text);
    check(code == kt5241_ERR_READ, "receive_scpi(2, *IDN?) with its answer 1.2 s late returns 231 (%d)",
          code);
    std::strcpy(text, "untouched");
    code = k.receive_scpi(other, "SOUR:VOLT?", text);
    check(code == 0 && std::strcmp(text, "+0.000000E+00") == 0,
          "receive_scpi(2, SOUR:VOLT?) right after gives its own answer, not the identification "
          "(\"%s\", %d)",
          shown(text).c_str(), code);

    check(k.close(id) == 0, "close(1) returns 0");
    check(k.close(other) == 0, "close(2) returns 0");
    FreeLibrary(k.module);
}

int usage() {
    std::fprintf(stderr,
                 "usage: driver_check exports DLL\n"
                 "       driver_check arguments DLL\n"
                 "       driver_check gpib DLL GPIB_DLL\n"
                 "       driver_check gpib-names DLL ni4882.dll|gpib-32.dll|PATH|none\n"
                 "       driver_check serial DLL IDN\n"
                 "       driver_check serial-late DLL IDN\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    const std::string step = argv[1];
    if (step == "exports" && argc == 3) {
        exports(argv[2]);
    } else if (step == "arguments" && argc == 3) {
        arguments(argv[2]);
    } else if (step == "gpib" && argc == 4) {
        gpib(argv[2], argv[3]);
    } else if (step == "gpib-names" && argc == 4) {
        gpib_names(argv[2], argv[3]);
    } else if (step == "serial" && argc == 4) {
        serial(argv[2], argv[3]);
    } else if (step == "serial-late" && argc == 4) {
        serial_late(argv[2], argv[3]);
    } else {
        return usage();
    }
    return check_lines::summary(step.c_str());
}
