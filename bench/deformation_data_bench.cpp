// A haircut of about 20,000 vertices moved onto a fitted head (the template of 14,440 faces
// under a known smooth deformation) through its precomputed deformation data: every vertex
// free (one sparse solve of twelve right-hand sides) or every vertex fixed to its anchor (no
// solve). Beside it, the transfer haircuts without data take (closest points to the head and
// the point-list transfer, with the haircut transfer's constants), on the same haircut; the
// field itself is computed once per avatar and timed apart.
#include "fitting/deformation/deformation_transfer.h"
#include "fitting/deformation_data/deformation_data.h"
#include "fitting/deformation_data/transform_field.h"

#include "fitting_fixtures.h"
#include "foundation/check.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace {

using P3 = cv::Point3_<float>;

struct Scene {
    korvilan::Mesh head = fitting_fixtures::trimmedTemplate(14440);
    std::vector<P3> fitted = fitting_fixtures::deformAll(head.vertices);
    korvilan::Mesh hair;
    cv::Mat field;
    std::string data;

    Scene() {
        FLAGS_minloglevel = 2;
        // The upper half of a finer shell 5 mm off the head: about 20,000 vertices.
        const korvilan::Mesh shell = fitting_fixtures::sphere(6, 0.105f);
        std::vector<size_t> renumbered(shell.vertices.size(), std::numeric_limits<size_t>::max());
        for (const auto& face : shell.faces) {
            if (shell.vertices[face[0]].y + shell.vertices[face[1]].y + shell.vertices[face[2]].y < 0.0f) continue;
            std::vector<size_t> corners;
            for (const size_t v : face) {
                if (renumbered[v] == std::numeric_limits<size_t>::max()) {
                    renumbered[v] = hair.vertices.size();
                    hair.vertices.push_back(shell.vertices[v]);
                }
                corners.push_back(renumbered[v]);
            }
            hair.faces.push_back(corners);
        }
        extractTransform(head.vertices, head.faces, fitted, field, 0.001f, 0.0001f, -2);
        char path[] = "/tmp/plenmor_haircut_XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0) close(fd);
        transferTransformPrepareData(head.vertices, hair.vertices, hair.faces, path);
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::remove(path);
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

void BM_TransferTransformData(benchmark::State& state) {
    const Scene& s = scene();
    const float weight = state.range(0) == 0 ? 1.0f : std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> weights(s.hair.vertices.size(), weight);
    for (auto _ : state) {
        std::istringstream in(s.data);
        std::vector<P3> vertices = s.hair.vertices;
        transferTransform(in, s.field, vertices, weights, nullptr);
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetLabel(state.range(0) == 0 ? "free" : "fixed");
    state.counters["vertices"] = double(s.hair.vertices.size());
}

void BM_TransferTransform2(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        std::vector<P3> vertices = s.hair.vertices;
        transferTransform2(s.head.vertices, s.head.faces, s.fitted, vertices, s.hair.faces, true, 1e-5f, 0.001f, 0.001f,
                           1e-6f, 0.0f, 0.0f, false);
        benchmark::DoNotOptimize(vertices.data());
    }
    state.counters["vertices"] = double(s.hair.vertices.size());
}

void BM_ExtractTransform(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        cv::Mat field;
        extractTransform(s.head.vertices, s.head.faces, s.fitted, field, 0.001f, 0.0001f, -2);
        benchmark::DoNotOptimize(field.data);
    }
    state.counters["head_vertices"] = double(s.head.vertices.size());
}

}  // namespace

BENCHMARK(BM_TransferTransformData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferTransform2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractTransform)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
