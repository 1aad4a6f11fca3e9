// Over GPIB: the driver loads the simulated NI-488.2 library; the floor is
// the 0.05 s pause before each read, the bus itself costs no time here.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "cases.h"
#include "kt5241.h"

namespace kt5241::bench::wall {
namespace {

constexpr int kGpibAddress = 5;
const char kVoltCommand[] = "SOUR:VOLT 1.5V";
const char kVoltQuery[] = "SOUR:VOLT?";
const char kIdnQuery[] = "*IDN?";

}  // namespace

void benchGpib(const Options &options, std::vector<Result> &results) {
    setenv("KT5241_SIM_GPIB", "addresses=5", 1);
    setenv("KT5241_GPIB_LIBRARY", KT5241SIM_GPIB_FILE, 1);
    // The same file as the driver's, so that both reach the one bus.
    void *library = dlopen(KT5241SIM_GPIB_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return failure(std::string("dlopen: ") + dlerror());
    auto control = reinterpret_cast<int (*)(const char *, char *, int)>(dlsym(library, "kt5241sim_gpib_control"));
    if (control == nullptr) return failure("kt5241sim_gpib_control missing");
    auto request = [control](const std::string &text) {
        static char reply[16384];
        if (control(text.c_str(), reply, static_cast<int>(sizeof reply)) < 0) failure(text + ": " + reply);
        return std::string(reply);
    };
    request("reset");

    char idn[kt5241_MAX_CMD] = "";
    int id = 0;
    const int status = kt5241_init_gpib(kGpibAddress, 0, idn, &id);
    if (status != 0) return failure("kt5241_init_gpib: status " + std::to_string(status));

    char answer[kt5241_MAX_CMD];
    std::vector<Case> cases;
    // A message alone: no pause is mandated, so it has no floor to compare.
    cases.push_back({"send_scpi \"SOUR:VOLT 1.5V\"", [id] { return kt5241_send_scpi(id, kVoltCommand); }, 1, 0,
                     0.0, "", ""});
    // The setting and its status check "*ESR?": one read.
    cases.push_back({"set_volt_value 1.5 V", [id] { return kt5241_set_volt_value(id, 1.5, 2); }, 2, 0,
                     kGpibReadPause, "", ""});
    cases.push_back({"receive_scpi \"SOUR:VOLT?\"",
                     [id, &answer] { return kt5241_receive_scpi(id, kVoltQuery, answer); }, 1, 0, kGpibReadPause,
                     "", ""});
    cases.push_back({"receive_scpi \"*IDN?\"", [id, &answer] { return kt5241_receive_scpi(id, kIdnQuery, answer); },
                     1, 0, kGpibReadPause, "", ""});

    const std::string pad = std::to_string(kGpibAddress);
    measure(
        "GPIB", cases, Rounds{options.warmup, options.repetitions}, [&] { request("clear-log " + pad); },
        [&] {
            const std::string log = request("log " + pad);
            return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
        });
    summarise("GPIB", 0.0, kGpibRatioGoal, cases, results);
    kt5241_close(id);
}

}  // namespace kt5241::bench::wall
