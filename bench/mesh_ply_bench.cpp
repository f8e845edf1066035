// Load and save time of a binary PLY of about a million faces, and the vertex normals and edge
// adjacency on the same mesh. The ordered-map edge relation (computeEdgeToFacesMap) runs beside
// findEdgesFast's sorted flat form as the reference.
#include "core/mesh/mesh.h"
#include "io/model_file.h"

#include <benchmark/benchmark.h>
#include "foundation/check.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// A wavy grid of 708 x 708 vertices: 999,698 triangles with texture coordinates.
const korvilan::Mesh& gridMesh() {
    // The static local is built on the first call and shared from then on. The callers below fetch
    // the mesh before their timed loops, so building it stays out of the measured time.
    static const korvilan::Mesh mesh = [] {
        // The flag is process-wide and stays set once the mesh is built, so it also covers the
        // benchmarks that follow.
        FLAGS_minloglevel = 2;
        const size_t n = 708;
        korvilan::Mesh m;
        for (size_t y = 0; y < n; ++y) {
            for (size_t x = 0; x < n; ++x) {
                m.vertices.emplace_back(float(x), float(y), float(std::sin(x * 0.1) * std::cos(y * 0.1)));
            }
        }
        for (size_t y = 0; y + 1 < n; ++y) {
            for (size_t x = 0; x + 1 < n; ++x) {
                // a and b lie on row y, c and d below them: x = 0, y = 1 gives a = 708, b = 709, c
                // = 1416, d = 1417. The two triangles share the diagonal a-d and have the same
                // winding.
                const size_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
                m.faces.push_back({a, b, d});
                m.faces.push_back({a, d, c});
                // Dividing by n rather than n - 1 keeps the largest coordinate below one: 706/708
                // + 1/708 = 707/708.
                const double u = double(x) / n, v = double(y) / n, s = 1.0 / n;
                // uvMapping runs parallel to faces, so these two entries must keep the order of
                // the two faces above and of their corners.
                m.parametrization.uvMapping.push_back({{u, v}, {u + s, v}, {u + s, v + s}});
                m.parametrization.uvMapping.push_back({{u, v}, {u + s, v + s}, {u, v + s}});
            }
        }
        korvilan::computeVerticesNormals(m.vertices, m.faces, m.verticesNormals);
        return m;
    }();
    return mesh;
}

// The process id keeps two simultaneous runs from writing to the same file. Within a process the
// name is constant, so a benchmark that uses it has to remove the file when done.
std::string benchPath() { return "/tmp/mesh_ply_bench_" + std::to_string(getpid()) + ".ply"; }

void save(const korvilan::Mesh& m, const std::string& path) {
    morvane::saveModel(path, &m.vertices, &m.verticesNormals, &m.faces, &m.parametrization.uvMapping, "", nullptr,
                       nullptr, nullptr, m.units, false);
}

void BM_SaveBinaryPly(benchmark::State& state) {
    const korvilan::Mesh& m = gridMesh();
    const std::string path = benchPath();
    for (auto _ : state) save(m, path);
    state.counters["faces"] = double(m.faces.size());
    std::remove(path.c_str());
}

void BM_LoadBinaryPly(benchmark::State& state) {
    const korvilan::Mesh& m = gridMesh();
    const std::string path = benchPath();
    // The file is written ahead of the loop so that reading alone is timed. It can't be left to
    // BM_SaveBinaryPly, which deletes its file and may be filtered out.
    save(m, path);
    for (auto _ : state) {
        // The vectors are new in each iteration, so the time includes allocating and freeing them,
        // with no capacity carried over.
        std::vector<cv::Point3f> v, n;
        std::vector<std::vector<size_t>> f;
        std::vector<std::vector<cv::Point2d>> uv;
        morvane::loadModel(path, &v, &n, &f, &uv, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(f.data());
    }
    state.counters["faces"] = double(m.faces.size());
    std::remove(path.c_str());
}

void BM_ComputeVerticesNormals(benchmark::State& state) {
    const korvilan::Mesh& m = gridMesh();
    std::vector<cv::Point3f> normals;
    for (auto _ : state) {
        korvilan::computeVerticesNormals(m.vertices, m.faces, normals);
        benchmark::DoNotOptimize(normals.data());
    }
}

void BM_FindEdgesFast(benchmark::State& state) {
    // findEdgesFast stores its result in the mesh, so it needs a mutable one. Vertices and faces
    // are copied from the shared grid; normals and texture coordinates stay empty.
    korvilan::Mesh m;
    m.vertices = gridMesh().vertices;
    m.faces = gridMesh().faces;
    for (auto _ : state) {
        m.findEdgesFast(false);
        benchmark::DoNotOptimize(m.faces2edge.size());
    }
}

void BM_EdgeToFacesMapReference(benchmark::State& state) {
    const korvilan::Mesh& m = gridMesh();
    for (auto _ : state) {
        // A new map per iteration puts the creation and release of its nodes into the measured
        // time.
        std::map<std::pair<size_t, size_t>, std::vector<size_t>> edges;
        korvilan::computeEdgeToFacesMap(m.faces, edges);
        benchmark::DoNotOptimize(edges.size());
    }
}

}  // namespace

BENCHMARK(BM_SaveBinaryPly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBinaryPly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeVerticesNormals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindEdgesFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeToFacesMapReference)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
