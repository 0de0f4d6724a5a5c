// Runs the benchmarks of a program and prints, after the usual table, the ratio of each of our
// benchmarks to its anchor (real time per iteration; the median of the repetitions when repeated).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // With repetitions, a benchmark's median stands for it.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !medians_.contains(run.benchmark_name())) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const std::string name = run.run_name.str();
                medians_.insert(name);
                times_[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& Times() const noexcept { return times_; }

private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

// `pairs` names each benchmark of ours with its anchor, as the table names them.
inline int RunWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [ours, anchor] : pairs) {
        const auto a = reporter.Times().find(ours);
        const auto b = reporter.Times().find(anchor);
        if (a != reporter.Times().end() && b != reporter.Times().end() && b->second > 0) {
            std::printf("ratio %s / %s = %.2f\n", ours.c_str(), anchor.c_str(), a->second / b->second);
        }
    }
    return 0;
}

}  // namespace orvbench
