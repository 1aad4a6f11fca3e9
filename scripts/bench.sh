#!/usr/bin/env bash
# Builds the benchmarks in Release and runs the CPU benchmark of every
# exported call; its summary table (CPU time and heap allocations per call,
# over GPIB and over the serial line) comes last.
#
#   scripts/bench.sh [benchmark flags...]
#   e.g. scripts/bench.sh --benchmark_filter=serial --benchmark_repetitions=5
#        scripts/bench.sh --benchmark_out=cpu.json --benchmark_out_format=json
#   KT5241_BENCH_BUILD_DIR  build directory (build-bench)
#
# Needs Google Benchmark (Debian: libbenchmark-dev).  Measures only: the
# exit code is non-zero when a call fails, never because of a time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KT5241_BENCH_BUILD_DIR:-build-bench}
jobs=${KT5241_JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT5241_WARNINGS_AS_ERRORS=ON \
  -DKT5241_BUILD_BENCHMARKS=ON >/dev/null
if ! cmake --build "$build" --target help | grep kt5241_bench_cpu >/dev/null; then
  echo "Google Benchmark was not found: apt-get install libbenchmark-dev" >&2
  exit 1
fi
cmake --build "$build" -j "$jobs" --target kt5241_bench_cpu
if [ $# -eq 0 ]; then
  set -- --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi
"$build/bench/kt5241_bench_cpu" "$@"
