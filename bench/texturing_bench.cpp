// The texturing stage at the head pipeline's sizes: a 1024 x 1024 predicted texture moved into
// a 2048 x 2048 template layout (closest points, sampling, both inpainting passes) with 10, 25
// and 50 % of the template's texels as holes, then blended into a template texture with the
// solve at 512 x 512. Reported per stage in milliseconds, with the process's peak resident
// memory so far (the cases run in increasing hole size).
#include "texturing/blending/texture_blending.h"
#include "texturing/transfer/texture_transfer.h"

#include "foundation/check.h"
#include "texturing_fixtures.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cmath>

namespace {

using texturing_fixtures::grid;

float height(double x, double y) { return float(0.1 * std::sin(3 * x) * std::cos(2 * y)); }

korvilan::Mesh layout(int n, double size, bool transposed) {
    return grid(
        n, n,
        [&](int r, int c) { return cv::Point3f(c / float(n - 1), r / float(n - 1), height(c / (n - 1.0), r / (n - 1.0))); },
        [&](int r, int c) {
            const double u = c / (n - 1.0) * (size - 1), v = r / (n - 1.0) * (size - 1);
            return transposed ? cv::Point2d(v, u) : cv::Point2d(u, v);
        });
}

// Level 0 (inpainted from sampled texels) in discs covering about `fraction` of the texture,
// 255 (sampled) elsewhere.
cv::Mat regionMask(double fraction) {
    cv::Mat mask(2048, 2048, CV_8UC1, cv::Scalar(255));
    cv::RNG rng(5);
    while (cv::countNonZero(mask == 0) < fraction * mask.total()) {
        cv::circle(mask, cv::Point(rng.uniform(0, 2048), rng.uniform(0, 2048)), rng.uniform(20, 200), cv::Scalar(0), -1);
    }
    return mask;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_TexturingStage(benchmark::State& state) {
    FLAGS_minloglevel = 2;
    const int previous = cv::getNumThreads();
    cv::setNumThreads(int(state.range(1)));
    static korvilan::Mesh source = [] {
        korvilan::Mesh mesh = layout(97, 1024, false);
        mesh.parametrization.texture.create(1024, 1024, CV_8UC3);
        cv::RNG(1).fill(mesh.parametrization.texture, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(mesh.parametrization.texture, mesh.parametrization.texture, cv::Size(0, 0), 3);
        return mesh;
    }();
    const cv::Mat mask = regionMask(state.range(0) / 100.0);
    const cv::Mat templateTexture(2048, 2048, CV_8UC3, cv::Scalar(140, 170, 220));
    cv::Mat weights(2048, 2048, CV_32FC1, cv::Scalar(0.0f));
    cv::circle(weights, cv::Point(1024, 1024), 700, cv::Scalar(1.0f), -1);
    cv::GaussianBlur(weights, weights, cv::Size(0, 0), 60);
    double transferMs = 0, blendMs = 0;
    for (auto _ : state) {
        korvilan::Mesh destination = layout(65, 2048, true);
        destination.parametrization.texture = templateTexture.clone();
        cv::Mat outputMask;
        auto start = std::chrono::steady_clock::now();
        transferTexture(source, mask, destination, outputMask, nullptr);
        transferMs += millisecondsSince(start);
        start = std::chrono::steady_clock::now();
        blendTextures(destination.parametrization.texture, templateTexture, weights, cv::Size(512, 512), 1.0f, 1e-4f,
                      false, false, nullptr);
        blendMs += millisecondsSince(start);
    }
    cv::setNumThreads(previous);
    const double runs = double(state.iterations());
    state.counters["transfer_inpaint_ms"] = transferMs / runs;
    state.counters["blend_ms"] = blendMs / runs;
    state.counters["peak_rss_MB"] = peakMegabytes();
}

}  // namespace

// Arguments: percent of holes, threads.
BENCHMARK(BM_TexturingStage)
    ->Args({10, 6})
    ->Args({25, 6})
    ->Args({50, 6})
    ->Args({50, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_MAIN();
