// Benchmarks that run a component beside its lower bound print the ratio of the two:
// register pairs with `compare("ours", "floor")`, then call `runWithRatios(argc, argv)`.
//
// With repetitions (--benchmark_repetitions, or Repetitions() on the benchmark) every
// repetition of one benchmark is paired with the repetition of the same number of the other,
// and the line gives the median of those paired ratios with their minimum and maximum; run with
// --benchmark_enable_random_interleaving so that the repetitions of a pair run close in time. A
// name may also name an aggregate ("..._median"); the ratio of two aggregates is printed as it is.
// The aggregates-only flags keep their effect on what is shown, but the reporter still sees every
// repetition.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(bool aggregatesOnly) : aggregatesOnly_(aggregatesOnly) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                auto& times = repetitions_[run.benchmark_name()];
                const auto index = run.repetition_index < 0
                                       ? times.size()
                                       : static_cast<std::size_t>(run.repetition_index);
                if (times.size() <= index) times.resize(index + 1, 0);
                times[index] = run.GetAdjustedRealTime();
                if (aggregatesOnly_ && run.repetitions > 1) continue;
            } else if (run.run_type == Run::RT_Aggregate) {
                // Repeated benchmarks: "<name>_median" and the other aggregates.
                aggregates_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
            shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // The paired ratios of `ours` over `floor`, one per repetition that both have.
    std::vector<double> ratios(const std::string& ours, const std::string& floor) const {
        std::vector<double> out;
        const auto a = repetitions_.find(ours);
        const auto b = repetitions_.find(floor);
        if (a != repetitions_.end() && b != repetitions_.end()) {
            for (std::size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i) {
                if (a->second[i] > 0 && b->second[i] > 0)
                    out.push_back(a->second[i] / b->second[i]);
            }
            return out;
        }
        const auto x = aggregates_.find(ours);
        const auto y = aggregates_.find(floor);
        if (x != aggregates_.end() && y != aggregates_.end() && x->second > 0 && y->second > 0)
            out.push_back(x->second / y->second);
        return out;
    }

    // The times of every repetition of a run, in their order (in the run's time unit).
    std::vector<double> repetitions(const std::string& name) const {
        const auto found = repetitions_.find(name);
        if (found == repetitions_.end()) return {};
        std::vector<double> out;
        for (const double time : found->second) {
            if (time > 0) out.push_back(time);
        }
        return out;
    }

    // The time of one run (the median of its repetitions) or of one aggregate; 0 when unknown.
    double time(const std::string& name) const {
        if (const auto found = repetitions_.find(name); found != repetitions_.end()) {
            std::vector<double> times = found->second;
            return times.empty() ? 0 : median(times);
        }
        const auto found = aggregates_.find(name);
        return found == aggregates_.end() ? 0 : found->second;
    }

    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

private:
    bool aggregatesOnly_;
    std::map<std::string, std::vector<double>> repetitions_;
    std::map<std::string, double> aggregates_;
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
    // The aggregates-only flags would hide the repetitions from the reporter too: it takes
    // them over and hides the repetitions itself.
    bool aggregatesOnly = false;
    std::vector<char*> args;
    const auto aggregatesFlag = [&aggregatesOnly](std::string_view arg) {
        for (const std::string_view flag :
             {"--benchmark_report_aggregates_only", "--benchmark_display_aggregates_only"}) {
            if (arg.substr(0, flag.size()) != flag) continue;
            const std::string_view value = arg.substr(flag.size());
            aggregatesOnly = value.empty() || value == "=true" || value == "=1";
            return true;
        }
        return false;
    };
    for (int i = 0; i < argc; ++i) {
        if (!aggregatesFlag(argv[i])) args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter(aggregatesOnly);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // With repetitions, each compared time's spread: "time <name> = median (min, max)".
    std::vector<std::string> timed;
    for (const auto& [ours, floor] : comparisons()) {
        for (const std::string& name : {ours, floor}) {
            if (std::find(timed.begin(), timed.end(), name) != timed.end()) continue;
            timed.push_back(name);
            const std::vector<double> times = reporter.repetitions(name);
            if (times.size() < 2) continue;
            std::printf("time  %-40s = %.4g (min %.4g, max %.4g, %zu repetitions)\n", name.c_str(),
                        RatioReporter::median(times), *std::min_element(times.begin(), times.end()),
                        *std::max_element(times.begin(), times.end()), times.size());
        }
    }
    for (const auto& [ours, floor] : comparisons()) {
        const std::vector<double> ratios = reporter.ratios(ours, floor);
        if (ratios.empty()) continue;
        if (ratios.size() == 1) {
            std::printf("ratio %-40s / %-40s = %.2f\n", ours.c_str(), floor.c_str(), ratios[0]);
            continue;
        }
        std::printf("ratio %-40s / %-40s = %.2f (min %.2f, max %.2f, %zu pairs)\n", ours.c_str(),
                    floor.c_str(), RatioReporter::median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), ratios.size());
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
