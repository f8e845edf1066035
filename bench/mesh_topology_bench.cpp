// Connected components and face clustering on a grid of about a million faces cut into nine
// strips. The pass-by-pass peeling of components (selection, face matching and removal per
// component) runs beside findConnectedComponents as the reference.
#include "core/mesh.h"
#include "core/mesh_connectivity.h"

#include <benchmark/benchmark.h>
#include "foundation/check.h"

#include <algorithm>
#include <cmath>

namespace {

// 708 x 708 vertices; every 88th row of squares is left out, which gives nine strips.
const korvilan::Mesh& stripMesh() {
    static const korvilan::Mesh mesh = [] {
        FLAGS_minloglevel = 2;
        const size_t n = 708;
        korvilan::Mesh m;
        for (size_t y = 0; y < n; ++y) {
            for (size_t x = 0; x < n; ++x) {
                m.vertices.emplace_back(float(x), float(y), float(std::sin(x * 0.1) * std::cos(y * 0.1)));
            }
        }
        for (size_t y = 0; y + 1 < n; ++y) {
            if (y % 88 == 87) continue;
            for (size_t x = 0; x + 1 < n; ++x) {
                const size_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
                m.faces.push_back({a, b, d});
                m.faces.push_back({a, d, c});
            }
        }
        return m;
    }();
    return mesh;
}

void peelComponents(const korvilan::Mesh& mesh, std::vector<size_t>& componentOfFace) {
    componentOfFace.assign(mesh.faces.size(), korvilan::kNoMatchIndex);
    korvilan::Mesh working(mesh);
    for (size_t component = 0; !working.faces.empty(); ++component) {
        working.findEdgesFast(false);
        std::vector<size_t> selected, faceMap;
        korvilan::selectConnectedComponents(working, {0}, &selected, nullptr);
        korvilan::mapMeshFaces(working, mesh, faceMap);
        for (size_t f : selected) {
            if (faceMap[f] != korvilan::kNoMatchIndex) componentOfFace[faceMap[f]] = component;
        }
        working.removeFacesFromMesh(selected);
    }
}

void BM_PeelComponentsReference(benchmark::State& state) {
    const korvilan::Mesh& mesh = stripMesh();
    std::vector<size_t> components;
    for (auto _ : state) peelComponents(mesh, components);
    state.counters["faces"] = double(mesh.faces.size());
    state.counters["components"] = double(*std::max_element(components.begin(), components.end()) + 1);
}
BENCHMARK(BM_PeelComponentsReference)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FindConnectedComponents(benchmark::State& state) {
    const korvilan::Mesh& mesh = stripMesh();
    std::vector<size_t> components, reference;
    for (auto _ : state) korvilan::findConnectedComponents(mesh, components);
    peelComponents(mesh, reference);
    CHECK(components == reference) << "the components differ from the peeling reference";
    state.counters["faces"] = double(mesh.faces.size());
}
BENCHMARK(BM_FindConnectedComponents)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FacesClusterization(benchmark::State& state) {
    korvilan::Mesh mesh = stripMesh();
    mesh.findEdgesFast(false);
    std::vector<size_t> clusters;
    for (auto _ : state) mesh.facesClusterization(clusters, size_t(state.range(0)));
    state.counters["faces"] = double(mesh.faces.size());
}
BENCHMARK(BM_FacesClusterization)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
