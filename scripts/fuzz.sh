#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting
# from its committed seed corpus.
#
#   scripts/fuzz.sh [seconds per target] [target...]   (default 60, all)
#   KT5241_FUZZ_BUILD_DIR  build directory (build-fuzz)
#   KT5241_FUZZ_JOBS       targets run at the same time (default: the cores,
#                          at most the number of targets)
#
# Exits non-zero when any target crashes, hangs (an input that takes more
# than 10 s), runs out of memory, or reports a sanitizer finding or a
# broken invariant.  Inputs found go to <build>/corpus/<target>/ (the
# committed seeds stay as they are); a failing input is saved as
# <build>/artifacts/<target>/crash-... (or timeout-, oom-, leak-) and its
# log is shown.  To reproduce: <build>/fuzz/kt5241_fuzz_<target> <input>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${KT5241_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${KT5241_JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKT5241_FUZZ=ON -DKT5241_BUILD_TESTS=OFF -DKT5241_BUILD_BENCHMARKS=OFF \
  -DKT5241_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target kt5241_fuzz

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for program in "$build"/fuzz/kt5241_fuzz_*; do
    [ -x "$program" ] && targets+=("${program##*/kt5241_fuzz_}")
  done
fi
parallel=${KT5241_FUZZ_JOBS:-$(nproc)}
[ "$parallel" -gt "${#targets[@]}" ] && parallel=${#targets[@]}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local name=$1
  local corpus=$build/corpus/$name artifacts=$build/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  "$build/fuzz/kt5241_fuzz_$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=512 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "fuzz/corpus/$name" >"$build/fuzz-$name.log" 2>&1
}

echo "fuzzing ${targets[*]} for ${seconds} s each, ${parallel} at a time"
declare -A pids=()
failed=()
start=$SECONDS
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$name" &
  pids[$name]=$!
done
for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-$name.log" | grep -o '[0-9]*$' || true)
    echo "ok      $name (${runs:-?} runs)"
  else
    failed+=("$name")
    echo "FAILED  $name: see $build/fuzz-$name.log and $build/artifacts/$name/"
    tail -n 40 "$build/fuzz-$name.log" | sed 's/^/    /'
  fi
done
echo "done in $((SECONDS - start)) s"
[ ${#failed[@]} -eq 0 ]
