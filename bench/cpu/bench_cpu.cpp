// The CPU cost of every exported call of the driver, over GPIB and over the
// serial line (block check on), against instant platform layers: the GPIB
// library and the serial port answer at once, the pauses take no time, and
// nothing below the driver allocates.  What is measured is the driver's own
// work per call: argument tests, formatting, the exchanges and reading the
// answers, plus the small cost of the in-memory fakes.
//
// Every call must return 0; one that does not fails its benchmark.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/driver_state.h"
#include "kt5241.h"
#include "allocation_counter.h"
#include "support/bench_main.h"
#include "support/instant_gpib.h"
#include "support/instant_serial.h"

namespace kt5241::bench {
namespace {

enum class Link { gpib, serial };

constexpr int kGpibAddress = 5;
constexpr int kOtherGpibAddress = 6;
constexpr int kGroupAddress = 1;
constexpr int kUserAddress = 2;
constexpr int kOtherUserAddress = 3;
constexpr int kBaudRate = 9600;
constexpr double kPortTimeout = 1.0;
constexpr int kBlockCheck = 1;

void no_pause(double) {}

void install_instant_platform() {
    reset_driver_state();
    driver.platform.gpib = &instant_gpib();
    driver.platform.serialPort = &instant_serial_port();
    driver.platform.delay = no_pause;
}

void restore_platform() {
    reset_driver_state();
    driver.platform = Platform{};
}

int init_gpib(int address, int reset) {
    char idn[kt5241_MAX_CMD];
    int id = 0;
    const int status = kt5241_init_gpib(address, reset, idn, &id);
    benchmark::DoNotOptimize(idn);
    return status;
}

int init_serial(int userAddress, int reset) {
    char idn[kt5241_MAX_CMD];
    int id = 0;
    const int status = kt5241_init_serial(kInstantComPort, kBaudRate, kPortTimeout, kBlockCheck,
                                          kGroupAddress, userAddress, idn, reset, &id);
    benchmark::DoNotOptimize(idn);
    return status;
}

// The driver's state with one instrument open over `link`; its
// instrumentID, or -1.
int open_instrument(Link link) {
    install_instant_platform();
    char idn[kt5241_MAX_CMD];
    int id = -1;
    const int status =
        link == Link::gpib
            ? kt5241_init_gpib(kGpibAddress, 0, idn, &id)
            : kt5241_init_serial(kInstantComPort, kBaudRate, kPortTimeout, kBlockCheck,
                                 kGroupAddress, kUserAddress, idn, 0, &id);
    return status == 0 ? id : -1;
}

void fail(benchmark::State &state, const char *what, int status) {
    static char message[128];
    std::snprintf(message, sizeof message, "%s returned %d", what, status);
    state.SkipWithError(message);
}

// Runs `call(id)` once per iteration on an open instrument and, when given,
// `rearm(id)` after it (inside the timed loop: it must cost next to
// nothing).  `calls` is the number of exported calls `call` makes.
template <typename Call, typename Rearm>
void measure(benchmark::State &state, Link link, int calls, Call call, Rearm rearm) {
    const int id = open_instrument(link);
    if (id < 0) {
        state.SkipWithError("the instrument could not be opened");
        restore_platform();
        return;
    }
    testing::AllocationCount allocations;
    allocations.start();
    for (auto _ : state) {
        const int status = call(id);
        if (status != 0) {
            allocations.stop();
            fail(state, "the call", status);
            break;
        }
        rearm(id);
    }
    report_per_call(state, calls, allocations.stop());
    restore_platform();
}

template <typename Call>
void measure(benchmark::State &state, Link link, int calls, Call call) {
    measure(state, link, calls, call, [](int) {});
}

// kt5241_close of an open instrument.  After each close the instrument's
// slot, and over GPIB the descriptor's registry entry and the count of open
// slots, are put back as they were: a few stores, no driver call.
void close_gpib(benchmark::State &state) {
    const int id = open_instrument(Link::gpib);
    if (id < 0) {
        state.SkipWithError("the instrument could not be opened");
        return restore_platform();
    }
    const GpibSlot slot = driver.gpibSlots[id - 1];
    const int32_t openCount = driver.openGpibCount;
    GpibRegistryEntry *entry = nullptr;
    for (GpibRegistryEntry &e : driver.gpibRegistry) {
        if (e.descriptor == slot.gpibDevice) entry = &e;
    }
    if (entry == nullptr) {
        state.SkipWithError("the descriptor is not in the registry");
        return restore_platform();
    }
    const GpibRegistryEntry recorded = *entry;
    measure(
        state, Link::gpib, 1, [](int instrument) { return kt5241_close(instrument); },
        [&](int instrument) {
            driver.gpibSlots[instrument - 1] = slot;
            *entry = recorded;
            driver.openGpibCount = openCount;
        });
}

void close_serial(benchmark::State &state) {
    const int id = open_instrument(Link::serial);
    if (id < 0) {
        state.SkipWithError("the instrument could not be opened");
        return restore_platform();
    }
    const SerialSlot slot = driver.serialSlots[id - 1];
    measure(
        state, Link::serial, 1, [](int instrument) { return kt5241_close(instrument); },
        [&](int instrument) { driver.serialSlots[instrument - 1] = slot; });
}

// A benchmark named "BM_<link>/<call>".
template <typename Call>
void add(Link link, const char *call, int calls, Call fn) {
    std::string name = link == Link::gpib ? "BM_gpib/" : "BM_serial/";
    name += call;
    benchmark::RegisterBenchmark(name.c_str(), [link, calls, fn](benchmark::State &state) {
        measure(state, link, calls, fn);
    });
}

// The calls that take the same arguments over both links.
void add_source_calls(Link link) {
    add(link, "set_volt_config", 1,
        [](int id) { return kt5241_set_volt_config(id, 4, 100.0, 0); });
    add(link, "get_volt_config", 1, [](int id) {
        int range = 0, sense = 0;
        double limit = 0.0;
        return kt5241_get_volt_config(id, &range, &limit, &sense);
    });
    add(link, "set_curr_config", 1, [](int id) { return kt5241_set_curr_config(id, 2, 10.0); });
    add(link, "get_curr_config", 1, [](int id) {
        int range = 0;
        double limit = 0.0;
        return kt5241_get_curr_config(id, &range, &limit);
    });
    add(link, "set_volt_value", 1, [](int id) { return kt5241_set_volt_value(id, 1.5, 2); });
    add(link, "get_volt_value", 1, [](int id) {
        double value = 0.0;
        return kt5241_get_volt_value(id, &value);
    });
    add(link, "set_curr_value", 1, [](int id) { return kt5241_set_curr_value(id, 2.5, 1); });
    add(link, "get_curr_value", 1, [](int id) {
        double value = 0.0;
        return kt5241_get_curr_value(id, &value);
    });
    add(link, "system_error", 1, [](int id) {
        char text[kt5241_MAX_CMD];
        const int status = kt5241_system_error(id, text);
        benchmark::DoNotOptimize(text);
        return status;
    });
    add(link, "system_keyboard", 1, [](int id) { return kt5241_system_keyboard(id, 1); });
    add(link, "send_scpi", 1, [](int id) { return kt5241_send_scpi(id, "*CLS"); });
    add(link, "receive_scpi", 1, [](int id) {
        char answer[kt5241_MAX_CMD];
        const int status = kt5241_receive_scpi(id, "*IDN?", answer);
        benchmark::DoNotOptimize(answer);
        return status;
    });
}

void register_cpu_benchmarks() {
    // GPIB.  init_gpib initialises the open address again (the slot is
    // found, readdressed and identified); init_close opens a second address
    // from scratch (a new descriptor) and closes it: two calls.
    add(Link::gpib, "init_gpib", 1, [](int) { return init_gpib(kGpibAddress, 0); });
    add(Link::gpib, "init_gpib_reset", 1, [](int) { return init_gpib(kGpibAddress, 1); });
    add(Link::gpib, "local_gpib", 1, [](int id) { return kt5241_local_gpib(id); });
    add_source_calls(Link::gpib);
    benchmark::RegisterBenchmark("BM_gpib/close", close_gpib);
    add(Link::gpib, "init_close", 2, [](int) {
        char idn[kt5241_MAX_CMD];
        int id = 0;
        const int status = kt5241_init_gpib(kOtherGpibAddress, 0, idn, &id);
        return status != 0 ? status : kt5241_close(id);
    });

    // The serial line, block check on.
    add(Link::serial, "init_serial", 1, [](int) { return init_serial(kUserAddress, 0); });
    add(Link::serial, "init_serial_reset", 1, [](int) { return init_serial(kUserAddress, 1); });
    add_source_calls(Link::serial);
    benchmark::RegisterBenchmark("BM_serial/close", close_serial);
    add(Link::serial, "init_close", 2, [](int) {
        char idn[kt5241_MAX_CMD];
        int id = 0;
        const int status =
            kt5241_init_serial(kInstantComPort, kBaudRate, kPortTimeout, kBlockCheck,
                               kGroupAddress, kOtherUserAddress, idn, 0, &id);
        return status != 0 ? status : kt5241_close(id);
    });
}

}  // namespace
}  // namespace kt5241::bench

int main(int argc, char **argv) {
    return kt5241::bench::run_benchmarks(
        argc, argv, "kt5241 driver, CPU per exported call against instant fakes",
        kt5241::bench::register_cpu_benchmarks);
}
