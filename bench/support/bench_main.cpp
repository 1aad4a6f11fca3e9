/*
 * Runs the registered benchmarks and condenses their results into a table of calls by links.
 * Counters that report_per_call leaves in a benchmark's state are read back under the same names
 * by ReportRuns, which turns the CPU time of a run into a figure per call and stores it under the
 * link and call cut from the benchmark's name. Finalize prints the stored entries after the
 * library has reported its runs. An error met on the way sets a flag, which run_benchmarks turns
 * into the exit code.
 */
#include "support/bench_main.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "allocation_counter.h"

namespace kt5241::bench {

void report_per_call(benchmark::State &state, int callsPerIteration, long allocations) {
    state.counters["calls/iter"] = callsPerIteration;
    // Without iterations or calls there is nothing to divide by, so the counter stays unset and
    // the table later shows n/a. For example, 3000 allocations in 1000 iterations of 3 calls give
    // 1 per call.
    if (testing::allocations_counted() && state.iterations() > 0 && callsPerIteration > 0) {
        state.counters["allocs/call"] =
            static_cast<double>(allocations) /
            (static_cast<double>(state.iterations()) * callsPerIteration);
    }
}

namespace {

// The driver's goal for a call against instant fakes.
constexpr double kGoalNanoseconds = 2000.0;

// One cell of the table. A non-empty error takes precedence over the two figures when the cell is
// printed.
struct Entry {
    double nanosecondsPerCall = 0.0;
    double allocationsPerCall = -1.0;  // negative: not counted
    std::string error;
};

// The fallback lets the caller tell a counter that was never set from one that is zero.
double counter(const benchmark::BenchmarkReporter::Run &run, const char *name, double otherwise) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? otherwise : found->second.value;
}

// The console output, then the summary table.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter(const char *title, OutputOptions options)
        : benchmark::ConsoleReporter(options), title_(title) {}

    bool failed() const { return failed_; }

    void ReportRuns(const std::vector<Run> &runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // With repetitions the median stands for the run.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // Repetitions of a benchmark share one entry and overwrite each other; the library
            // reports aggregates after them, so the median is what stays. An error is not cleared
            // by a later good run.
            Entry &entry = entry_of(run.run_name.function_name);
            if (run.error_occurred) {
                failed_ = true;
                entry.error = run.error_message;
                continue;
            }
            const double calls = counter(run, "calls/iter", 1.0);
            // The adjusted time is per iteration in the run's own unit, and the multiplier is that
            // unit's count per second. A run of 6 us gives 6 * 1e9 / 1e6 = 6000 ns, which at 3
            // calls per iteration is 2000 ns per call.
            const double perIteration = run.GetAdjustedCPUTime() * 1e9 /
                                        benchmark::GetTimeUnitMultiplier(run.time_unit);
            entry.nanosecondsPerCall = perIteration / (calls > 0 ? calls : 1.0);
            entry.allocationsPerCall = counter(run, "allocs/call", -1.0);
        }
    }

    void Finalize() override {
        benchmark::ConsoleReporter::Finalize();
        std::ostream &out = GetOutputStream();
        char line[256];
        out << "\n" << title_ << "\n";
        std::snprintf(line, sizeof line, "%-22s", "call");
        out << line;
        for (const std::string &link : links_) {
            std::snprintf(line, sizeof line, " | %12s %11s", (link + " CPU").c_str(), "allocs");
            out << line;
        }
        // A link's columns take 27 characters: 3 for the bar, 12 and 11 for the fields and 1
        // between them. The cell formats below add up to the same width, so a change to one has to
        // be made in all.
        out << "\n" << std::string(22 + links_.size() * 27, '-') << "\n";
        int aboveGoal = 0, allocating = 0, failures = 0;
        for (const std::string &call : calls_) {
            std::snprintf(line, sizeof line, "%-22s", call.c_str());
            out << line;
            for (const std::string &link : links_) {
                // Looked up with find, so that a call not measured on this link stays absent and
                // shows dashes instead of a zero time.
                const auto found = entries_.find({link, call});
                if (found == entries_.end()) {
                    std::snprintf(line, sizeof line, " | %12s %11s", "-", "-");
                } else if (!found->second.error.empty()) {
                    ++failures;
                    std::snprintf(line, sizeof line, " | %24s", "FAILED");
                } else {
                    const Entry &e = found->second;
                    // The goal is to stay under the limit, so exactly 2000 ns already counts as
                    // above it. Uncounted allocations are negative and therefore don't count as
                    // allocating.
                    if (e.nanosecondsPerCall >= kGoalNanoseconds) ++aboveGoal;
                    if (e.allocationsPerCall > 0.0) ++allocating;
                    char allocs[32];
                    if (e.allocationsPerCall < 0.0) {
                        std::snprintf(allocs, sizeof allocs, "n/a");
                    } else {
                        std::snprintf(allocs, sizeof allocs, "%.3g", e.allocationsPerCall);
                    }
                    std::snprintf(line, sizeof line, " | %9.0f ns %11s", e.nanosecondsPerCall,
                                  allocs);
                }
                out << line;
            }
            out << "\n";
        }
        out << "\nCPU time and heap allocations per call; goal: under "
            << kGoalNanoseconds / 1000.0 << " us and 0 allocations.  " << aboveGoal
            << " above the time goal, " << allocating << " allocating, " << failures
            << " failed.\n";
        if (!testing::allocations_counted()) out << "(allocations are not counted in this build)\n";
        // Messages follow the map's order, by link and then call, while the table keeps the order
        // of first appearance.
        for (const auto &[key, entry] : entries_) {
            if (!entry.error.empty()) {
                out << "FAILED " << key.first << "/" << key.second << ": " << entry.error << "\n";
            }
        }
        out.flush();
    }

private:
    // Splits at the first slash and drops the prefix from the link: "BM_Bus/read" becomes link
    // "Bus" and call "read". A name without a slash is all link, with an empty call. The returned
    // reference stays valid when more entries are added, since map nodes don't move.
    Entry &entry_of(const std::string &name) {
        const size_t slash = name.find('/');
        std::string link = slash == std::string::npos ? name : name.substr(0, slash);
        std::string call = slash == std::string::npos ? std::string() : name.substr(slash + 1);
        if (link.rfind("BM_", 0) == 0) link.erase(0, 3);
        add_once(links_, link);
        add_once(calls_, call);
        return entries_[{link, call}];
    }
    static void add_once(std::vector<std::string> &list, const std::string &item) {
        for (const std::string &known : list) {
            if (known == item) return;
        }
        list.push_back(item);
    }

    std::string title_;
    bool failed_ = false;
    std::vector<std::string> links_;
    std::vector<std::string> calls_;
    std::map<std::pair<std::string, std::string>, Entry> entries_;
};

}  // namespace

int run_benchmarks(int argc, char **argv, const char *title, void (*register_benchmarks)()) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is a mistake and
    // ends the program before anything is registered.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_benchmarks();
    // Colour codes are for a terminal alone; output sent to a file or pipe stays plain text.
    const auto options = isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                               : benchmark::ConsoleReporter::OO_Tabular;
    SummaryReporter reporter(title, options);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed() ? 1 : 0;
}

}  // namespace kt5241::bench
