#!/usr/bin/env bash
# Everything Windows, for CI: cross-builds kt5241.dll for 32- and 64-bit
# Windows and runs its tests under Wine, headless, in a Wine prefix of its
# own that it removes afterwards.
#
#   tests/windows/run_all.sh [NATIVE_BUILD_DIR]
#
#   1. the serial simulator kt5241-sim for this machine: taken from
#      NATIVE_BUILD_DIR when given, else built in build-win-sim/;
#   2. scripts/windows-build.sh: build-win32/ and build-win64/ (the driver,
#      the simulated gpib-32.dll, the Windows test programs);
#   3. a temporary Wine prefix (WINEDEBUG=-all, no display needed) and one
#      wineserver for all tests (its output, a dump of its objects when a
#      serial line it holds hangs up, is dropped);
#   4. ctest in both build directories: the type library and the version
#      and TYPELIB resources of the stand-in and of the real kt5241.dll, its
#      exports loaded with LoadLibrary, its argument tests, the GPIB path
#      against the simulated gpib-32.dll and the serial path on COM1 mapped
#      to kt5241-sim's pseudo-terminal (tests/windows/wine_serial_test.sh);
#   5. the IDL stays valid widl input, when widl is installed.
# Exit status 0 only when every step passed; the wineserver is stopped and
# the prefix removed in any case.
#
# Environment:
#   KT5241_WINDOWS_ARCHS  architectures, default "i686 x86_64"
#   KT5241_JOBS           parallel build jobs and tests (all processors)
#
# Needs (Debian, as root):
#   dpkg --add-architecture i386 && apt-get update
#   apt-get install -y --no-install-recommends cmake ninja-build g++ \
#     mingw-w64 mingw-w64-tools wine wine32:i386 wine64
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
archs=${KT5241_WINDOWS_ARCHS:-"i686 x86_64"}
jobs=${KT5241_JOBS:-$(nproc)}
start=$SECONDS

missing=()
for tool in cmake ninja c++ wine wineboot wineserver; do
  command -v "$tool" > /dev/null || missing+=("$tool")
done
for arch in $archs; do
  command -v "$arch-w64-mingw32-g++-posix" > /dev/null || missing+=("$arch-w64-mingw32-g++-posix")
done
if ((${#missing[@]})); then
  echo "run_all.sh: missing ${missing[*]}" >&2
  echo "  dpkg --add-architecture i386 && apt-get update" >&2
  echo "  apt-get install -y --no-install-recommends cmake ninja-build g++ mingw-w64 mingw-w64-tools wine wine32:i386 wine64" >&2
  exit 2
fi

# 1. The simulator of this machine.
if [[ $# -ge 1 ]]; then
  [[ -x "$1/kt5241-sim" ]] || { echo "run_all.sh: no kt5241-sim in $1" >&2; exit 2; }
  sim=$(cd "$1" && pwd)/kt5241-sim
else
  echo "== kt5241-sim for this machine: build-win-sim"
  cmake -S "$root" -B "$root/build-win-sim" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKT5241_BUILD_TESTS=OFF -DKT5241_BUILD_BENCHMARKS=OFF > /dev/null
  cmake --build "$root/build-win-sim" --target kt5241-sim -j "$jobs"
  sim=$root/build-win-sim/kt5241-sim
fi

# 2. The Windows builds.
case "$archs" in
  "i686 x86_64" | "x86_64 i686") which=all ;;
  *) which=$archs ;;
esac
KT5241_SIM_PROGRAM=$sim KT5241_JOBS=$jobs "$root/scripts/windows-build.sh" $which

# 3. A Wine prefix of our own, and one wineserver that stays up for all
#    tests (each program would otherwise wait for a new one).
temp=$(mktemp -d)
export WINEPREFIX=$temp/wine
export WINEDEBUG=-all
# No Mono or Gecko installation prompts in a headless prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2> /dev/null || true
  wineserver -w 2> /dev/null || true
  rm -rf "$temp"
}
trap cleanup EXIT
echo "== Wine prefix $WINEPREFIX"
wineboot -i
wineserver -w
wineserver -p > /dev/null 2>&1
# In a session that has just started, programs started side by side can
# hang when they exit: one program runs alone first.
wine cmd /c exit 0

# 4. The tests.
status=0
for arch in $archs; do
  case "$arch" in
    i686) build=$root/build-win32 ;;
    x86_64) build=$root/build-win64 ;;
    *) echo "run_all.sh: unknown architecture $arch" >&2; exit 2 ;;
  esac
  echo "== $arch: ctest --test-dir $build"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=1
done

# 5. The IDL stays valid widl input (mingw-w64-tools).
if widl=$(command -v i686-w64-mingw32-widl); then
  "$widl" -h -o "$temp/kt5241_widl.h" "$root/include/kt5241.idl"
  echo "-- widl parses include/kt5241.idl"
fi

echo "== run_all.sh: $((SECONDS - start)) s, $([[ $status -eq 0 ]] && echo passed || echo FAILED)"
exit $status
