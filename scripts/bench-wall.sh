#!/usr/bin/env bash
# Builds Release in its own directory and runs the wall-time benchmark of
# the driver's shared library against the instrument simulator: over GPIB
# through the simulated NI-488.2 library, over RS-232 at 9600 and 19200 baud
# (every byte paced at 10 bit times, block check on).  For each call its
# median wall time beside the least time the line and the driver's pauses
# allow, and their ratio; its CPU time; and on the serial links the same
# for a plain C client and a pyserial client doing the same exchanges.
#
#   scripts/bench-wall.sh [--repetitions=N] [--warmup=N]
#                         [--links=gpib,serial9600,serial19200] [--markdown=FILE]
#                         [--python=INTERPRETER|--python=] [--plain-client=on|off]
#                         [--phases=N] [--simulator=busy|sleeping]
#   KT5241_BENCH_WALL_BUILD_DIR  build directory (build-wall)
#
# Measures only: the exit code is non-zero when a call fails, never because
# of a time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KT5241_BENCH_WALL_BUILD_DIR:-build-wall}
jobs=${KT5241_JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT5241_WARNINGS_AS_ERRORS=ON \
  -DKT5241_BUILD_BENCHMARKS=ON >/dev/null
if ! cmake --build "$build" --target help | grep kt5241_bench_wall >/dev/null; then
  echo "the wall-time benchmark is not configured (Google Benchmark missing? apt-get install libbenchmark-dev)" >&2
  exit 1
fi
cmake --build "$build" -j "$jobs" --target kt5241_bench_wall
"$build/bench/sim/kt5241_bench_wall" "$@"
