// Connected components and face clustering on about a million faces in nine strips. The
// pass-by-pass peeling of components (selection, face matching and removal per component)
// runs beside findConnectedComponents as the reference.
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_connectivity.h"

#include <benchmark/benchmark.h>
#include "foundation/check.h"

#include <algorithm>

namespace {

// Nine flat strips of 706 x 78 squares side by side, two triangles a square: about a million
// faces, each strip one component.
const korvilan::Mesh& stripMesh() {
    static const korvilan::Mesh mesh = [] {
        FLAGS_minloglevel = 2;
        // 706 x 78 squares give 110,136 faces a strip and 991,224 in all, over 707 x 79 x 9 =
        // 502,677 vertices. Both reserve calls match these counts exactly.
        const size_t columns = 707, strips = 9, rowsPerStrip = 79;
        korvilan::Mesh m;
        m.vertices.reserve(columns * strips * rowsPerStrip);
        m.faces.reserve(2 * (columns - 1) * strips * (rowsPerStrip - 1));
        for (size_t s = 0; s < strips; ++s) {
            // Each strip starts its own block of vertices. No index is shared between strips,
            // which is what makes them separate components.
            const size_t first = m.vertices.size();
            for (size_t i = 0; i < columns * rowsPerStrip; ++i) {
                // The integer division i / columns is the row within the strip. Strips start 80
                // apart and span 78, so strip 0 covers y = 0 to 78 and strip 1 begins at 80.
                m.vertices.emplace_back(float(i % columns), float(s * (rowsPerStrip + 1) + i / columns), 0.0f);
            }
            for (size_t r = 0; r + 1 < rowsPerStrip; ++r) {
                for (size_t c = 0; c + 1 < columns; ++c) {
                    const size_t a = first + r * columns + c, d = a + columns + 1;
                    m.faces.push_back({a, a + 1, d});
                    m.faces.push_back({a, d, d - 1});
                }
            }
        }
        return m;
    }();
    return mesh;
}

// Each pass selects the component reached from index 0 of the remaining mesh, numbers it, and
// removes it, until no face is left. Numbers therefore follow the order of peeling, starting at 0.
void peelComponents(const korvilan::Mesh& mesh, std::vector<size_t>& componentOfFace) {
    componentOfFace.assign(mesh.faces.size(), korvilan::kNoMatchIndex);
    korvilan::Mesh working(mesh);
    for (size_t component = 0; !working.faces.empty(); ++component) {
        // The previous pass removed faces, so the edges are found again before the selection.
        working.findEdgesFast(false);
        std::vector<size_t> selected, faceMap;
        korvilan::selectConnectedComponents(working, {0}, &selected, nullptr);
        // The selected indices refer to the shrinking working mesh, while the result is indexed by
        // the faces of the full one. The map between them must be made before the removal below
        // changes the working faces.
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
    // Numbers start at 0, so nine components have 8 as their highest number and the counter shows
    // 9.
    state.counters["components"] = double(*std::max_element(components.begin(), components.end()) + 1);
}
BENCHMARK(BM_PeelComponentsReference)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FindConnectedComponents(benchmark::State& state) {
    const korvilan::Mesh& mesh = stripMesh();
    std::vector<size_t> components, reference;
    for (auto _ : state) korvilan::findConnectedComponents(mesh, components);
    peelComponents(mesh, reference);
    // The vectors are compared element by element, so the numbering must agree as well as the
    // grouping. The reference is computed after the loop and adds nothing to the time.
    CHECK(components == reference) << "the components differ from the peeling reference";
    state.counters["faces"] = double(mesh.faces.size());
}
BENCHMARK(BM_FindConnectedComponents)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FacesClusterization(benchmark::State& state) {
    korvilan::Mesh mesh = stripMesh();
    // The edges are found once before the loop, so the time covers the clustering alone.
    mesh.findEdgesFast(false);
    std::vector<size_t> clusters;
    for (auto _ : state) mesh.facesClusterization(clusters, size_t(state.range(0)));
    state.counters["faces"] = double(mesh.faces.size());
}
BENCHMARK(BM_FacesClusterization)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
