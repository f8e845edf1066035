// Haircut transfer of 8 haircuts of 30k vertices against one (threads as OpenCV chooses;
// counter "ratio" = 8 haircuts over 1, target 1.5), fixGeometryMap and
// regularizeHairMultipliers on 256 x 256 maps (target 200 ms), the whole fixGeometryMap call
// beside CHOLMOD's factorisation of the same matrix (target ratio 3; Eigen's simplicial LDL^T
// in float, the library's former solve, as a counter), and realignHaircut on 20k haircut
// vertices (target 1 s).
#include "avatar/hair_maps/hair_map_regularization.h"
#include "avatar/haircuts/haircut_realignment.h"
#include "avatar/haircuts/haircut_transfer.h"

#include "avatar_fixtures.h"
#include "fitting/deformation_data/deformation_data.h"
#include "foundation/check.h"
#include "support/cholmod_view.h"
#include "support/temp_dir.h"

#include <Eigen/SparseCholesky>
#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using avatar_fixtures::P3;
using avatar_fixtures::SimpleMesh;

// Hair over the whole 256 x 256 map except a band of rows at the top: about 60k unknowns.
struct HairMaps {
    cv::Mat bald{256, 256, CV_32FC1, cv::Scalar(0.1)};
    cv::Mat hair{256, 256, CV_32FC1, cv::Scalar(0.12)};
    cv::Mat mask{256, 256, CV_32FC1, cv::Scalar(1.0)};
    // Rows 0 to 15 are cleared and rows 16 to 255 stay at one, which leaves 240 * 256 = 61440
    // masked pixels. hairMapMatrix writes the same 240 rows as a constant, so a change of the band
    // here must be repeated there or the comparison runs on two different problems.
    HairMaps() { mask.rowRange(0, 16).setTo(0.0); }
};

void BM_FixGeometryMap256(benchmark::State& state) {
    const HairMaps maps;
    for (auto _ : state) {
        // clone() gives each iteration its own pixels. A plain cv::Mat assignment would share
        // them, and later iterations would start from a map that is already processed.
        cv::Mat hair = maps.hair.clone();
        fixGeometryMap(maps.bald, hair, maps.mask);
        benchmark::DoNotOptimize(hair.data);
    }
}

void BM_RegularizeHairMultipliers256(benchmark::State& state) {
    cv::Mat m(256, 256, CV_32FC1);
    cv::randu(m, 0.5, 1.5);
    for (auto _ : state) {
        cv::Mat copy = m.clone();
        regularizeHairMultipliers(copy);
    }
}

// The fixGeometryMap matrix of HairMaps: cylinder Laplacian + 0.001 I over rows 16..255.
Eigen::SparseMatrix<float> hairMapMatrix() {
    const int rows = 240, cols = 256, n = rows * cols;
    std::vector<Eigen::Triplet<float>> entries;
    // Only entries with row >= column are stored, so each pair of neighbours appears once. This is
    // the half that Eigen::Lower names in the benchmark below.
    for (int i = 0; i < n; ++i) {
        const int x = i % cols, y = i / cols;
        float diagonal = 0.001f + 2.0f;  // left and right always exist
        // The columns wrap around, and the test against i keeps one of the two mirrored entries.
        // Pixel 0 has right = 1 and left = 255 and stores both; pixel 255 has right = 0 and left =
        // 254 and stores neither, since those pairs were entered from the other side.
        const int right = y * cols + (x + 1) % cols;
        if (right > i) entries.emplace_back(right, i, -1.0f);
        const int left = y * cols + (x + cols - 1) % cols;
        if (left > i) entries.emplace_back(left, i, -1.0f);
        diagonal += 1.0f;  // the row above exists: the fixed band, or an unknown entered from below
        // The last row has no neighbour below, so its diagonal is 3.001, while the other rows get
        // 4.001. In row 0 the neighbour above lies in the fixed band: it counts in the diagonal
        // but has no entry of its own.
        if (y < rows - 1) {
            diagonal += 1.0f;
            entries.emplace_back(i + cols, i, -1.0f);
        }
        entries.emplace_back(i, i, diagonal);
    }
    Eigen::SparseMatrix<float> a(n, n);
    a.setFromTriplets(entries.begin(), entries.end());
    return a;
}

