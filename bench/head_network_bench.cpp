// Speed of the CPU network engine on a full-size head network with random float weights:
// loading and computing apart, per layer and in total, with GFLOP/s; beside it the blocked
// multiplication on the shape of the network's largest layer at the same thread count. The
// closing table gives the goals: the whole network at 0.6x that multiplication's GFLOP/s or
// better, and under 1.5 s, on 8 threads; and the peak memory of one run.
#include "foundation/task_manager.h"
#include "network_fixtures/head_network_fixture.h"
#include "nn/engine/layer_runners.h"
#include "nn/fast_gemm.h"
#include "nn/networks/head_network.h"
#include "nn/networks/network_input.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <opencv2/core.hpp>

#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace network_fixtures;

// The benchmarks are registered with this count and HeadReporter builds its lookup keys from it,
// so both follow a change made here.
constexpr int kThreads = 8;

// The state shared by all benchmarks. spec, recordBytes and layerGflop run in parallel, one
// element per record, and largest is an index into them; BM_Layer uses the same index for net.
struct Setup {
    Network spec;
    std::string bytes;
    std::vector<std::string> recordBytes;
    korvilan::LayerList net;
    cv::Mat roi;
    double gflop = 0;
    std::vector<double> layerGflop;
    size_t largest = 0;

