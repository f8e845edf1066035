// The transfer of two textures (colour and RGBA) onto another layout at 2048 x 2048, on the
// parallel runtime's default team and on one thread; the summary prints their ratio.
#include "pipeline/animated_face/outputs/multi_texture_transfer.h"
#include "ratio_report.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>

namespace {

constexpr int kTexture = 2048;
// 89 x 89 squares of two triangles make 15,842 faces.
constexpr int kGrid = 90;  // about 16k faces, the size of a face template

// A grid over the unit square; `transposed` exchanges the axes of its layout.
korvilan::Mesh grid(bool transposed, double scale) {
    korvilan::Mesh mesh;
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i)
            mesh.vertices.emplace_back(float(i) / (kGrid - 1), float(j) / (kGrid - 1), 0.0f);
    // v % kGrid is the column and v / kGrid the row. For vertex 89, the end of the first row, a =
    // 1 and b = 0: the plain layout at scale 2048 gives (2048, 0), the transposed one at scale 1
    // gives (0.05, 0.95). The transposed layout thus keeps a margin of 0.05 on each side.
    const auto uv = [&](size_t v) {
        const double a = double(v % kGrid) / (kGrid - 1), b = double(v / kGrid) / (kGrid - 1);
        return transposed ? cv::Point_<double>(0.05 + 0.9 * b, 0.05 + 0.9 * a) * scale : cv::Point_<double>(a, b) * scale;
    };
    for (size_t j = 0; j + 1 < kGrid; ++j)
        for (size_t i = 0; i + 1 < kGrid; ++i) {
            const size_t v = j * kGrid + i;
            mesh.faces.push_back({v, v + 1, v + kGrid});
            mesh.faces.push_back({v + 1, v + kGrid + 1, v + kGrid});
        }
    for (const auto& face : mesh.faces) mesh.parametrization.uvMapping.push_back({uv(face[0]), uv(face[1]), uv(face[2])});
    return mesh;
}

struct Fixture {
    // The two meshes have identical vertices and faces and differ in layout alone. The source's
    // coordinates are in texture pixels, the template's in the unit square.
    korvilan::Mesh source = grid(false, kTexture);
    korvilan::Mesh transferTemplate = grid(true, 1.0);
    std::vector<cv::Mat> inputs;
    Fixture() {
        cv::Mat colour(kTexture, kTexture, CV_8UC3), rgba(kTexture, kTexture, CV_8UC4);
        // The upper bound of randu is exclusive, so values run from 0 to 254, alpha included.
        cv::randu(colour, 0, 255);
        cv::randu(rgba, 0, 255);
        inputs = {colour, rgba};
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// A thread count of 0 leaves the OpenMP default in force; a positive one replaces it for the loop.
// The earlier setting is restored at the end so the next benchmark isn't affected.
void transfer(benchmark::State& state, int threads) {
    const Fixture& f = fixture();
    const int saved = omp_get_max_threads();
    if (threads > 0) omp_set_num_threads(threads);
    for (auto _ : state) {
        // The outputs match the inputs in order and channel count, three then four. They are
        // allocated and filled again in each iteration, so that work is part of the time for
        // either team size.
        std::vector<cv::Mat> outputs = {cv::Mat(kTexture, kTexture, CV_8UC3, cv::Scalar(10, 20, 30)),
                                        cv::Mat(kTexture, kTexture, CV_8UC4, cv::Scalar(10, 20, 30, 0))};
        korvilan::transferTextureForTavrel(f.source, f.inputs, outputs, f.transferTemplate);
        benchmark::DoNotOptimize(outputs[0].data);
    }
    omp_set_num_threads(saved);
}

void BM_TransferTextures(benchmark::State& state) {
    transfer(state, 0);
}
void BM_TransferTexturesOneThread(benchmark::State& state) {
    transfer(state, 1);
}
// Wall-clock time is needed here, since the main thread's CPU time would not show the gain of a
// team. UseRealTime and Iterations also become part of the reported name.
BENCHMARK(BM_TransferTextures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TransferTexturesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& t) {
        // These keys must follow the registrations above, including the iteration counts. If
        // either is changed on one side alone, the lookup fails and no ratio is printed.
        const auto many = t.find("BM_TransferTextures/iterations:3/real_time"),
                   one = t.find("BM_TransferTexturesOneThread/iterations:1/real_time");
        if (many != t.end() && one != t.end() && many->second > 0)
            std::printf("texture transfer: one thread / default team = %.1f\n", one->second / many->second);
    });
}
