// Counts the heap allocations a thread makes while it asks for them to be
// counted.  The program's C allocator is replaced (malloc, calloc, realloc
// and the aligned forms; operator new goes through malloc).  A program that
// links this file must not link another allocator replacement.
//
// A sanitizer brings an allocator of its own: then nothing is counted,
// unless the build hands the calls on to it (scripts/sanitize.sh defines
// __libc_malloc and its kin to the sanitizer's entry points).
#pragma once

namespace kt5241::testing {

// False when this build cannot count (a sanitizer build).
bool allocations_counted();

// Allocations of the calling thread from start to stop.
class AllocationCount {
public:
    void start();
    long stop();  // the count since start
};

}  // namespace kt5241::testing
