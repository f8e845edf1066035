// The console output of a benchmark program followed by a summary over the real times of its
// runs (by benchmark name), where the program prints its ratios to a reference.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

using Times = std::map<std::string, double>;
using Summary = std::function<void(const Times&)>;

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(Summary summary) : summary_(std::move(summary)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (!r.error_occurred && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n");
        summary_(times_);
    }

private:
    Summary summary_;
    Times times_;
};

// The whole main of a benchmark program with a summary.
inline int runWithSummary(int argc, char** argv, Summary summary) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(summary));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench_support
