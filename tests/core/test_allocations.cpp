// No heap memory on the path of a call: every allocation of the process is
// counted while the driver runs against platform layers that allocate
// nothing themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/driver_state.h"
#include "kt5241.h"

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
void count() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}
}  // namespace

extern "C" void *malloc(size_t size) {
    count();
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t size) {
    count();
    return __libc_realloc(p, size);
}

namespace kt5241 {
namespace {

// A bus whose one device answers every read with a number.
constexpr int kCmpl = 0x100;
GpibLibrary quiet_gpib() {
    GpibLibrary lib{};
    lib.ibdev = [](int, int, int, int, int, int) { return 1; };
    lib.ibpad = [](int, int) { return kCmpl; };
    lib.ibclr = [](int) { return kCmpl; };
    lib.ibwrt = [](int, const void *, long) { return kCmpl; };
    lib.ibrd = [](int, void *buffer, long count) {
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
int allocations_during(Calls calls) {
    allocations = 0;
    counting = true;
    calls();
    counting = false;
    return allocations;
}

TEST(Allocations, NoneOnThePathOfAGpibCall) {
    static const GpibLibrary lib = quiet_gpib();
    reset_driver_state();
    driver.platform.gpib = &lib;
    driver.platform.delay = [](double) {};
    char text[kt5241_MAX_CMD];
    int id = 0;
    const int counted = allocations_during([&] {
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
