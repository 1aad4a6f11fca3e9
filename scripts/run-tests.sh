#!/usr/bin/env bash
# Builds the project and runs every test:
#   native   the whole CTest suite of the Linux build (unit, pseudo-terminal,
#            end-to-end, tool, Python, examples, install, soak, fuzz seeds)
#   sanitize the same suite built with AddressSanitizer and UBSan, then
#            clang-tidy over the sources kept clean (scripts/tidy.sh)
#   fuzz     every libFuzzer target for a bounded time
#   windows  kt5241.dll for 32- and 64-bit Windows, tested under Wine
#   package  scripts/package.sh over the trees of the stages before (build/,
#            build-win32/, build-win64/), then the packages' tests
#            (tests/package): the Debian packages' files and lintian, the
#            Windows zip with Visual C++ programs and the installer under
#            Wine, and, as root only, the Debian packages installed with apt
#            into a clean Debian root of the test's own and purged again
#
#   scripts/run-tests.sh                 every stage
#   KT5241_STAGES="native fuzz" scripts/run-tests.sh
#   KT5241_FUZZ_SECONDS (60)  KT5241_BUILD_DIR (build)  KT5241_JOBS (cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KT5241_BUILD_DIR:-build}
jobs=${KT5241_JOBS:-$(nproc)}
stages=${KT5241_STAGES:-"native sanitize fuzz windows package"}
export KT5241_JOBS=$jobs

# As root this installs what is missing; otherwise it names the command that does.
scripts/install-deps.sh tests

stage() {
  echo
  echo "=== $1 ($(date +%T))"
}

for name in $stages; do
  case "$name" in
    native)
      stage "native build and tests"
      cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT5241_WARNINGS_AS_ERRORS=ON
      cmake --build "$build" -j "$jobs"
      ctest --test-dir "$build" --output-on-failure -j "$jobs"
      ;;
    sanitize)
      stage "AddressSanitizer and UndefinedBehaviorSanitizer"
      scripts/sanitize.sh clang
      stage "clang-tidy"
      KT5241_TIDY_BUILD_DIR=${KT5241_SANITIZE_BUILD_DIR:-build-asan} scripts/tidy.sh
      ;;
    fuzz)
      stage "fuzzing"
      scripts/fuzz.sh "${KT5241_FUZZ_SECONDS:-60}"
      ;;
    windows)
      stage "Windows library under Wine"
      tests/windows/run_all.sh "$build"
      ;;
    package)
      stage "packages"
      started=$SECONDS
      KT5241_BUILD_DIR=$build scripts/package.sh
      cmake -S tests/package -B build-package -DKT5241_DIST_DIR="$PWD/dist" \
        -DKT5241_NATIVE_BUILD_DIR="$(cd "$build" && pwd)" \
        -DKT5241_WIN32_BUILD_DIR="$PWD/build-win32" -DKT5241_WIN64_BUILD_DIR="$PWD/build-win64" > /dev/null
      if [[ $(id -u) -ne 0 ]]; then
        echo "package: the Debian install test needs root (debootstrap, chroot): skipped"
      fi
      ctest --test-dir build-package --output-on-failure -j "$jobs"
      echo "package stage: $((SECONDS - started)) s"
      ;;
    *)
      echo "run-tests.sh: unknown stage $name" >&2
      exit 2
      ;;
  esac
done
echo
echo "=== all stages passed: $stages"
