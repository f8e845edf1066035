// Blendshape creation on the head-sized template (20480 triangles, 10242 vertices): the 51
// shapes of a preprocessed set on one core (target 0.5 s), the one factorisation of the
// pinned transfer beside CHOLMOD's on the same matrix (target ratio 2), and carrying 51
// shapes onto a final mesh of 61k vertices (target 1 s).
#include "avatar/blendshapes/blendshape_creation.h"
#include "avatar/blendshapes/pinned_gradient_transfer.h"
#include "avatar/blendshapes/surface_correspondence.h"
#include "blendshape_fixtures/blendshape_fixtures.h"
#include "foundation/check.h"
#include "ratio_report.h"
#include "support/resource_folder.h"
#include "support/cholmod_view.h"

#include <Eigen/SparseCholesky>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <cstdio>

namespace {

using blendshape_fixtures::Points;
using P3 = cv::Point3_<float>;

double seconds(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_CreateBlendshapes51Preprocessed(benchmark::State& state) {
    FLAGS_minloglevel = 2;
    // The target is for one core, and OpenCV would otherwise spread its parallel loops over
    // several.
    cv::setNumThreads(1);
    const auto& mesh = blendshape_fixtures::headSizedTemplate();
    testing_support::TempResourceFolder store(false);
    // The callback stores each entry under the same prefix that createBlendshapes is given below.
    // The store is declared outside the loop so the entries last through all runs.
    blendshape_fixtures::writeBlendshapeSet(
        mesh, [&](const std::string& e, const std::string& b) { store.put("blendshapes/mobile/" + e, b); }, true);
    Points avatar;
    // Scaling by 1.1 and shifting keeps the vertex order and count, so avatar and template still
    // correspond index by index.
    for (const P3& p : mesh.vertices) avatar.push_back(p * 1.1f + P3(0.01f, 0.02f, -0.03f));
    for (auto _ : state) {
        std::vector<std::string> names;
        std::vector<Points> deltas;
        createBlendshapes(avatar, mesh.vertices, "blendshapes/mobile", names, deltas);
        benchmark::DoNotOptimize(deltas.data());
    }
    state.counters["faces"] = double(mesh.faces.size());
}

void BM_PinnedFactorisationVsCholmod(benchmark::State& state) {
    const auto& mesh = blendshape_fixtures::headSizedTemplate();
    // Building the system is outside both timings; the two solvers factorise the same matrix.
    const auto system = blendshapes_detail::buildPinnedGradientSystem(mesh.vertices, mesh.faces, mesh.pins);
    const Eigen::SparseMatrix<double> normal = system.normalMatrix();
    cholmod_common common;
    cholmod_start(&common);
    // Its simplicial LDL^T, on one core like ours (the supernodal one hands blocks to BLAS
    // threads, which a shared machine makes slower, not faster).
    common.supernodal = CHOLMOD_SIMPLICIAL;
    // Leaves the factor in LDL^T form, the one that Eigen's SimplicialLDLT computes.
    common.final_ll = 0;
    double ours = 0, reference = 0;
    for (auto _ : state) {
        // One iteration runs both solvers, so the library's own time covers their sum. Separate
        // clocks keep them apart, each covering the ordering and symbolic analysis as well as the
        // numeric step.
        auto started = std::chrono::steady_clock::now();
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> solver;
        solver.analyzePattern(normal);
        solver.factorize(normal);
        ours += seconds(started);
        // Checked after the clock is read. The rest of this iteration still runs; the loop ends at
        // its next check.
        if (solver.info() != Eigen::Success) state.SkipWithError("factorisation failed");

        cholmod_sparse view = testing_support::cholmodView(normal, 1);
        // Restarted after the view is made, so preparing CHOLMOD's input doesn't count against it.
        started = std::chrono::steady_clock::now();
        cholmod_factor* factor = cholmod_analyze(&view, &common);
        cholmod_factorize(&view, factor, &common);
        reference += seconds(started);
        state.counters["cholmod_factor_nnz"] = double(common.lnz);
        // CHOLMOD allocates a new factor each time, and it must be freed through the same common,
        // before cholmod_finish.
        cholmod_free_factor(&factor, &common);
    }
    cholmod_finish(&common);
    state.counters["unknowns"] = double(normal.rows());
    // The sums are in seconds: 0.5 s over 5 iterations gives 100 ms. A ratio above 1 means ours is
    // the slower.
    state.counters["ours_ms"] = 1e3 * ours / double(state.iterations());
    state.counters["cholmod_ms"] = 1e3 * reference / double(state.iterations());
    state.counters["ratio"] = ours / reference;
}

void BM_CarryTo61kFinalMesh(benchmark::State& state) {
    FLAGS_minloglevel = 2;
    cv::setNumThreads(1);
    const auto& mesh = blendshape_fixtures::headSizedTemplate();
    std::vector<Points> templateDeltas;
    for (size_t i = 0; i < 51; ++i) {
        const Points deformed = blendshape_fixtures::deformedVertices(mesh, i);
        Points d(deformed.size());
        // Deltas are offsets from the undeformed template, one per template vertex.
        for (size_t v = 0; v < d.size(); ++v) d[v] = deformed[v] - mesh.vertices[v];
        templateDeltas.push_back(d);
    }
    // The head split 1-to-4, and shells of the head 2, 4, ... mm outside it that the solve fills.
    auto [finalVertices, finalFaces] = blendshape_fixtures::splitOneToFour(mesh.vertices, mesh.faces, nullptr);
    for (int shell = 1; shell <= state.range(0); ++shell) {
        const float offset = 1.0f + 0.02f * float(shell);
        // Each shell appends the head's vertices again, so its faces are the template's shifted by
        // the count before it. The split head has 40,962 vertices; two shells of 10,242 bring it
        // to 61,446.
        const size_t first = finalVertices.size();
        for (const P3& p : mesh.vertices) finalVertices.push_back(p * offset);
        for (const auto& f : mesh.faces) finalFaces.push_back({first + f[0], first + f[1], first + f[2]});
    }
    for (auto _ : state) {
        // The carrying gets a copy, so each run starts from the template's deltas; the time
        // includes copying them.
        std::vector<Points> deltas = templateDeltas;
        benchmark::DoNotOptimize(
            blendshapes_detail::carryToFinalMesh(finalVertices, finalFaces, mesh.vertices, mesh.faces, deltas));
    }
    state.counters["final_vertices"] = double(finalVertices.size());
    // 10242 is the template's vertex count, added once per shell; it has to change along with the
    // template.
    state.counters["off_head"] = double(10242 * state.range(0));
}

}  // namespace

BENCHMARK(BM_CreateBlendshapes51Preprocessed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PinnedFactorisationVsCholmod)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// 61k final vertices, 20k of them off the head; and 41k, all on it.
BENCHMARK(BM_CarryTo61kFinalMesh)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& times) {
        // Prints nothing for a benchmark that was filtered out. The target is only shown beside
        // the time, and missing it fails nothing.
        const auto show = [&](const char* name, const char* what, double target) {
            const auto found = times.find(name);
            if (found != times.end()) std::printf("%s: %.0f ms (target %.0f ms)\n", what, found->second, target);
        };
        show("BM_CreateBlendshapes51Preprocessed/iterations:3/real_time", "51 preprocessed blendshapes, 20k faces", 500);
        show("BM_CarryTo61kFinalMesh/2/iterations:3/real_time", "51 blendshapes carried to 61k vertices", 1000);
        // The ratio is a counter of the benchmark, not one of the times passed in here, so this
        // line only points to it.
        std::printf("factorisation against CHOLMOD: see the ratio counter (target 2)\n");
    });
}
