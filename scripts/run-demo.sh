#!/usr/bin/env bash
# Builds the project and runs the tool's demo against the simulator:
#   scripts/run-demo.sh            (build directory: build, or $KT5241_BUILD_DIR)
# Needs CMake and a C++17 compiler; uses Ninja when it is installed.  When
# GoogleTest is missing, the project is built without its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KT5241_BUILD_DIR:-build}
jobs=${KT5241_JOBS:-$(nproc 2>/dev/null || echo 2)}

# As root this installs what is missing; otherwise it names the command that does.
scripts/install-deps.sh demo

configure=(cmake -S . -B "$build")
# The generator of an existing build directory cannot change.
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null 2>&1; then
  configure+=(-G Ninja)
fi
if ! "${configure[@]}"; then
  echo "run-demo.sh: configuring with the tests failed; trying without them" >&2
  "${configure[@]}" -DKT5241_BUILD_TESTS=OFF
fi
cmake --build "$build" --parallel "$jobs"

exec "$build/kt5241" --sim demo
