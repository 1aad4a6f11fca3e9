// No heap memory on the path of a call: every allocation of the calling
// thread is counted while the driver runs against platform layers that
// allocate nothing themselves.
#include <gtest/gtest.h>

#include <cstring>

#include "allocation_counter.h"
#include "core/driver_state.h"
#include "kt5241.h"

namespace kt5241 {
namespace {

// A bus whose one device answers every read with a number.
constexpr int kCmpl = 0x100;
GpibLibrary quiet_gpib() {
    GpibLibrary lib{};
    lib.ibdev = [](int, int, int, int, int, int) { return 1; };
    lib.ibpad = [](int, int) { return kCmpl; };
    lib.ibclr = [](int) { return kCmpl; };
    lib.ibwrt = [](int, const void *, size_t) { return kCmpl; };
    lib.ibrd = [](int, void *buffer, size_t count) {
        std::memcpy(buffer, "8\n", count < 2 ? count : 2);
        return kCmpl;
    };
    lib.ibeos = [](int, int) { return kCmpl; };
    lib.ibloc = [](int) { return kCmpl; };
    lib.ibonl = [](int, int) { return kCmpl; };
    lib.ibstop = [](int) { return kCmpl; };
    lib.ibwait = [](int, int) { return kCmpl; };
    return lib;
}

template <typename Calls>
long allocations_during(Calls calls) {
    testing::AllocationCount allocations;
    allocations.start();
    calls();
    return allocations.stop();
}

TEST(Allocations, NoneOnThePathOfAGpibCall) {
    if (!testing::allocations_counted()) GTEST_SKIP() << "this build cannot count allocations";
    static const GpibLibrary lib = quiet_gpib();
    reset_driver_state();
    driver.platform.gpib = &lib;
    driver.platform.delay = [](double) {};
    char text[kt5241_MAX_CMD];
    int id = 0;
    const long counted = allocations_during([&] {
        for (int reset = 0; reset < 2; ++reset) {
            kt5241_init_gpib(5, reset, text, &id);
            kt5241_send_scpi(id, "*RST");
            kt5241_receive_scpi(id, "*IDN?", text);
            kt5241_local_gpib(id);
            kt5241_close(id);
            kt5241_close(id);
            kt5241_init_gpib(31, 0, text, &id);
        }
    });
    EXPECT_EQ(counted, 0);
    reset_driver_state();
    driver.platform = Platform{};
}

}  // namespace
}  // namespace kt5241
