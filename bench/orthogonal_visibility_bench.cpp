// computeOrthogonalVisibility's sweep beside the same pair rule over all pairs of kept faces,
// plain and with their boxes tested first, on 10,000 faces: a soup of random triangles and a
// crumpled grid (a height field with folds, whose faces share vertices). The run ends with the
// ratios all pairs / sweep (goal: at least 20).
#include "mesh/rendering/occlusion_pairs.h"
#include "mesh/rendering/orthogonal_visibility.h"
#include "mesh/rendering/occlusion_all_pairs.h"

#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace {

using P3 = cv::Point3_<float>;

struct Scene {
    std::vector<P3> vertices;
    std::vector<std::vector<size_t>> faces;
};

// Kind 0 is the soup and kind 1 the crumpled grid; no other value is valid, as it indexes the
// array directly. Both scenes are built on the first call, whichever is asked for, and outside the
// timed loops.
const Scene& scene(int kind) {
    static const Scene scenes[2] = {
        [] {
            Scene s;
            // The fixed seed makes the sweep and the all-pairs run work on the same soup from one
            // run to the next.
            std::mt19937 rng(1);
            // Corners lie within 0.03 of the centre along each axis, so a triangle's box is at
            // most about 0.06 wide in a field 2 wide. Few boxes overlap, which favours testing
            // them first.
            std::uniform_real_distribution<float> centre(-1, 1), depth(2, 4), offset(-0.03f, 0.03f);
            for (size_t i = 0; i < 10000; ++i) {
                const P3 c(centre(rng), centre(rng), depth(rng));
                for (int k = 0; k < 3; ++k) s.vertices.push_back(c + P3(offset(rng), offset(rng), offset(rng)));
                // Triangles own their corners: face 2 uses vertices 6, 7 and 8. No two faces of
                // the soup share a vertex, unlike those of the grid.
                s.faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
            }
            return s;
        }(),
        [] {
            Scene s;
            const size_t n = 71;  // 2 * 70 * 70 = 9800 faces
            for (size_t r = 0; r <= n - 1; ++r) {
                for (size_t c = 0; c <= n - 1; ++c) {
                    // Both coordinates run from -1 to 1 over 71 samples, so c = 35 gives x = 0.
                    const double x = -1 + 2.0 * c / (n - 1), y = -1 + 2.0 * r / (n - 1);
                    // Folds along x: the surface doubles back over itself three times.
                    s.vertices.emplace_back(float(x + 0.08 * std::sin(12 * y)), float(y + 0.05 * std::sin(9 * x)),
                                            float(3 + 0.3 * std::cos(5 * x) * std::sin(4 * y)));
                }
            }
            for (size_t r = 0; r + 1 < n; ++r) {
                for (size_t c = 0; c + 1 < n; ++c) {
                    // The two faces share the edge from a + 1 to a + n. For r = 1, c = 0 they are
                    // (71, 142, 72) and (72, 142, 143).
                    const size_t a = r * n + c;
                    s.faces.push_back({a, a + n, a + 1});
                    s.faces.push_back({a + 1, a + n, a + n + 1});
                }
            }
            return s;
        }()};
    return scenes[kind];
}

void BM_Sweep(benchmark::State& state) {
    const Scene& s = scene(int(state.range(0)));
    std::vector<size_t> counts(s.faces.size());
    for (auto _ : state) {
        // Clearing the counts makes each iteration start alike, so the sum below reflects one call
        // however many iterations ran. The cost of clearing is in the measured time.
        std::fill(counts.begin(), counts.end(), 0);
        computeOrthogonalVisibility(s.vertices, s.faces, counts);
        benchmark::DoNotOptimize(counts.data());
    }
    size_t visible = 0;
    // The sum is the number of visible faces as long as a face's count is 0 or 1. It can then be
    // compared with the same counter of BM_AllPairs, which counts the faces not hidden.
    for (size_t c : counts) visible += c;
    state.counters["faces"] = double(s.faces.size());
    state.counters["visible"] = double(visible);
}

void BM_AllPairs(benchmark::State& state) {
    const Scene& s = scene(int(state.range(0)));
    size_t visible = 0, pairs = 0;
    for (auto _ : state) {
        // The second argument of the benchmark chooses whether boxes are tested before the pair
        // rule.
        const mesh_detail::ViewFaces view = testing_support::hideByAllPairs(s.vertices, s.faces, &pairs, state.range(1) != 0);
        // visible lives outside the loop because it is reported afterwards. Without this reset it
        // would add up over the iterations.
        visible = 0;
        for (bool h : view.hidden) visible += !h;
        benchmark::DoNotOptimize(visible);
    }
    state.counters["faces"] = double(s.faces.size());
    state.counters["visible"] = double(visible);
    state.counters["pairs"] = double(pairs);
}

BENCHMARK(BM_Sweep)->ArgName("grid")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The product gives four runs, with names such as BM_AllPairs/grid:0/boxes:1. The summary in main
// builds the same strings, so the argument names and their order must agree with it.
BENCHMARK(BM_AllPairs)->ArgNames({"grid", "boxes"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& times) {
        // All pairs over the sweep, per scene.
        for (const char* grid : {"0", "1"}) {
            const std::string sweep = std::string("BM_Sweep/grid:") + grid;
            const std::string plain = std::string("BM_AllPairs/grid:") + grid + "/boxes:0";
            const std::string boxes = std::string("BM_AllPairs/grid:") + grid + "/boxes:1";
            // A scene is skipped unless all three of its times exist, as after a filtered run.
            if (!times.count(sweep) || !times.count(plain) || !times.count(boxes)) continue;
            // Both ratios have the sweep as divisor, so values above one favour it: 100 ms against
            // 4 ms prints 25.0.
            std::printf("%-14s sweep %8.3f ms   all pairs %9.3f ms (ratio %.1f)   boxes first %8.3f ms (ratio %.1f)\n",
                        grid[0] == '1' ? "crumpled grid" : "soup", times.at(sweep), times.at(plain),
                        times.at(plain) / times.at(sweep), times.at(boxes), times.at(boxes) / times.at(sweep));
        }
    });
}
