// Speed of a face-detector-sized network (300x300 colour input, six 3x3 convolutions each
// followed by ReLU, three of them with stride 2) on the library's dnn layers, read from the
// binary network format with float and with 8-bit weights, beside the same network on
// OpenCV's own layers, at one thread. "interleaved" runs the three in turn and gives the
// speed-ups over OpenCV's layers.
#include "foundation/task_manager.h"
#include "nn/conv_gemm.h"
#include "nn/dnn/dnn_net.h"
#include "nn/dnn/fast_ops.h"
#include "nn/gemva.h"

#include <benchmark/benchmark.h>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/layer.hpp>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// One convolution of the test network: channels in, channels out, and the stride used both ways.
// Each row's cin has to equal the cout of the row before it, since the layers are chained.
struct ConvLayer {
    int cin, cout, stride;
};
const ConvLayer kLayers[] = {{3, 32, 2}, {32, 32, 1}, {32, 64, 2}, {64, 64, 1}, {64, 128, 2}, {128, 128, 1}};
constexpr int kSize = 300;

template <typename NetT>
void buildDetector(NetT& net, const std::string& convType) {
    // The name given here has to match the one timedForward passes to setInput. The generator has
    // a fixed seed and is drawn from in a fixed order, so separate calls produce identical weights
    // and the networks differ only in who computes them.
    net.setInputsNames({"data"});
    cv::RNG rng(7);
    int previous = 0, index = 0;
    for (const ConvLayer& l : kLayers) {
        cv::dnn::LayerParams conv;
        conv.set("kernel_size", 3);
        conv.set("pad", 1);
        conv.set("stride", l.stride);
        conv.set("num_output", l.cout);
        // Both matrices are created anew for each layer because cv::Mat shares its data on copy:
        // reusing them would let a later fill overwrite the blobs of earlier layers.
        cv::Mat w(std::vector<int>{l.cout, l.cin, 3, 3}, CV_32F), b(1, l.cout, CV_32F);
        rng.fill(w, cv::RNG::UNIFORM, -0.2, 0.2);
        rng.fill(b, cv::RNG::UNIFORM, -0.1, 0.1);
        conv.blobs = {w, b};
        const std::string name = "conv" + std::to_string(++index);
        const int c = net.addLayer(name, convType, conv);
        net.connect(previous, 0, c, 0);
        cv::dnn::LayerParams relu;
        previous = net.addLayer(name + "/relu", "ReLU", relu);
        net.connect(c, 0, previous, 0);
    }
}

double convFlops() {
    double flops = 0;
    int size = kSize;
    for (const ConvLayer& l : kLayers) {
        // With a 3x3 kernel and padding 1 the output side is (size - 1) / stride + 1, so 300
        // shrinks to 150, 75 and then 38. Counting a multiply-add as two operations, one pass
        // comes to about 1.71e9.
        size = (size - 1) / l.stride + 1;
        flops += 2.0 * l.cout * l.cin * 9 * size * size;
    }
    return flops;
}

struct Networks {
    cv::dnn::Net opencv;
    korvilan::DnnNet ours_f32, ours_u8;
};

Networks& networks() {
    // Built once, on the first call, and never destroyed, so the pointers main hands to the
    // registered benchmarks stay valid until the process ends.
    static Networks* n = [] {
        auto* nets = new Networks;
        // The factory calls ConvolutionLayer::create directly under a name of its own, so the
        // reference network does not depend on what is registered as "Convolution". It has to be
        // registered before a network uses that type.
        cv::dnn::LayerFactory::registerLayer("OpenCvConvolution", [](cv::dnn::LayerParams& p) -> cv::Ptr<cv::dnn::Layer> {
            return cv::dnn::ConvolutionLayer::create(p);
        });
        buildDetector(nets->opencv, "OpenCvConvolution");
        korvilan::DnnNet built;
        buildDetector(built, "Convolution");
        // The process id keeps two simultaneous runs from overwriting each other's file. Mode 0 is
        // read back into ours_f32 and mode 1 into ours_u8; the same path serves both, so each
        // write is followed by its read.
        const std::string path = "/tmp/plenmor_dnn_layers_bench_" + std::to_string(getpid()) + ".bin";
        for (int mode : {0, 1}) {
            built.write(path.c_str(), mode);
            (mode == 0 ? nets->ours_f32 : nets->ours_u8).read(path.c_str());
        }
        std::remove(path.c_str());
        return nets;
    }();
    return *n;
}

void setThreads(int threads) {
    NUM_THREADS = static_cast<uint64_t>(threads);
    cv::setNumThreads(threads);
}

cv::Mat detectorInput() {
    cv::Mat input(std::vector<int>{1, 3, kSize, kSize}, CV_32F);
    cv::randu(input, 0.f, 1.f);
    return input;
}

template <typename NetT>
double timedForward(NetT& net, const cv::Mat& input) {
    // The clock starts before setInput, so handing over the input counts as part of the pass. The
    // result is in seconds.
    const int64 start = cv::getTickCount();
    net.setInput(input, "data");
    benchmark::DoNotOptimize(net.forward().data);
    return static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency();
}

template <typename NetT>
void BM_Detector(benchmark::State& state, NetT* net) {
    setThreads(static_cast<int>(state.range(0)));
    const cv::Mat input = detectorInput();
    timedForward(*net, input);  // sets the network up
    for (auto _ : state) timedForward(*net, input);
    // The counter is multiplied by the iterations and divided by the elapsed time: 1.71 per pass
    // at 10 ms a pass shows as about 171.
    state.counters["GFLOPS"] = benchmark::Counter(convFlops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// The three networks in turn within each iteration, so that a busy machine slows them alike:
// mean milliseconds of each and our speed-ups over OpenCV's layers.
void BM_Interleaved(benchmark::State& state) {
    setThreads(static_cast<int>(state.range(0)));
    Networks& nets = networks();
    const cv::Mat input = detectorInput();
    // One untimed pass of each network takes the set-up cost out of the measurement; the sums are
    // then cleared before the loop adds to them.
    double opencv = timedForward(nets.opencv, input), f32 = timedForward(nets.ours_f32, input),
           u8 = timedForward(nets.ours_u8, input);
    opencv = f32 = u8 = 0;
    for (auto _ : state) {
        opencv += timedForward(nets.opencv, input);
        f32 += timedForward(nets.ours_f32, input);
        u8 += timedForward(nets.ours_u8, input);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["opencv_ms"] = 1e3 * opencv / n;
    state.counters["f32_ms"] = 1e3 * f32 / n;
    state.counters["u8_ms"] = 1e3 * u8 / n;
    // Ratio of total times, so the iteration count cancels: 12 s against 8 s gives 1.5, and values
    // above 1 mean the library is faster.
    state.counters["f32_speedup"] = opencv / f32;
    state.counters["u8_speedup"] = opencv / u8;
}

}  // namespace

int main(int argc, char** argv) {
    InitTaskmgr();
    // The kernels are installed before any network is built or run.
    set_fast_ops(&fast_conv, &gemva);
    Networks& nets = networks();
    benchmark::RegisterBenchmark("detector300/opencv", BM_Detector<cv::dnn::Net>, &nets.opencv)
        ->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("detector300/ours_f32", BM_Detector<korvilan::DnnNet>, &nets.ours_f32)
        ->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("detector300/ours_u8", BM_Detector<korvilan::DnnNet>, &nets.ours_u8)
        ->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("detector300/interleaved", BM_Interleaved)
        ->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
