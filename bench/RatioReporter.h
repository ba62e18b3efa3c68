// Benchmarks that run a component beside its lower bound print the ratio of the two:
// register pairs with `compare("ours", "floor")`, then call `runWithRatios(argc, argv)`.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace varn::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate) {
                // Repeated benchmarks: "<name>_median" and the other aggregates.
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> times_;
};

inline std::vector<std::pair<std::string, std::string>>& comparisons() {
    static std::vector<std::pair<std::string, std::string>> pairs;
    return pairs;
}

// Prints "<ours> / <floor> = ratio" after the run.
inline void compare(std::string ours, std::string floor) {
    comparisons().emplace_back(std::move(ours), std::move(floor));
}

struct Share {
    std::string label;
    std::string with;
    std::string without;
};

inline std::vector<Share>& shares() {
    static std::vector<Share> list;
    return list;
}

// Prints "share <label> = (with - without) / with" after the run: the part of the time of
// `with` that doing without `label` saves.
inline void shareOf(std::string label, std::string with, std::string without) {
    shares().push_back({std::move(label), std::move(with), std::move(without)});
}

inline int runWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [ours, floor] : comparisons()) {
        const double a = reporter.time(ours), b = reporter.time(floor);
        if (a > 0 && b > 0)
            std::printf("ratio %-40s / %-40s = %.2f\n", ours.c_str(), floor.c_str(), a / b);
    }
    for (const auto& share : shares()) {
        const double with = reporter.time(share.with), without = reporter.time(share.without);
        if (with > 0 && without > 0)
            std::printf("share %s in %s = %.2f\n", share.label.c_str(), share.with.c_str(),
                        (with - without) / with);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace varn::bench
