// The common main of the benchmark programs: Google Benchmark's console
// output, followed by a summary table with one row per call and one pair of
// columns per link (the part of a benchmark's name before the '/'):
// CPU time per call and heap allocations per call.
//
// A benchmark reports through counters set with report_per_call(); one that
// fails (SkipWithError) makes the program exit with 1, so a smoke run
// checks that every call still takes its successful path.
#pragma once

#include <benchmark/benchmark.h>

namespace kt5241::bench {

// Sets the counters of one benchmark: "calls/iter" (calls per iteration)
// and, where the build counts allocations, "allocs/call".
void report_per_call(benchmark::State &state, int callsPerIteration, long allocations);

// Registers nothing itself: `register_benchmarks` is called after the flags
// are parsed.  Returns the program's exit code.
int run_benchmarks(int argc, char **argv, const char *title, void (*register_benchmarks)());

}  // namespace kt5241::bench
