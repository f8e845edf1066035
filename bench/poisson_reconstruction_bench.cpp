// Screened Poisson reconstruction at depth 8 on analytic clouds: time, peak memory, distance of
// the output vertices to the true surface (in depth-8 cells) and closed-manifold topology,
// beside Open3D's screened Poisson on the same clouds when it is available.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../tests/support/oriented_clouds.h"
#include "mesh/poisson_reconstruction.h"

#ifdef PLENMOR_HAVE_OPEN3D
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#endif

namespace {

using testing_support::OrientedCloud;

struct Fixture {
    const char* name;
    OrientedCloud cloud;
    std::array<double, 3> radii;
};

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = [] {
        const std::array<double, 3> head = {0.075, 0.1, 0.09};
        std::vector<Fixture> f;
        f.push_back({"sphere20k", testing_support::fibonacciSphere(20000, 0.1f), {0.1, 0.1, 0.1}});
        f.push_back({"head", testing_support::ellipsoidGrid(head, 256, 256), head});
        f.push_back({"noisyHead", testing_support::withNoise(testing_support::ellipsoidGrid(head, 256, 256), 0.0005, 5.0), head});
        return f;
    }();
    return all;
}

// Resets the peak resident size, so that VmHWM afterwards is the peak of what ran since.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peakMemoryMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

template <typename Point, typename Index>
void report(benchmark::State& state, const Fixture& f, const std::vector<Point>& vertices, const std::vector<Index>& triangles) {
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) {
        float lo = 1e30f, hi = -1e30f;
        for (const auto& p : f.cloud.points) lo = std::min(lo, p[a]), hi = std::max(hi, p[a]);
        extent = std::max(extent, static_cast<double>(hi - lo));
    }
    const double cell = 1.1 * extent / 256.0;
    double mean = 0.0, worst = 0.0;
    for (const Point& v : vertices) {
        const double p[3] = {static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2])};
        const double d = testing_support::ellipsoidDistance(f.radii, p) / cell;
        mean += d;
        worst = std::max(worst, d);
    }
    const testing_support::ClosedMeshReport topology = testing_support::closedMeshReport(triangles);
    state.counters["vertices"] = static_cast<double>(vertices.size());
    state.counters["faces"] = static_cast<double>(triangles.size() / 3);
    state.counters["meanErrCells"] = vertices.empty() ? 0.0 : mean / vertices.size();
    state.counters["maxErrCells"] = worst;
    state.counters["closedManifold"] = topology.closedManifold() ? 1 : 0;
    state.counters["nonManifoldEdges"] = static_cast<double>(topology.nonManifoldEdges);
    state.counters["euler"] = static_cast<double>(topology.euler);
    state.counters["components"] = static_cast<double>(topology.components);
    state.counters["largestFaces"] = static_cast<double>(topology.largestComponentFaces);
}

void BM_Ours(benchmark::State& state) {
    const Fixture& f = fixtures()[static_cast<size_t>(state.range(0))];
    const int threads = static_cast<int>(state.range(1));
    state.SetLabel(f.name);
    std::vector<cv::Point3_<float>> cloud, normals;
    for (size_t i = 0; i < f.cloud.points.size(); ++i) {
        cloud.emplace_back(f.cloud.points[i][0], f.cloud.points[i][1], f.cloud.points[i][2]);
        normals.emplace_back(f.cloud.normals[i][0], f.cloud.normals[i][1], f.cloud.normals[i][2]);
    }
    std::vector<cv::Point3_<float>> vertices;
    std::vector<std::vector<size_t>> faces;
    resetPeakMemory();
    for (auto _ : state) korvilan::computeMesh_cuttingEdge(cloud, normals, &vertices, &faces, threads);
    state.counters["peakMB"] = peakMemoryMb();
    std::vector<std::array<float, 3>> v;
    for (const auto& p : vertices) v.push_back({p.x, p.y, p.z});
    std::vector<size_t> t;
    for (const auto& face : faces) t.insert(t.end(), face.begin(), face.end());
    report(state, f, v, t);
}

#ifdef PLENMOR_HAVE_OPEN3D
void BM_Open3D(benchmark::State& state) {
    const Fixture& f = fixtures()[static_cast<size_t>(state.range(0))];
    const int threads = static_cast<int>(state.range(1));
    state.SetLabel(f.name);
    open3d::geometry::PointCloud pcd;
    for (size_t i = 0; i < f.cloud.points.size(); ++i) {
        pcd.points_.emplace_back(f.cloud.points[i][0], f.cloud.points[i][1], f.cloud.points[i][2]);
        pcd.normals_.emplace_back(f.cloud.normals[i][0], f.cloud.normals[i][1], f.cloud.normals[i][2]);
    }
    omp_set_num_threads(threads);
    std::shared_ptr<open3d::geometry::TriangleMesh> mesh;
    resetPeakMemory();
    for (auto _ : state) mesh = std::get<0>(open3d::geometry::TriangleMesh::CreateFromPointCloudPoisson(pcd, 8, 0, 1.1f, false, threads));
    state.counters["peakMB"] = peakMemoryMb();
    std::vector<std::array<double, 3>> v;
    for (const auto& p : mesh->vertices_) v.push_back({p[0], p[1], p[2]});
    std::vector<int> t;
    for (const auto& tri : mesh->triangles_) t.insert(t.end(), {tri[0], tri[1], tri[2]});
    report(state, f, v, t);
}
BENCHMARK(BM_Open3D)->ArgsProduct({{0, 1, 2}, {1, 2}})->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

BENCHMARK(BM_Ours)->ArgsProduct({{0, 1, 2}, {1, 2}})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
