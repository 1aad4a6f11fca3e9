#!/usr/bin/env bash
# Cross-builds the Windows driver with MinGW-w64 from the same sources as
# the Linux library:
#
#   scripts/windows-build.sh [i686|x86_64|all]      (default all)
#
#   i686    build-win32/  32-bit, stdcall: the product
#   x86_64  build-win64/  64-bit
#
# Each build directory then holds
#   kt5241.dll              the driver: the sixteen functions under their plain
#                           names, the version information and the type library
#                           (TYPELIB resource 1); it imports Windows system
#                           DLLs only (libgcc, libstdc++, winpthreads are
#                           linked in)
#   src/libkt5241.dll.a     its import library (32-bit: binds the header's
#                           stdcall names name@N to the plain exports)
#   src/kt5241.lib          the same for Visual C++ (llvm-dlltool)
#   gpib-32.dll             the simulated NI-488.2 library, for tests
#   tests/windows/*.exe     the Windows test programs, run by
#                           ctest --test-dir build-win32  (under Wine)
# and is built warning-free (-Wall -Wextra -Werror).
#
# Environment:
#   KT5241_JOBS          parallel build jobs (all processors)
#   KT5241_BUILD_TYPE    CMake build type (RelWithDebInfo; `cmake --install
#                        build-win32 --strip` installs without debug info)
#   KT5241_SIM_PROGRAM   kt5241-sim of a native build: registers the serial
#                        test under Wine (tests/windows/run_all.sh sets it)
#
# Needs (Debian): cmake ninja-build g++ mingw-w64.  The type library
# generator is built for this machine first, in build-tl/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-all}
jobs=${KT5241_JOBS:-$(nproc)}
type=${KT5241_BUILD_TYPE:-RelWithDebInfo}

case "$which" in
  all) archs="i686 x86_64" ;;
  i686 | x86_64) archs=$which ;;
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: scripts/windows-build.sh [i686|x86_64|all]" >&2
    exit 2
    ;;
esac

missing=()
for tool in cmake ninja c++; do
  command -v "$tool" > /dev/null || missing+=("$tool")
done
for arch in $archs; do
  for tool in g++-posix gcc-posix windres dlltool objdump; do
    command -v "$arch-w64-mingw32-$tool" > /dev/null || missing+=("$arch-w64-mingw32-$tool")
  done
done
if ((${#missing[@]})); then
  echo "windows-build.sh: missing ${missing[*]}" >&2
  echo "  apt-get install -y cmake ninja-build g++ mingw-w64" >&2
  exit 2
fi

# The type library generator runs on this machine.
cmake -S "$root/tools/typelib" -B "$root/build-tl" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$root/build-tl" -j "$jobs"

for arch in $archs; do
  case "$arch" in
    i686) build=$root/build-win32 ;;
    x86_64) build=$root/build-win64 ;;
  esac
  echo "== $arch: $build"
  # A directory configured from another source tree (run_typelib_check.sh
  # used to configure tests/windows alone here) is made again.
  if [[ -f "$build/CMakeCache.txt" ]] &&
    ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt"; then
    rm -rf "$build"
  fi
  options=(
    -DCMAKE_BUILD_TYPE="$type"
    -DKT5241_WARNINGS_AS_ERRORS=ON
    -DKT5241_TLBGEN_EXECUTABLE="$root/build-tl/kt5241_tlbgen"
    # Not part of the Windows build: the benchmarks and the fuzz replays
    # are programs of the build machine.
    -DKT5241_BUILD_BENCHMARKS=OFF
    -DKT5241_FUZZ_REPLAY=OFF
  )
  [[ -n "${KT5241_SIM_PROGRAM:-}" ]] && options+=(-DKT5241_SIM_PROGRAM="$KT5241_SIM_PROGRAM")
  cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/toolchain-mingw-$arch.cmake" \
    "${options[@]}" > /dev/null
  cmake --build "$build" -j "$jobs"
  for dll in kt5241.dll gpib-32.dll; do
    imports=$("$arch-w64-mingw32-objdump" -p "$build/$dll" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
    echo "-- $build/$dll imports: $imports"
  done
done