    Setup() {
        spec = headNetwork(fullHeadWidths());
        // The fixed seeds here and for the image below give the same weights and pixels on every
        // run, so figures of separate runs can be compared.
        fillRandom(spec, 1);
        bytes = networkBytes(spec, 0);
        // Each record is also serialised as a network of its own, which lets BM_LayerLoad time its
        // loading alone.
        for (const RecordSpec& r : spec) recordBytes.push_back(networkBytes({r}, 0));
        std::istringstream in(bytes);
        korvilan::loadNetworkLayers(in, net, nullptr);
        roi.create(512, 512, CV_8UC3);
        cv::RNG(7).fill(roi, cv::RNG::UNIFORM, 0, 256);
        for (size_t r = 0; r < spec.size(); ++r) {
            const korvilan::LayerHead& h = spec[r].head;
            // Two operations, a multiplication and an addition, per weight and output pixel. A 3 x
            // 3 layer from 64 to 64 channels with a 128 x 128 output gives 2 * 64 * 9 * 64 * 16384
            // * 1e-9 = 1.208 GFLOP. The leading 2.0 keeps the whole product in double, where an
            // int could overflow.
            const double f = 2.0 * h.cout * h.kernel_w * h.kernel_h * h.cin * double(h.out_w) * h.out_h * 1e-9;
            layerGflop.push_back(f);
            gflop += f;
            if (f > layerGflop[largest]) largest = r;
        }
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void setThreads(int threads) {
    // Both settings are global and outlast the benchmark that makes them, so each benchmark with a
    // thread argument sets them again. OpenCV is held to one thread whatever the argument.
    NUM_THREADS = static_cast<uint64_t>(threads);
    cv::setNumThreads(1);
}

// Resident memory in MB: the peak (VmHWM) or now (VmRSS); and the peak's reset.
double residentMegabytes(const char* field) {
    // The field name must come with its colon and be six characters long, because the number is
    // read from position 6. The kernel reports kB: "VmRSS: 204800 kB" becomes 200. A field that is
    // not found gives 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
// Writing 5 sets the peak back to the present resident size. Without it VmHWM would still hold the
// highest value since the process started, setup included. The temporary stream closes at the end
// of the statement, which flushes the write.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The one-minute load average: what else the machine ran beside the figures.
double loadAverage() {
    double load = 0;
    // If the file cannot be read, load keeps its 0.
    std::ifstream("/proc/loadavg") >> load;
    return load;
}
double g_startLoad = 0;

void BM_Load(benchmark::State& state) {
    for (auto _ : state) {
        // Loading consumes the stream, so each iteration needs a new one. The time therefore
        // includes copying the bytes into the stream and freeing the loaded layers.
        std::istringstream in(setup().bytes);
        korvilan::LayerList net;
        korvilan::loadNetworkLayers(in, net, nullptr);
        benchmark::DoNotOptimize(net.data());
    }
    state.counters["MB"] = double(setup().bytes.size()) / (1 << 20);
}

void BM_Compute(benchmark::State& state) {
    setThreads(static_cast<int>(state.range(0)));
    korvilan::Tensor input, out;
    // The image is turned into planes once, outside the loop, so the time covers the layers alone.
    korvilan::imagePlanes(setup().roi, input);
    for (auto _ : state) benchmark::DoNotOptimize(korvilan::runHeadLayers(setup().net, input, out));
    state.counters["GFLOP"] = setup().gflop;
    // This counter kind multiplies by the iterations and divides by the elapsed time: 20 GFLOP per
    // iteration at 0.1 s each shows as 200 GFLOP/s.
    state.counters["GFLOPS"] = benchmark::Counter(setup().gflop, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Whole(benchmark::State& state) {
    setThreads(static_cast<int>(state.range(0)));
    // The present size is read before the peak is reset and the loop runs. Finalize subtracts it
    // from the peak, so memory already held by the shared setup is not charged to the run.
    const double before = residentMegabytes("VmRSS:");
    resetPeak();
    for (auto _ : state) {
        std::istringstream in(setup().bytes);
        cv::Mat texture, bald, full, mask, multipliers;
        benchmark::DoNotOptimize(korvilan::predictHead(in, setup().roi, texture, bald, full, mask, multipliers, nullptr));
    }
    state.counters["peak_MB"] = residentMegabytes("VmHWM:");
    state.counters["start_MB"] = before;
}

// One record alone on a random input of its shape; a deformable record samples at the
// offsets its own offset convolution gives.
void BM_Layer(benchmark::State& state, size_t r) {
    setThreads(static_cast<int>(state.range(0)));
    const korvilan::LayerList& net = setup().net;
    const korvilan::LayerRecord& rec = net[r];
    korvilan::Tensor in, offsets, out;
    in.shape(rec.cin, rec.in_w, rec.in_h);
    // Seeding with the record number gives each record the same input in every run.
    std::mt19937 rng{static_cast<uint32_t>(r)};
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    for (uint64_t i = 0; i < in.size(); ++i) in.data()[i] = dist(rng);
    const bool isDeformable = rec.deformable == 1;
    bool pixelBlocked = false;
    if (isDeformable) {
        korvilan::Tensor scratch;
        // The stage starts at record r - 1, the offset convolution, on the same input. It runs
        // once before the loop and its output is discarded; only the offsets are kept. The offset
        // convolution is thus timed under its own record and not again here. A deformable record
        // can never be record 0, since r - 1 would wrap around.
        korvilan::runDeformableStage(net, r - 1, in, offsets, scratch, 1);  // fills the offsets
        const korvilan::LayerRecord& r0 = net[r - 1];
        // The choice depends on the offset record, not on rec: a square kernel of at least 2 x 2
        // and more than 31 input channels. A 3 x 3 offset convolution with 64 inputs gives true,
        // one with 12 inputs gives false.
        pixelBlocked = r0.kernel_h >= 2 && r0.kernel_h == r0.kernel_w && r0.cin > 31;
    }
    for (auto _ : state) {
        if (isDeformable) korvilan::runDeformableConvolution(rec, in, offsets, out, 1, pixelBlocked);
        else korvilan::runConvolution(rec, in, out, 1);
    }
    state.counters["GFLOPS"] = benchmark::Counter(setup().layerGflop[r], benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LayerLoad(benchmark::State& state, size_t r) {
    for (auto _ : state) {
        std::istringstream in(setup().recordBytes[r]);
        korvilan::LayerList one;
        korvilan::loadNetworkLayers(in, one, nullptr);
        benchmark::DoNotOptimize(one.data());
    }
}

// The blocked multiplication on the largest layer's product: cout x pixels x (cin*kh*kw).
struct LargestProduct {
    // The convolution written as one matrix product: m output channels, n output pixels, and k
    // weights per output value. A 3 x 3 layer from 64 to 64 channels with a 128 x 128 output has m
    // = 64, n = 16384 and k = 576, and gflop() then equals that layer's entry in layerGflop.
    long m, n, k;
    std::vector<float> a, b, c;
    LargestProduct() {
        const korvilan::LayerHead& h = setup().spec[setup().largest].head;
        m = h.cout;
        n = long(h.out_w) * h.out_h;
        k = h.cin * h.kernel_h * h.kernel_w;
        a.resize(size_t(m) * k);
        b.resize(size_t(n) * k);
        c.resize(size_t(m) * n);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> dist(-1.f, 1.f);
        for (float& v : a) v = dist(rng);
        for (float& v : b) v = dist(rng);
    }
    void run() { fast_gemmf(c.data(), a.data(), b.data(), m, n, k, 0, 0, 0, 0, 0.f); }
    double gflop() const { return 2e-9 * m * n * k; }
};

LargestProduct& largestProduct() {
    // Built on first use, before the timing loop of the benchmark that asks for it. The three
    // arrays stay allocated until the process ends.
    static LargestProduct p;
    return p;
}

void BM_GemmLargest(benchmark::State& state) {
    setThreads(static_cast<int>(state.range(0)));
    LargestProduct& p = largestProduct();
    for (auto _ : state) {
        p.run();
        // Makes the compiler treat the written result as observed, so the product cannot be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    state.counters["GFLOPS"] = benchmark::Counter(p.gflop(), benchmark::Counter::kIsIterationInvariantRate);
}

// The network's compute and the multiplication in turns, so that both see the same load of
// a shared machine: their ratio is the goal's figure.
void BM_Ratio(benchmark::State& state) {
    setThreads(static_cast<int>(state.range(0)));
    LargestProduct& p = largestProduct();
    korvilan::Tensor input, out;
    korvilan::imagePlanes(setup().roi, input);
    double network = 0, product = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(korvilan::runHeadLayers(setup().net, input, out));
        // One reading ends the network's span and starts the product's, so the two times meet
        // without a gap.
        const auto t1 = clock::now();
        p.run();
        benchmark::ClobberMemory();
        network += std::chrono::duration<double>(t1 - t0).count();
        product += std::chrono::duration<double>(clock::now() - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["net_GFLOPS"] = setup().gflop * n / network;
    state.counters["gemm_GFLOPS"] = p.gflop() * n / product;
    // The iteration count cancels out here. With 20 GFLOP in 0.2 s for the network and 3 GFLOP in
    // 0.02 s for the product, the rates are 100 and 150 GFLOP/s and the ratio is 0.67.
    state.counters["ratio"] = (setup().gflop / network) / (p.gflop() / product);
    state.counters["net_s"] = network / n;
}

double seconds(const benchmark::BenchmarkReporter::Run& r) {
    // The adjusted time is per iteration in the run's own unit, and the multiplier is the number
    // of such units in a second: 250 ms / 1000 = 0.25 s.
    return r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
}

// Console output, then the per-layer table and the goals. Run with --benchmark_repetitions
// on a busy machine: each figure comes from its fastest repetition.
class HeadReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Aggregates such as mean and standard deviation arrive as runs too; taken as times,
            // they could displace a real repetition.
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            // Keys without the "/min_time:..." part that Google Benchmark adds to names.
            std::string name = r.benchmark_name();
            const size_t at = name.find("/min_time:");
            // The part may stand in the middle or at the end.
            // "ratio/threads:8/min_time:.../real_time" becomes "ratio/threads:8/real_time", and
            // "load/record:3/min_time:..." becomes "load/record:3".
            if (at != std::string::npos) name.erase(at, name.find('/', at + 1) == std::string::npos
                                                             ? std::string::npos
                                                             : name.find('/', at + 1) - at);
            // With repetitions, the least disturbed one: the fastest.
            const double t = seconds(r);
            // A slower repetition is skipped before its counters are stored, so time and counters
            // under a name come from the same run. count() comes first because operator[] would
            // insert a zero, which no real time could beat.
            if (times_.count(name) && times_[name] <= t) continue;
            times_[name] = t;
            for (const auto& [key, counter] : r.counters) counters_[name + "#" + key] = counter.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const Setup& s = setup();
        // The ending shared by benchmarks registered with a thread argument and UseRealTime. It
        // must match the names in registerAll letter for letter.
        const std::string t = "/threads:" + std::to_string(kThreads) + "/real_time";
        // The widths are literal text, while the GFLOP and MB figures are computed from the setup;
        // a change to the network's shape has to be carried over here by hand.
        std::printf("\nHead network: widths 12 | 32 64 | pooled 32 64 | 128 | 128 192 256 256 256 | 256 | "
                    "256 256 192 128 96 64 | stage 32 | full 32, 3 x 3 kernels throughout; %.1f GFLOP per image, "
                    "%.1f MB of float weights\n",
                    s.gflop, double(s.bytes.size()) / (1 << 20));
        std::printf("%-4s %-6s %-26s %9s %10s %11s %9s\n", "rec", "kind", "shape (cin>cout k s, out)", "GFLOP",
                    "load ms", "compute ms", "GFLOP/s");
        double loadSum = 0, computeSum = 0;
        for (size_t r = 0; r < s.spec.size(); ++r) {
            const korvilan::LayerHead& h = s.spec[r].head;
            // A benchmark that did not run, for instance because of a filter, yields 0 from
            // operator[]; hence the tests for compute > 0 before dividing.
            const double load = times_["load/record:" + std::to_string(r)];
            const double compute = times_["layer/record:" + std::to_string(r) + t];
            loadSum += load;
            computeSum += compute;
            char shape[64];
            std::snprintf(shape, sizeof(shape), "%d>%d %ldx%ld s%ld, %dx%d", h.cin, h.cout, long(h.kernel_h),
                          long(h.kernel_w), long(h.stride_x), h.out_w, h.out_h);
            std::printf("%-4zu %-6s %-26s %9.3f %10.3f %11.3f %9.1f\n", r, h.deformable ? "dconv" : "conv", shape,
                        s.layerGflop[r], load * 1e3, compute * 1e3, compute > 0 ? s.layerGflop[r] / compute : 0.0);
        }
        const double load = times_["load/real_time"], compute = times_["compute" + t], whole = times_["whole" + t];
        const double gemm = counters_["gemm_largest" + t + "#GFLOPS"];
        const double net = compute > 0 ? s.gflop / compute : 0;
        const double ratio = counters_["ratio" + t + "#ratio"];
        std::printf("%-38s %9.3f %10.3f %11.3f\n", "sum of the layers alone", s.gflop, loadSum * 1e3, computeSum * 1e3);
        std::printf("\nload %.1f ms; compute %.1f ms on %d threads (%.1f GFLOP/s); load and compute %.1f ms\n", load * 1e3,
                    compute * 1e3, kThreads, net, whole * 1e3);
        const korvilan::LayerHead& h = s.spec[s.largest].head;
        std::printf("largest layer: record %zu, product %d x %d x %ld: blocked multiplication %.1f GFLOP/s\n", s.largest,
                    h.cout, h.out_w * h.out_h, long(h.cin * h.kernel_h * h.kernel_w), gemm);
        std::printf("in turns: network %.1f GFLOP/s, multiplication %.1f GFLOP/s\n",
                    counters_["ratio" + t + "#net_GFLOPS"], counters_["ratio" + t + "#gemm_GFLOPS"]);
        std::printf("goal network/multiplication >= 0.60: %.2f (%s)\n", ratio, ratio >= 0.6 ? "met" : "missed");
        std::printf("goal load and compute < 1.5 s on %d threads: %.3f s (%s)\n", kThreads, whole,
                    whole < 1.5 ? "met" : "missed");
        const double peak = counters_["whole" + t + "#peak_MB"], start = counters_["whole" + t + "#start_MB"];
        std::printf("peak resident memory of a run: %.0f MB above the %.0f MB the process held before it\n",
                    peak - start, start);
        std::printf("load average of the machine: %.1f at the start, %.1f at the end (%ld processors)\n",
                    g_startLoad, loadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
    }

private:
    // times_ holds seconds per iteration under the shortened name. counters_ adds "#" and the
    // counter's name, as in "ratio/threads:8/real_time#ratio".
    std::map<std::string, double> times_, counters_;
};

void registerAll() {
    setup();  // built once, before any timing
    benchmark::RegisterBenchmark("load", BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("compute", BM_Compute)
        ->ArgName("threads")->Arg(kThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("whole", BM_Whole)
        ->ArgName("threads")->Arg(kThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("gemm_largest", BM_GemmLargest)
        ->ArgName("threads")->Arg(kThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("ratio", BM_Ratio)
        ->ArgName("threads")->Arg(kThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
    // The names carry the record number that Finalize looks up, and the same r indexes the setup's
    // arrays, so this count must agree with the number of records in spec.
    for (size_t r = 0; r < korvilan::kHeadNetworkRecords; ++r) {
        benchmark::RegisterBenchmark(("layer/record:" + std::to_string(r)).c_str(), BM_Layer, r)
            ->ArgName("threads")->Arg(kThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.05);
        // Without UseRealTime the name has no "/real_time" ending, and the key in Finalize leaves
        // it out as well. Adding it here alone would turn the table's load column into zeros.
        benchmark::RegisterBenchmark(("load/record:" + std::to_string(r)).c_str(), BM_LayerLoad, r)
            ->Unit(benchmark::kMillisecond)->MinTime(0.02);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Read before the setup and the benchmarks add load of their own, so the figure shows what the
    // machine was already doing.
    g_startLoad = loadAverage();
    InitTaskmgr();
    // Benchmarks must be registered before they are run below. Since this also comes before the
    // flags are parsed, the full network is built on every start, even when a filter selects a
    // single benchmark.
    registerAll();
    benchmark::Initialize(&argc, argv);
    HeadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
