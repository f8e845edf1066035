// Dispatch cost of one group of NUM_THREADS tiny tasks on the default pool, beside the same
// group through cv::parallel_for_ and through freshly started std::threads. The summary
// prints each reference's time per group as a multiple of do_parallel's.
#include "foundation/task_manager.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Times one group of NUM_THREADS tiny tasks through do_parallel, OpenCV's parallel loop and newly
// started threads. Each task only increments a counter, and each counter has its own 64-byte
// aligned slot, so what is measured is mostly the dispatch. The reporter gathers the time per
// group and finally divides each by do_parallel's.
struct alignas(64) Slot {
    std::atomic<uint64_t> value{0};
};

// Task numbers index these 64 slots directly, so they must stay below 64. The size is fixed at
// construction because atomics can be neither copied nor moved.
std::vector<Slot>& slots() {
    static std::vector<Slot> s(64);
    return s;
}

void tinyTask(void*) {
    const int id = get_task_id();
    slots()[static_cast<size_t>(id < 0 ? 0 : id)].value.fetch_add(1, std::memory_order_relaxed);
}

void BM_DoParallel(benchmark::State& state) {
    // Called before the loop, so setting up the task manager is not counted as dispatch.
    InitTaskmgr();
    for (auto _ : state) do_parallel(tinyTask, nullptr, NUM_THREADS, 0);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(NUM_THREADS));
}
BENCHMARK(BM_DoParallel)->UseRealTime();

void BM_CvParallelFor(benchmark::State& state) {
    const int n = static_cast<int>(NUM_THREADS);
    for (auto _ : state) {
        // The last argument asks for n stripes, one per index, but the body still loops because
        // OpenCV decides the range it receives.
        cv::parallel_for_(cv::Range(0, n), [](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i) slots()[static_cast<size_t>(i)].value.fetch_add(1);
        }, n);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CvParallelFor)->UseRealTime();

void BM_StartThreads(benchmark::State& state) {
    const size_t n = static_cast<size_t>(NUM_THREADS);
    std::vector<std::thread> threads;
    // Reserved once, and clear() keeps the capacity, so no iteration pays for growing the vector.
    threads.reserve(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) threads.emplace_back([i] { slots()[i].value.fetch_add(1); });
        // Every thread must be joined before clear(), since destroying a joinable std::thread
        // terminates the program.
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_StartThreads)->UseRealTime();

// Console output as usual, plus the ratios once every benchmark has run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as the mean are skipped. function_name carries no "/real_time"
            // suffix, which is why Finalize() can look up plain "BM_DoParallel".
            if (run.run_type == Run::RT_Iteration) nanosPerGroup_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto base = nanosPerGroup_.find("BM_DoParallel");
        // Without a do_parallel time, as under a filter, there is nothing to divide by. With 2000
        // ns as the base, a group of 100000 ns prints as 50.00x.
        if (base == nanosPerGroup_.end() || base->second <= 0) return;
        std::printf("\nTime per group of %llu tasks relative to do_parallel:\n",
                    static_cast<unsigned long long>(NUM_THREADS));
        for (const auto& entry : nanosPerGroup_) {
            std::printf("  %-18s %8.2fx\n", entry.first.c_str(), entry.second / base->second);
        }
    }

private:
    std::map<std::string, double> nanosPerGroup_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
