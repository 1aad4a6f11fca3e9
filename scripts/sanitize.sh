#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer
# in a build directory of its own and runs the whole test suite in it.
#
#   scripts/sanitize.sh [clang|gcc]     (default clang)
#   KT5241_SANITIZE_BUILD_DIR  build directory (build-asan)
#   KT5241_JOBS                parallel jobs (all cores)
#   KT5241_SANITIZE_EXCLUDE    CTest regular expression of tests left out
#
# Any sanitizer report fails its test, and so the run.  The build also
# writes compile_commands.json, which scripts/tidy.sh reads.
#
# Programs that count allocations (tests/support/allocation_counter.cpp)
# replace malloc, calloc and realloc and hand the calls on to glibc's
# __libc_malloc, __libc_calloc and __libc_realloc.  Next to the sanitizer's
# allocator that cannot work as it stands: the replacement runs before the
# sanitizer has set itself up, and the sanitizer would free glibc's memory.
#   clang: the replacements (and std::atomic) are compiled without address
#          instrumentation (an ignore list), and the three glibc names are
#          defined to the sanitizer's own entry points, so the counting stays
#          and the memory comes from the sanitizer.
#   gcc:   has no ignore list; the counter then replaces nothing, and the
#          tests of allocations are skipped.
#
# Programs that are not built here (the Python interpreter) load the
# instrumented driver only with the sanitizer's runtime preloaded: the
# Python tests and the Python example run in a second pass, with clang's
# shared runtime in LD_PRELOAD and leak checking off (the interpreter keeps
# memory until it exits).  Under gcc they are left out.
#
# Tests always left out:
#   install\.    builds a program without the sanitizer against the installed,
#                instrumented library; the sanitizer runtime must come first in
#                a process, so that program cannot start.
#   tool\.installed_
#                runs the installed tool with LD_LIBRARY_PATH unset, as a user
#                would: clang's shared sanitizer runtime is not found then.
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=${1:-clang}
build=${KT5241_SANITIZE_BUILD_DIR:-build-asan}
jobs=${KT5241_JOBS:-$(nproc)}
exclude=${KT5241_SANITIZE_EXCLUDE:-'^install\.|^tool\.installed_'}

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
link="-fsanitize=address,undefined"
mkdir -p "$build"
case "$compiler" in
  clang)
    cc=clang cxx=clang++
    cat > "$build/sanitize-ignore.txt" <<'LIST'
# Allocator replacements run before the sanitizer is set up: they, and the
# std::atomic members they call, must not touch its shadow memory.
[address]
fun:malloc
fun:calloc
fun:realloc
src:*allocation*
src:*/bits/atomic_base.h
src:*/c[+][+]/*/atomic
LIST
    flags="$flags -fsanitize-ignorelist=$PWD/$build/sanitize-ignore.txt"
    for call in malloc calloc realloc; do
      flags="$flags -D__libc_$call=__interceptor_$call"
    done
    # The driver's shared library is linked with --no-undefined: with the
    # sanitizer runtime as a shared library it resolves against it, and every
    # program and module of the build then shares that one runtime.
    flags="$flags -shared-libsan"
    link="$link -shared-libsan"
    runtime=$(dirname "$(clang -print-file-name=libclang_rt.asan-x86_64.so)")
    export LD_LIBRARY_PATH=$runtime${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    ;;
  gcc)
    cc=gcc cxx=g++
    ;;
  *) echo "usage: $0 [clang|gcc]" >&2; exit 2 ;;
esac

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
  -DCMAKE_MODULE_LINKER_FLAGS="$link" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DKT5241_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
python_tests='^(python\.|examples\.python\.)'
ctest --test-dir "$build" --output-on-failure -j "$jobs" -E "$exclude|$python_tests"
if [ "$compiler" = clang ]; then
  LD_PRELOAD=$(clang -print-file-name=libclang_rt.asan-x86_64.so) \
  ASAN_OPTIONS=${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0} \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "$python_tests" -E "$exclude"
fi
