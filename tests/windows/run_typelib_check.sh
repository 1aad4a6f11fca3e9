#!/usr/bin/env bash
# Builds the type library generator for this machine (build-tl), then for
# each Windows architecture cross-builds the Windows checks alone, without
# the driver (build-win32-checks, build-win64-checks), and runs them under
# Wine:
#   - typelib_check on the generated kt5241.tlb;
#   - typelib_check and dll_check on a stand-in kt5241.dll built from the
#     real win/kt5241.rc.in (version information, TYPELIB resource) and
#     win/kt5241.def (exports).
#
# Environment:
#   KT5241_WINDOWS_ARCHS  architectures to build, default "i686 x86_64"
#   KT5241_CHECK_DLL      a built kt5241.dll to check as well (its own
#                         architecture only: set KT5241_WINDOWS_ARCHS too)
#   KT5241_JOBS           parallel build jobs, default: all processors
#   WINEPREFIX            Wine prefix to use; default: a temporary one,
#                         made once for all builds and removed at the end
#
# tests/windows/run_all.sh runs these checks too, on the real driver of a
# Windows build of the whole project.
#
# The tests of a build directory can also be run alone with
#   ctest --test-dir build-win32-checks
# which uses $WINEPREFIX when set, else makes a prefix in the build tree
# for the run and removes it afterwards.
#
# Needs (Debian): cmake ninja-build g++ mingw-w64 wine, and for 32-bit
# programs wine32 (dpkg --add-architecture i386 && apt-get update first);
# mingw-w64-tools (widl) for the IDL syntax check.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
archs=${KT5241_WINDOWS_ARCHS:-"i686 x86_64"}
jobs=${KT5241_JOBS:-$(nproc)}

missing=()
for tool in cmake ninja c++ wine wineboot wineserver; do
  command -v "$tool" > /dev/null || missing+=("$tool")
done
for arch in $archs; do
  for tool in "$arch-w64-mingw32-g++-posix" "$arch-w64-mingw32-windres"; do
    command -v "$tool" > /dev/null || missing+=("$tool")
  done
done
if ((${#missing[@]})); then
  echo "run_typelib_check.sh: missing ${missing[*]}" >&2
  echo "  apt-get install -y cmake ninja-build g++ mingw-w64 wine wine32 (wine32 after dpkg --add-architecture i386)" >&2
  exit 2
fi

# The IDL stays valid widl input (widl cannot write its type library, but
# it parses it); checked when widl is there (package mingw-w64-tools).
widl=$(command -v i686-w64-mingw32-widl || true)
if [[ -n "$widl" ]]; then
  scratch=$(mktemp -d)
  "$widl" -h -o "$scratch/kt5241_widl.h" "$root/include/kt5241.idl"
  rm -rf "$scratch"
  echo "-- widl parses include/kt5241.idl"
fi

# The generator, for this machine; both cross builds use it.
cmake -S "$root/tools/typelib" -B "$root/build-tl" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$root/build-tl" -j "$jobs"
tlbgen="$root/build-tl/kt5241_tlbgen"

export WINEDEBUG=-all
if [[ -z "${WINEPREFIX:-}" ]]; then
  temp=$(mktemp -d)
  export WINEPREFIX="$temp/wine"
  # Wait for this prefix's wineserver to end by itself, then remove it.
  trap 'wineserver -w || true; rm -rf "$temp"' EXIT
fi
if [[ ! -d "$WINEPREFIX/drive_c/windows/system32" ]]; then
  echo "-- creating the Wine prefix $WINEPREFIX"
  wineboot -i
fi

status=0
for arch in $archs; do
  case "$arch" in
    i686) build="$root/build-win32-checks" ;;
    x86_64) build="$root/build-win64-checks" ;;
    *) echo "run_typelib_check.sh: unknown architecture $arch" >&2; exit 2 ;;
  esac
  echo "== $arch: $build"
  options=(-DKT5241_TLBGEN_EXECUTABLE="$tlbgen")
  [[ -n "${KT5241_CHECK_DLL:-}" ]] && options+=(-DKT5241_CHECK_DLL="$KT5241_CHECK_DLL")
  cmake -S "$root/tests/windows" -B "$build" -G Ninja \
    --toolchain "$root/cmake/toolchain-mingw-$arch.cmake" "${options[@]}" > /dev/null
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure || status=1
done
exit $status