void BM_HairMapSolveVsCholmod(benchmark::State& state) {
    const HairMaps maps;
    const Eigen::SparseMatrix<float> a = hairMapMatrix();
    // The conversion to double happens once, before the loop, so it is in none of the three times.
    const Eigen::SparseMatrix<double> ad = a.cast<double>();
    cholmod_common common;
    cholmod_start(&common);
    double ours = 0, simplicial = 0, reference = 0;
    for (auto _ : state) {
        cv::Mat hair = maps.hair.clone();
        auto started = std::chrono::steady_clock::now();
        fixGeometryMap(maps.bald, hair, maps.mask);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        started = std::chrono::steady_clock::now();
        // compute() orders, analyses and factorises; no right-hand side is solved here. The solver
        // is constructed inside the timed span, so nothing is reused from the iteration before.
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<float>, Eigen::Lower, Eigen::AMDOrdering<int>> solver;
        solver.compute(a);
        simplicial += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        cholmod_sparse view = testing_support::cholmodView(ad, -1);
        started = std::chrono::steady_clock::now();
        // The analysis allocates a new factor and the factorisation fills it, so both belong to
        // the time. The factor is freed after the clock is read, once per iteration and before
        // cholmod_finish.
        cholmod_factor* factor = cholmod_analyze(&view, &common);
        cholmod_factorize(&view, factor, &common);
        reference += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cholmod_free_factor(&factor, &common);
    }
    cholmod_finish(&common);
    state.counters["ours_ms"] = 1e3 * ours / double(state.iterations());
    state.counters["simplicial_ms"] = 1e3 * simplicial / double(state.iterations());
    state.counters["cholmod_ms"] = 1e3 * reference / double(state.iterations());
    // The whole fixGeometryMap call stands over a bare factorisation, so the ratio also carries
    // everything else that call does. It is a ratio of summed times: 300 ms over 100 ms gives 3.
    state.counters["ratio"] = ours / reference;
}

void BM_RealignHaircut20k(benchmark::State& state) {
    const SimpleMesh head = avatar_fixtures::sphere(4, 0.1f);
    const SimpleMesh haircut = avatar_fixtures::cap(6, 0.0995f, 0.0f);
    state.counters["haircut_vertices"] = double(haircut.vertices.size());
    for (auto _ : state) {
        // Every iteration starts from the unaligned vertices, because realignHaircut gets the copy
        // and not the fixture.
        std::vector<P3> vertices = haircut.vertices;
        realignHaircut(head.vertices, head.faces, vertices, haircut.faces, 0.001f, 0.01f);
    }
}

// The transfer of n haircuts of about 30k vertices each, with data.bin, into memory.
double transferSeconds(int count) {
    // The three statics are initialised in this order on the first call, and the last one relies
    // on the other two. All of it happens before the clock below starts, so the returned seconds
    // leave it out, though the benchmark's own wall time includes it.
    static testing_support::TempResourceFolder store{false};
    static const SimpleMesh head = avatar_fixtures::sphere(3, 0.1f);
    static const bool stored = [] {
        const SimpleMesh cut = avatar_fixtures::cap(6, 0.105f, -0.01f);
        testing_support::TempDir scratch;
        transferTransformPrepareData(head.vertices, cut.vertices, cut.faces, scratch.file("data.bin"));
        // The bytes are read into a string while the scratch folder still exists, and are then
        // stored under each haircut.
        const std::string data = testing_support::TempDir::read(scratch.file("data.bin"));
        // All eight haircuts share one mesh and one data.bin, so each costs the same work. Only h0
        // to h7 exist, which makes 8 the largest useful count.
        for (int i = 0; i < 8; ++i) {
            avatar_fixtures::putHaircut(store, "brolt/h" + std::to_string(i), cut);
            store.put("haircuts/brolt/h" + std::to_string(i) + "/data.bin", data);
        }
        return true;
    }();
    (void)stored;
    std::vector<P3> fitted = head.vertices;
    // The target head is the template scaled by 5 percent, so source and target positions differ.
    for (P3& v : fitted) v *= 1.05f;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("brolt\\h" + std::to_string(i));
    std::vector<std::string> fileNames;
    std::map<std::string, korvilan::PlenmorModel> models;
    const auto started = std::chrono::steady_clock::now();
    transformHairsFast(head.vertices, fitted, head.faces, names, "", fileNames, false, false, false, true,
                       MESH_FORMAT_PLY, -1, nullptr, nullptr, &models);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_TransformHairs8Versus1(benchmark::State& state) {
    // Messages below error level are dropped so that logging does not weigh on the times. The flag
    // is global and stays set afterwards.
    FLAGS_minloglevel = 2;
    double one = 0, eight = 0;
    for (auto _ : state) {
        // One and eight haircuts run in turns within each iteration, so a change in the machine's
        // load touches both sums. If one takes 0.2 s and eight take 0.3 s, the ratio is 1.5.
        one += transferSeconds(1);
        eight += transferSeconds(8);
    }
    state.counters["one_s"] = one / double(state.iterations());
    state.counters["eight_s"] = eight / double(state.iterations());
    state.counters["ratio"] = eight / one;
    state.counters["threads"] = cv::getNumThreads();
}

}  // namespace

BENCHMARK(BM_FixGeometryMap256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegularizeHairMultipliers256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HairMapSolveVsCholmod)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RealignHaircut20k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TransformHairs8Versus1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
