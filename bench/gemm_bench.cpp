// Speed of the network kernels beside the best CPU libraries on this machine: GEMM against
// OpenBLAS and oneDNN, convolutions against oneDNN (NCHW and its preferred blocked layout)
// and OpenCV's convolution layer, gemva against cblas_sgemv. Figures are GFLOP/s (or GB/s of
// weights) and of_peak, the fraction of the FMA peak of the cores used (the peak is timed once
// per core before the benchmarks, on the widest FMA unit); a table of ratios closes the run,
// from the best of the repetitions (--benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true on a busy machine).
// For OpenBLAS's own kernel choice run with OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset.
#include "foundation/task_manager.h"
#include "nn/conv_gemm.h"
#include "nn/deformable_conv.h"
#include "nn/fast_gemm.h"
#include "nn/gemm_kernels.h"
#include "nn/gemva.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>

#if PLENMOR_BENCH_OPENBLAS
#include <cblas.h>
#endif
#if PLENMOR_BENCH_DNNL
#include <oneapi/dnnl/dnnl.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Stays 0 until measurePeak has run; RatioReporter uses it as the denominator of of_peak.
double g_peak_flops = 0;  // FMA peak of the widest unit, flops per second on one core
const char* g_peak_unit = "avx2";

// Values from -1 to 1 that depend only on n and the seed, so each library is timed on the same
// data and runs can be compared.
std::vector<float> randomVector(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

void setThreads(int threads) {
    // Each runtime keeps its own thread count, so all of them are set; one left out would run with
    // a different number of threads from the rest.
    NUM_THREADS = static_cast<uint64_t>(threads);
    cv::setNumThreads(threads);
    omp_set_num_threads(threads);
#if PLENMOR_BENCH_OPENBLAS
    openblas_set_num_threads(threads);
#endif
}

// Takes the work of one iteration. The library multiplies it by the iteration count and divides by
// the time, which is wall time for the benchmarks registered with UseRealTime.
void reportFlops(benchmark::State& state, double flops_per_iteration) {
    state.counters["GFLOPS"] = benchmark::Counter(flops_per_iteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- FMA peak: 12 independent chains keep both FMA ports busy.
__attribute__((target("avx512f"))) float fmaLoop512(long iterations) {
    // The target attribute compiles this function for AVX-512 whatever the build flags are, so it
    // may run only after the processor check in measurePeak. The chains start from different
    // values.
    __m512 acc[12];
    #pragma GCC unroll 16
    for (int i = 0; i < 12; ++i) acc[i] = _mm512_set1_ps(1.f + i * 1e-3f);
    // A factor just below 1 and a tiny addend keep the values near 1 through a million steps, away
    // from overflow and from denormals, which would slow the loop.
    const __m512 b = _mm512_set1_ps(0.9999999f), c = _mm512_set1_ps(1e-7f);
    for (long it = 0; it < iterations; ++it)
        #pragma GCC unroll 16
        for (int i = 0; i < 12; ++i) acc[i] = _mm512_fmadd_ps(acc[i], b, c);
    // Adding up all the chains and returning part of the sum makes each of them count towards the
    // result, so the compiler cannot drop the work.
    __m512 s = acc[0];
    #pragma GCC unroll 16
    for (int i = 1; i < 12; ++i) s = _mm512_add_ps(s, acc[i]);
    alignas(64) float t[16];
    _mm512_store_ps(t, s);
    return t[0] + t[15];
}

// The same loop with 8 lanes instead of 16. It needs a processor with AVX2 and FMA.
__attribute__((target("avx2,fma"))) float fmaLoop256(long iterations) {
    __m256 acc[12];
    #pragma GCC unroll 16
    for (int i = 0; i < 12; ++i) acc[i] = _mm256_set1_ps(1.f + i * 1e-3f);
    const __m256 b = _mm256_set1_ps(0.9999999f), c = _mm256_set1_ps(1e-7f);
    for (long it = 0; it < iterations; ++it)
        #pragma GCC unroll 16
        for (int i = 0; i < 12; ++i) acc[i] = _mm256_fmadd_ps(acc[i], b, c);
    __m256 s = acc[0];
    #pragma GCC unroll 16
    for (int i = 1; i < 12; ++i) s = _mm256_add_ps(s, acc[i]);
    alignas(32) float t[8];
    _mm256_store_ps(t, s);
    return t[0] + t[7];
}

// Flops per second of one core's widest FMA unit: the best of a few timed runs.
void measurePeak() {
    __builtin_cpu_init();
    const bool wide = __builtin_cpu_supports("avx512f");
    g_peak_unit = wide ? "avx512" : "avx2";
    const long iterations = 1 << 20;
    // Steps times 12 chains times lanes times 2 operations per FMA: 402,653,184 for AVX-512 and
    // half of that for AVX2. A best time of 4 ms would give about 100 GFLOP/s.
    const double flops = double(iterations) * 12 * (wide ? 16 : 8) * 2;
    double best = 1e30;
    for (int run = 0; run < 20; ++run) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(wide ? fmaLoop512(iterations) : fmaLoop256(iterations));
        // The shortest of the 20 runs is kept, since interruptions and a clock still rising can
        // only lengthen a run.
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    g_peak_flops = flops / best;
}

// The thread count of a run from its name (".../threads:N/..."), 1 when it has none.
double threadsOf(const std::string& name) {
    const size_t at = name.find("threads:");
    // The 8 skips the length of "threads:", and atof stops at the next slash, so
    // "gemm/square256/ours/threads:8/real_time" gives 8.
    return at == std::string::npos ? 1.0 : std::atof(name.c_str() + at + 8);
}

// ---- GEMM C = A*B^T.
struct GemmShape {
    // A is m x k, B is stored as n rows of k, and C is m x n.
    long m, n, k;
};

enum class Lib { Ours, OpenBlas, Dnnl, OpenCv, Naive };
// These names become the third part of the benchmark name. RatioReporter counts names that begin
// with "ours" as the library's and all others as references, so the prefix must be kept.
const char* libName(Lib l) {
    switch (l) {
        case Lib::Ours: return "ours";
        case Lib::OpenBlas: return "openblas";
        case Lib::Dnnl: return "onednn";
        case Lib::OpenCv: return "opencv";
        default: return "naive";
    }
}

void BM_Gemm(benchmark::State& state, GemmShape s, Lib lib) {
    setThreads(static_cast<int>(state.range(0)));
    const auto a = randomVector(s.m * s.k, 1), b = randomVector(s.n * s.k, 2);
    std::vector<float> c(s.m * s.n);
    for (auto _ : state) {
        switch (lib) {
            case Lib::Ours:
                fast_gemmf(c.data(), a.data(), b.data(), s.m, s.n, s.k, 0, 0, 0, 0, 0.f);
                break;
#if PLENMOR_BENCH_OPENBLAS
            case Lib::OpenBlas:
                // B is stored by rows of length k and used transposed, so the leading dimension is
                // k for both inputs and n for the output.
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, s.m, s.n, s.k, 1.f, a.data(), s.k,
                            b.data(), s.k, 0.f, c.data(), s.n);
                break;
#endif
#if PLENMOR_BENCH_DNNL
            case Lib::Dnnl:
                dnnl_sgemm('N', 'T', s.m, s.n, s.k, 1.f, a.data(), s.k, b.data(), s.k, 0.f, c.data(), s.n);
                break;
#endif
            case Lib::OpenCv: {
                // The matrices only wrap the existing buffers. C already has the size and type of
                // the product, so cv::gemm writes into c instead of allocating a new result.
                const cv::Mat A(s.m, s.k, CV_32F, const_cast<float*>(a.data()));
                const cv::Mat B(s.n, s.k, CV_32F, const_cast<float*>(b.data()));
                cv::Mat C(s.m, s.n, CV_32F, c.data());
                cv::gemm(A, B, 1.0, cv::noArray(), 0.0, C, cv::GEMM_2_T);
                break;
            }
            default:
                break;
        }
        // Makes the compiler assume that memory is read here, so the writes to the output cannot
        // be optimised away.
        benchmark::ClobberMemory();
    }
    reportFlops(state, 2.0 * s.m * s.n * s.k);
}

// ---- Convolutions.
struct ConvShape {
    const char* name;
    long cin, cout, h, w, k, stride;
    // Half the kernel, rounded down: 1 for 3x3 and 0 for 1x1. For odd kernels this makes the
    // output size depend on the stride alone, which is why oh and ow have no k in them: 250 at
    // stride 2 gives 249 / 2 + 1 = 125.
    long pad() const { return k / 2; }
    long oh() const { return (h - 1) / stride + 1; }
    long ow() const { return (w - 1) / stride + 1; }
    // Two operations for each weight at each output pixel. For 32 to 32 channels, 3x3, on 256x256
    // that is 2 * 32 * 32 * 9 * 65,536, about 1.21e9.
    double flops() const { return 2.0 * cout * cin * k * k * oh() * ow(); }
};

enum class ConvKind { Float, U8, U16, Deformable, OpenCv, DnnlNchw, DnnlBlocked };
const char* convName(ConvKind k) {
    switch (k) {
        case ConvKind::Float: return "ours_f32";
        case ConvKind::U8: return "ours_u8";
        case ConvKind::U16: return "ours_u16";
        case ConvKind::Deformable: return "ours_dconv";
        case ConvKind::OpenCv: return "opencv";
        case ConvKind::DnnlNchw: return "onednn_nchw";
        default: return "onednn_blocked";
    }
}

template <typename Code>
std::vector<Code> packedCodes(long cout, long K, long kb) {
    // Rows are rounded up to a multiple of 8, so 12 output channels take 16 rows of codes.
    const long R = (cout + 7) / 8 * 8;
    std::vector<Code> q(R * K);
    // Multiplying by a large odd constant and shifting scatters the codes without a generator, and
    // the cast keeps the low bits. The result is the same in every run.
    for (size_t e = 0; e < q.size(); ++e) q[e] = static_cast<Code>(e * 2654435761u >> 7);
    (void)kb;  // codes are arbitrary: the layout only matters for correctness, not speed
    return q;
}

void BM_Conv(benchmark::State& state, ConvShape s, ConvKind kind) {
    setThreads(static_cast<int>(state.range(0)));
    const auto in = randomVector(s.cin * s.h * s.w, 3);
    const auto w = randomVector(s.cout * s.cin * s.k * s.k, 4);
    // The output has room for a multiple of 8 channels, so 12 channels get the space of 16.
    std::vector<float> out(((s.cout + 7) / 8 * 8) * s.oh() * s.ow());
    // The convolution seen as a product: K weights per output channel and P output pixels. 12
    // input channels with a 3x3 kernel give K = 108.
    const long K = s.cin * s.k * s.k, P = s.oh() * s.ow();
    const float range[2] = {-0.1f, 0.1f};
    gemm_params defaults{static_cast<int>(s.k * s.k * 8), 0};
    // The block depth that goes with the packed codes is taken from the plan for this same shape,
    // so it has to be computed again whenever cout, P or K changes.
    gemm_params packed{0, static_cast<int>(make_gemm_plan(s.cout, P, K, 0, true, &defaults, false, 1, false).k_block)};
    const auto q8 = packedCodes<uint8_t>(s.cout, K, packed.k_block);
    const auto q16 = packedCodes<uint16_t>(s.cout, K, packed.k_block);
    std::vector<float> offsets(2 * s.k * s.k * P);
    // Bias and leaky ReLU, as the network engine runs every layer: the multiplication then
    // post-processes tiles in cache and takes its smaller blocks.
    std::vector<float> slopes(s.cout, 0.2f), bias(s.cout, 0.01f);
    // Holds pointers into slopes and bias, so both vectors have to stay alive and keep their size
    // until the last run.
    const postprocess_data post{slopes.data(), bias.data(), nullptr, 1};
    // Two offsets per kernel tap and output pixel, cycling through -0.75 to 0.75 in steps of 0.25,
    // so most sampling points fall between pixels.
    for (size_t e = 0; e < offsets.size(); ++e) offsets[e] = 0.25f * float(e % 7) - 0.75f;

    // The switch below prepares one case and stores its call here, so the timed loop is the same
    // for each kind and contains no set-up. The lambdas capture by reference, so whatever they use
    // has to be declared at this level and not inside a case.
    std::function<void()> run;
    cv::Ptr<cv::dnn::BaseConvolutionLayer> cv_layer;
    std::vector<cv::Mat> cv_in, cv_out, cv_internals;
#if PLENMOR_BENCH_DNNL
    std::unique_ptr<dnnl::engine> eng;
    std::unique_ptr<dnnl::stream> strm;
    std::unique_ptr<dnnl::convolution_forward> conv;
    std::unordered_map<int, dnnl::memory> args;
#endif
    switch (kind) {
        case ConvKind::Float:
            run = [&] { fast_conv(out.data(), in.data(), w.data(), s.w, s.h, s.cin, s.cout, s.k, s.k, s.pad(), s.pad(), 0, s.stride, s.stride, &post, 0, nullptr, nullptr); };
            break;
        case ConvKind::U8:
            // The weight argument is typed as float, so the byte codes are passed through a cast,
            // and the kWeightsPackedU8 flag tells the callee what the pointer really holds. Flag
            // and buffer have to be changed together.
            run = [&] { fast_conv(out.data(), in.data(), reinterpret_cast<const float*>(q8.data()), s.w, s.h, s.cin, s.cout, s.k, s.k, s.pad(), s.pad(), 0, s.stride, s.stride, &post, kWeightsPackedU8, range, &packed); };
            break;
        case ConvKind::U16:
            run = [&] { fast_conv(out.data(), in.data(), reinterpret_cast<const float*>(q16.data()), s.w, s.h, s.cin, s.cout, s.k, s.k, s.pad(), s.pad(), 0, s.stride, s.stride, &post, kWeightsPackedU16, range, &packed); };
            break;
        case ConvKind::Deformable:
            run = [&] { fast_dconv(out.data(), in.data(), offsets.data(), w.data(), s.w, s.h, s.cin, s.cout, s.k, s.k, s.pad(), s.pad(), 0, s.stride, s.stride, 1, &post, 0, nullptr, nullptr); };
            break;
        case ConvKind::OpenCv: {
            cv::dnn::LayerParams lp;
            lp.name = "conv";
            lp.type = "Convolution";
            lp.set("kernel_size", static_cast<int>(s.k));
            lp.set("num_output", static_cast<int>(s.cout));
            lp.set("pad", static_cast<int>(s.pad()));
            lp.set("stride", static_cast<int>(s.stride));
            lp.set("bias_term", false);
            const int wsz[] = {int(s.cout), int(s.cin), int(s.k), int(s.k)};
            // The clone gives the layer its own copy of the weights instead of a view of the const
            // vector.
            lp.blobs.push_back(cv::Mat(4, wsz, CV_32F, const_cast<float*>(w.data())).clone());
            cv_layer = cv::dnn::ConvolutionLayer::create(lp);
            const int isz[] = {1, int(s.cin), int(s.h), int(s.w)};
            const int osz[] = {1, int(s.cout), int(s.oh()), int(s.ow())};
            cv_in = {cv::Mat(4, isz, CV_32F, const_cast<float*>(in.data()))};
            cv_out = {cv::Mat(4, osz, CV_32F)};
            // Outside a cv::dnn::Net nobody prepares the layer, so finalize is called by hand with
            // the input and output shapes before the first forward.
            cv_layer->finalize(cv::_InputArray(cv_in), cv::_OutputArray(cv_out));
            run = [&] { cv_layer->forward(cv_in, cv_out, cv_internals); };
            break;
        }
#if PLENMOR_BENCH_DNNL
        case ConvKind::DnnlNchw:
        case ConvKind::DnnlBlocked: {
            using tag = dnnl::memory::format_tag;
            using dt = dnnl::memory::data_type;
            eng = std::make_unique<dnnl::engine>(dnnl::engine::kind::cpu, 0);
            strm = std::make_unique<dnnl::stream>(*eng);
            const dnnl::memory::dims src_dims{1, s.cin, s.h, s.w}, wei_dims{s.cout, s.cin, s.k, s.k},
                dst_dims{1, s.cout, s.oh(), s.ow()}, strides{s.stride, s.stride}, pad_l{s.pad(), s.pad()};
            // oneDNN takes the padding of each side separately. The right side gets what the last
            // kernel position still needs: for 256 at stride 2, 127 * 2 + 3 - 256 - 1 = 0, and at
            // stride 1 it is 1. A negative remainder is raised to 0.
            const long pr_h = (s.oh() - 1) * s.stride + s.k - s.h - s.pad();
            const long pr_w = (s.ow() - 1) * s.stride + s.k - s.w - s.pad();
            const dnnl::memory::dims pad_r{std::max(0L, pr_h), std::max(0L, pr_w)};
            // With `any` oneDNN picks the layout it prefers for source and destination. The
            // weights are left to its choice in both kinds.
            const tag act = kind == ConvKind::DnnlNchw ? tag::nchw : tag::any;
            const dnnl::convolution_forward::desc d(
                dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                dnnl::memory::desc(src_dims, dt::f32, act), dnnl::memory::desc(wei_dims, dt::f32, tag::any),
                dnnl::memory::desc(dst_dims, dt::f32, act), strides, pad_l, pad_r);
            const dnnl::convolution_forward::primitive_desc pd(d, *eng);
            dnnl::memory user_src({src_dims, dt::f32, tag::nchw}, *eng, const_cast<float*>(in.data()));
            dnnl::memory user_wei({wei_dims, dt::f32, tag::oihw}, *eng, const_cast<float*>(w.data()));
            dnnl::memory src(pd.src_desc(), *eng), wei(pd.weights_desc(), *eng), dst(pd.dst_desc(), *eng);
            // Input and weights are converted to the chosen layouts once, before the timed loop,
            // so the figures leave out the cost of reordering. The wait makes sure the data is in
            // place before the first run.
            dnnl::reorder(user_src, src).execute(*strm, user_src, src);
            dnnl::reorder(user_wei, wei).execute(*strm, user_wei, wei);
            strm->wait();
            conv = std::make_unique<dnnl::convolution_forward>(pd);
            // The memory objects are reference-counted handles, so the copies in args keep the
            // buffers alive after this block ends.
            args = {{DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, wei}, {DNNL_ARG_DST, dst}};
            run = [&] {
                conv->execute(*strm, args);
                strm->wait();
            };
            break;
        }
#endif
        default:
            // Reached for the oneDNN kinds in a build without that library. The benchmark is
            // marked as failed and returns before the loop, as there is nothing to run.
            state.SkipWithError("library not built in");
            return;
    }
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    reportFlops(state, s.flops());
}

// ---- gemva against sgemv on the same matrix in float.
void BM_Gemva(benchmark::State& state, long rows, long cols, bool reference) {
    setThreads(static_cast<int>(state.range(0)));
    std::vector<uint8_t> q(rows * cols);
    for (size_t e = 0; e < q.size(); ++e) q[e] = static_cast<uint8_t>(e * 2654435761u >> 9);
    // The same matrix values as floats, so both sides do the same arithmetic and differ only in
    // how the weights are stored.
    std::vector<float> f(q.begin(), q.end());
    const auto v = randomVector(cols, 5);
    std::vector<float> out(rows);
    for (auto _ : state) {
        if (!reference) gemva(out.data(), q.data(), v.data(), rows, cols);
#if PLENMOR_BENCH_OPENBLAS
        else cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, cols, 1.f, f.data(), cols, v.data(), 1, 0.f, out.data(), 1);
#endif
        benchmark::ClobberMemory();
    }
    // Bytes of weights read per product: a 4096 x 4096 matrix is about 16.8 MB in bytes and 67.1
    // MB in floats. At equal GFLOPS the float version therefore shows four times the GBps.
    const double bytes = double(rows) * cols * (reference ? 4 : 1);
    state.counters["GBps"] = benchmark::Counter(bytes * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["GFLOPS"] = benchmark::Counter(2e-9 * rows * cols, benchmark::Counter::kIsIterationInvariantRate);
}

// Console output plus, at the end, the ratio of our figure to each reference of the same case.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // of_peak is a plain fraction of the peak of the cores used, not a rate.
        std::vector<Run> shown = runs;
        // The figure is added to a copy because the runs arrive const. The counters are already
        // rates here, so 400 GFLOP/s on 8 threads with a peak of 100 per core gives 0.5.
        for (Run& r : shown) {
            const auto it = r.counters.find("GFLOPS");
            if (it != r.counters.end() && g_peak_flops > 0)
                r.counters["of_peak"] = benchmark::Counter(it->second.value * 1e9 / (g_peak_flops * threadsOf(r.benchmark_name())));
        }
        ConsoleReporter::ReportRuns(shown);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.benchmark_name();
            auto it = r.counters.find("GFLOPS");
            if (it == r.counters.end()) continue;
            // name = kind/shape/lib/threads:t[/real_time]
            std::vector<std::string> parts;
            // Splits the name at the slashes; the last part has no slash after it, and substr then
            // takes the rest. "conv/3x3_c32_256/ours_u8/threads:8/real_time" gives five parts,
            // filed under "conv/3x3_c32_256/threads:8" and then "ours_u8".
            for (size_t from = 0;;) {
                const size_t to = name.find('/', from);
                parts.push_back(name.substr(from, to - from));
                if (to == std::string::npos) break;
                from = to + 1;
            }
            // Names of another form are still printed but stay out of the table, so a new
            // benchmark has to follow this pattern to get ratios.
            if (parts.size() < 4 || parts[3].rfind("threads:", 0) != 0) continue;
            // With --benchmark_repetitions the best run counts: other load only slows a run.
            if (r.run_type == Run::RT_Aggregate) continue;
            // A new entry starts at 0, so the first run always replaces it and later repetitions
            // can only raise it.
            double& best = results_[parts[0] + "/" + parts[1] + "/" + parts[3]][parts[2]];
            best = std::max(best, it->second.value);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nmicro-kernel: %s", korvilan::currentGemmKernelName());
#if PLENMOR_BENCH_OPENBLAS
        std::printf(", OpenBLAS core: %s", openblas_get_corename());
#endif
        std::printf(", FMA peak per core (%s): %.1f GFLOP/s\n", g_peak_unit, g_peak_flops * 1e-9);
        std::printf("%-48s %10s %8s  ratios (ours / reference)\n", "case", "GFLOP/s", "of_peak");
        // Each of our variants gets its own line, set against each reference of the same shape and
        // thread count. Runs excluded by a filter leave no entry, so their ratio is simply not
        // printed.
        for (const auto& [group, libs] : results_) {
            for (const auto& [ours_name, ours] : libs) {
                if (ours_name.rfind("ours", 0) != 0) continue;
                std::printf("%-48s %10.1f %8.2f ", (group + " " + ours_name).c_str(), ours,
                            ours * 1e9 / (g_peak_flops * threadsOf(group)));
                for (const auto& [ref_name, ref] : libs)
                    if (ref_name.rfind("ours", 0) != 0 && ref > 0) std::printf(" %s %.2fx", ref_name.c_str(), ours / ref);
                std::printf("\n");
            }
        }
    }

private:
    // Case with thread count, then library name, to the best GFLOP/s seen. The sorted maps fix the
    // order of the table whatever order the runs came in.
    std::map<std::string, std::map<std::string, double>> results_;
};

