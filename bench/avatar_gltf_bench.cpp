// The glTF conversion of a fitted avatar (15,232 faces, 51 blendshapes, the demo template's
// skeleton) and the skeleton transfer onto 60,000 vertices, beside the closest-point queries
// alone that the transfer builds on.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "avatar/gltf/avatar_gltf_conversion.h"
#include "avatar/skeleton/skeleton_transfer.h"
#include "core/mesh/skeleton_file.h"
#include "demo_avatar_fixture.h"
#include "ratio_report.h"

namespace {

using P3 = cv::Point3_<float>;

// The avatar is written once before the loop; each run converts it from that folder into the same
// folder, so file reading and writing are part of the time.
void BM_ConvertAvatarToGltf(benchmark::State& state) {
    const demo_avatar_fixture::DemoAvatar avatar;
    testing_support::TempDir folder;
    avatar.write(folder.path());
    for (auto _ : state) benchmark::DoNotOptimize(korvilan::convertAvatarToGLTF(folder.path(), folder.path()));
}

// The demo template with its skin, and 60,000 points spread over its faces and up to 2 cm off
// them.
struct TransferInput {
    demo_resources::HeadTemplate head = demo_resources::makeHeadTemplate(demo_resources::TemplateKind::head);
    std::vector<cv::Vec<float, 4>> weights;
    std::vector<cv::Vec<int, 4>> bones;
    korvilan::Mesh target;
    // Each vertex gets weights that sum to 1 and bones from the base-7 digits of its index, which
    // stay within 0 to 6 and vary between neighbours. Vertex 100 gets bones 2, 0 and 2; the fourth
    // has weight zero.
    TransferInput() {
        for (size_t v = 0; v < head.vertices.size(); ++v) {
            weights.emplace_back(0.5f, 0.3f, 0.2f, 0.f);
            bones.emplace_back(int(v % 7), int((v / 7) % 7), int((v / 49) % 7), 0);
        }
        for (int i = 0; i < 60000; ++i) {
            const std::vector<size_t>& f = head.faces[size_t(i) % head.faces.size()];
            // Both are at most 99 / 200 = 0.495, so 1 - a - b is at least 0.01 and the point lies
            // inside its face. For i = 1 they are 0.185 and 0.265, leaving 0.55 for the first
            // corner.
            const float a = float((i * 37) % 100) / 200.f, b = float((i * 53) % 100) / 200.f;
            const P3 p = head.vertices[f[0]] * (1 - a - b) + head.vertices[f[1]] * a + head.vertices[f[2]] * b;
            // Scales the point away from the origin by 1.00 to 1.10 in eleven steps: i = 0 stays
            // on the face, i = 10 goes furthest.
            target.vertices.push_back(p * (1.f + 0.1f * float(i % 11) / 10.f));
        }
    }
};

void BM_TransferSkeleton60k(benchmark::State& state) {
    const TransferInput input;
    // Built before the loop here and in BM_ClosestPointsOnly60k, so neither time includes it and
    // their ratio compares the transfer with its queries alone.
    const ClosestPointFinder finder(input.head.vertices, input.head.faces, ClosestPointFinderParams());
    korvilan::Mesh target = input.target;
    std::vector<cv::Vec<float, 4>> weights;
    std::vector<cv::Vec<int, 4>> bones;
    for (auto _ : state) {
        korvilan::transferSkeleton(finder, input.head.vertices, input.head.faces, input.weights, input.bones, target,
                                   weights, bones, 0.f);
        benchmark::DoNotOptimize(weights.data());
    }
}

void BM_ClosestPointsOnly60k(benchmark::State& state) {
    const TransferInput input;
    const ClosestPointFinder finder(input.head.vertices, input.head.faces, ClosestPointFinderParams());
    for (auto _ : state) {
        size_t sum = 0;
        for (const P3& p : input.target.vertices) {
            size_t face = 0;
            finder.getClosestPoint(p, &face);
            // Summing the faces gives each query a used result, so the compiler can't drop the
            // loop.
            sum += face;
        }
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

BENCHMARK(BM_ConvertAvatarToGltf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferSkeleton60k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClosestPointsOnly60k)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& times) {
        if (times.count("BM_ConvertAvatarToGltf")) {
            std::printf("convertAvatarToGLTF, 15,232 faces and 51 blendshapes: %.1f ms (target < 500 ms)\n",
                        times.at("BM_ConvertAvatarToGltf"));
        }
        // The ratio needs both times, and at() throws for a name that a filter left out.
        if (times.count("BM_TransferSkeleton60k") && times.count("BM_ClosestPointsOnly60k")) {
            std::printf(
                "transferSkeleton onto 60,000 vertices: %.1f ms (target < 200 ms); closest points alone %.1f ms, "
                "transfer / queries %.2f\n",
                times.at("BM_TransferSkeleton60k"), times.at("BM_ClosestPointsOnly60k"),
                times.at("BM_TransferSkeleton60k") / times.at("BM_ClosestPointsOnly60k"));
        }
    });
}
