// Replaces the C allocator of the test program to count the allocations
// that a thread makes while it asks for them to be counted.
#include <atomic>
#include <cstddef>

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace kt5241::testing {

thread_local bool countAllocations = false;
std::atomic<int> allocationCount{0};

namespace {
void count() {
    if (countAllocations) allocationCount.fetch_add(1);
}
}  // namespace

}  // namespace kt5241::testing

extern "C" void *malloc(size_t size) {
    kt5241::testing::count();
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t n, size_t size) {
    kt5241::testing::count();
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t size) {
    kt5241::testing::count();
    return __libc_realloc(p, size);
}