void registerAll() {
    std::vector<Lib> gemm_libs{Lib::Ours, Lib::OpenCv};
#if PLENMOR_BENCH_OPENBLAS
    gemm_libs.push_back(Lib::OpenBlas);
#endif
#if PLENMOR_BENCH_DNNL
    gemm_libs.push_back(Lib::Dnnl);
#endif
    std::vector<std::pair<std::string, GemmShape>> shapes;
    for (long s : {256, 512, 1024, 2048}) shapes.push_back({"square" + std::to_string(s), {s, s, s}});
    // The head network's convolutions as products: cout x pixels x (cin*9).
    shapes.push_back({"conv_m12_n262144_k27", {12, 262144, 27}});
    // The same work as the convolution case 3x3_c32_256: 32 outputs, 256 * 256 = 65,536 pixels and
    // 32 * 9 = 288 weights. This lets the bare product be compared with the whole convolution.
    shapes.push_back({"conv_m32_n65536_k288", {32, 65536, 288}});
    shapes.push_back({"conv_m8_n262144_k108", {8, 262144, 108}});
    shapes.push_back({"conv_m128_n4096_k1152", {128, 4096, 1152}});
    shapes.push_back({"conv_m280_n4096_k2520", {280, 4096, 2520}});
    for (const auto& [name, shape] : shapes)
        for (Lib lib : gemm_libs) {
            // OpenCV is timed only up to 512^3 = 134,217,728 multiply-adds. square512 is exactly
            // at the limit and stays in, while square1024 is left out.
            if (lib == Lib::OpenCv && shape.m * shape.n * shape.k > 512L * 512 * 512) continue;
            benchmark::RegisterBenchmark(("gemm/" + name + "/" + libName(lib)).c_str(), BM_Gemm, shape, lib)
                ->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
        }

    const ConvShape convs[] = {
        {"3x3_c12_512", 12, 12, 512, 512, 3, 1},   {"3x3_c32_256", 32, 32, 256, 256, 3, 1},
        {"3x3_c128_64", 128, 128, 64, 64, 3, 1},   {"3x3_c280_32", 280, 280, 32, 32, 3, 1},
        {"3x3_s2_c32to64_256", 32, 64, 256, 256, 3, 2}, {"3x3_s2_c64to128_128", 64, 128, 128, 128, 3, 2},
        {"1x1_c128_64", 128, 128, 64, 64, 1, 1},   {"1x1_c280_32", 280, 280, 32, 32, 1, 1},
        // Output widths that are not a multiple of 8: blocks of 8 pixels span two output rows.
        {"3x3_c32_252", 32, 32, 252, 252, 3, 1},   {"3x3_c128_60", 128, 128, 60, 60, 3, 1},
        {"3x3_s2_c32to64_250", 32, 64, 250, 250, 3, 2},
    };
    std::vector<ConvKind> kinds{ConvKind::Float, ConvKind::U8, ConvKind::U16, ConvKind::Deformable, ConvKind::OpenCv};
#if PLENMOR_BENCH_DNNL
    kinds.push_back(ConvKind::DnnlNchw);
    kinds.push_back(ConvKind::DnnlBlocked);
#endif
    for (const ConvShape& s : convs)
        for (ConvKind k : kinds) {
            if (k == ConvKind::Deformable && s.k == 1) continue;
            // Shape and kind are copied into the registered benchmark, so it does not matter that
            // the array is gone when it runs. The shape's name is a string literal, which stays
            // valid.
            benchmark::RegisterBenchmark((std::string("conv/") + s.name + "/" + convName(k)).c_str(), BM_Conv, s, k)
                ->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
        }

    // The name follows the kind/shape/lib pattern that RatioReporter splits, and it shares the
    // first two parts with the sgemv case, so the two meet on one line of the table.
    benchmark::RegisterBenchmark("gemva/4096x4096/ours_u8", BM_Gemva, 4096L, 4096L, false)
        ->ArgName("threads")->Arg(1)->Arg(8)->UseRealTime();
#if PLENMOR_BENCH_OPENBLAS
    benchmark::RegisterBenchmark("gemva/4096x4096/sgemv_f32", BM_Gemva, 4096L, 4096L, true)
        ->ArgName("threads")->Arg(1)->Arg(8)->UseRealTime();
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // These two force an older OpenBLAS kernel; the comparison wants its own choice.
    for (const char* name : {"OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"})
        if (const char* value = std::getenv(name))
            std::fprintf(stderr, "note: %s=%s is set; unset it for OpenBLAS's own kernel choice\n",
                         name, value);
    InitTaskmgr();
    // The peak has to be known before the first result is reported, and the benchmarks have to be
    // registered before they are run. Measuring here, ahead of the benchmarks, also keeps their
    // threads from disturbing it.
    measurePeak();
    registerAll();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
