/*
 * Replaces the C allocation functions with versions that add to a counter and hand the request on
 * to the C library's own entry points. AllocationCount switches the counter on and off for the
 * calling thread. Counter and switch belong to the thread, not to the object, so a second start on
 * the same thread begins again at zero.
 */
#include "allocation_counter.h"

#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KT5241_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KT5241_SANITIZER 1
#endif
#endif
// Under a sanitizer, count only when the build passes the calls on to its
// allocator.
#if defined(KT5241_SANITIZER) && !defined(__libc_malloc)
#define KT5241_NOT_COUNTED 1
#endif

namespace kt5241::testing {
namespace {
// Constant initialisers matter here: malloc may run before any dynamic initialisation.
thread_local bool counting = false;
thread_local long counted = 0;
}  // namespace

#if defined(KT5241_NOT_COUNTED)
bool allocations_counted() { return false; }
#else
bool allocations_counted() { return true; }
#endif

void AllocationCount::start() {
    counted = 0;
    counting = true;
}

long AllocationCount::stop() {
    counting = false;
    return counted;
}

namespace {
// Without the replacements below nothing calls this, hence maybe_unused.
[[maybe_unused]] inline void count() {
    if (counting) ++counted;
}
}  // namespace

}  // namespace kt5241::testing

#if !defined(KT5241_NOT_COUNTED)
extern "C" {
// Forwarding to these names, not to malloc itself, keeps the replacements from calling themselves.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

void *malloc(size_t size) {
    kt5241::testing::count();
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size) {
    kt5241::testing::count();
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size) {
    // Counts as one allocation, even when the block shrinks or stays in place.
    kt5241::testing::count();
    return __libc_realloc(p, size);
}
#if !defined(KT5241_SANITIZER)
// The sanitizer's allocator has no entry point of this name to hand these to.
void *__libc_memalign(size_t, size_t);

void *memalign(size_t alignment, size_t size) {
    kt5241::testing::count();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size) {
    kt5241::testing::count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size) {
    kt5241::testing::count();
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 24 & 23 is 16 and is
    // refused. The refused call has already been counted.
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
#endif
}  // extern "C"
#endif
