// Screened Poisson reconstruction at depth 8 on analytic clouds: time, peak memory, distance of
// the output vertices to the true surface (in depth-8 cells), faces of zero area and
// closed-manifold topology, beside Open3D's screened Poisson on the same clouds when it is
// available; at the end, our time over Open3D's per cloud and thread count (the best of
// --benchmark_repetitions=N).
//
// Peak memory is the process's, so run one case per process for it, with OpenMP's count set:
//   OMP_NUM_THREADS=1 bench_poisson_reconstruction --benchmark_filter='BM_Ours/1/1/'
// Instruction counts (stable on a busy machine), ours and Open3D's at one thread:
//   OMP_NUM_THREADS=1 valgrind --tool=callgrind '--toggle-collect=korvilan::computeMesh_cuttingEdge*'
//     bench_poisson_reconstruction --benchmark_filter='BM_Ours/1/1/'
//   (Open3D: '--toggle-collect=*CreateFromPointCloudPoisson*' and 'BM_Open3D/1/1/').
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "../tests/support/oriented_clouds.h"
#include "mesh/poisson_reconstruction.h"

#ifdef PLENMOR_HAVE_OPEN3D
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#endif

namespace {

using testing_support::OrientedCloud;

// Reconstructs a surface from each fixture cloud, times it and measures the mesh against the
// ellipsoid with the fixture's radii. A benchmark copies the cloud into its library's types,
// resets the peak memory, reconstructs inside timed(), reads the peak and flattens the mesh into
// plain arrays for report(), so both libraries are judged by the same code. timed() also keeps the
// best time per library, cloud and thread count in the map behind seconds(). main() reads that map
// after the benchmarks have run and prints a ratio wherever both libraries have an entry.
struct Fixture {
    const char* name;
    OrientedCloud cloud;
    std::array<double, 3> radii;
};

// Built on the first call and shared by later ones. The position in this vector is the first
// benchmark argument and also picks the name in the closing ratios, so a new cloud needs a wider
// argument list in the BENCHMARK registrations.
const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = [] {
        const std::array<double, 3> head = {0.075, 0.1, 0.09};
        std::vector<Fixture> f;
        f.push_back({"sphere20k", testing_support::fibonacciSphere(20000, 0.1f), {0.1, 0.1, 0.1}});
        f.push_back({"head", testing_support::ellipsoidGrid(head, 256, 256), head});
        // The radii are those of the ellipsoid before noise, so the reported distances include any
        // noise that the output surface follows.
        f.push_back({"noisyHead", testing_support::withNoise(testing_support::ellipsoidGrid(head, 256, 256), 0.0005, 5.0), head});
        return f;
    }();
    return all;
}

// Seconds per (library, cloud, threads), for the closing ratios.
std::map<std::pair<std::string, std::pair<int, int>>, double>& seconds() {
    static std::map<std::pair<std::string, std::pair<int, int>>, double> all;
    return all;
}

// Runs `run` once per iteration after `release` (untimed) has dropped the last result, so
// the peak memory is that of one reconstruction.
template <typename Release, typename Run>
void timed(benchmark::State& state, const char* library, Release&& release, Run&& run) {
    double best = 1e30;
    for (auto _ : state) {
        state.PauseTiming();
        // The release stays out of both clocks: the benchmark's is paused, and start is taken only
        // afterwards.
        release();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const auto key = std::make_pair(std::string(library), std::make_pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    // Looked up before operator[] can insert a 0.0, which would win the minimum. After repetitions
    // of 2.1 s and 1.9 s the entry holds 1.9.
    const auto known = seconds().find(key);
    seconds()[key] = known == seconds().end() ? best : std::min(known->second, best);
}

// Resets the peak resident size, so that VmHWM afterwards is the peak of what ran since.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// substr(6) drops "VmHWM:", and stod skips the blanks and stops at the unit, so "VmHWM: 204800 kB"
// gives 200. Without such a line the result is 0.
double peakMemoryMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// Point needs only operator[] for three coordinates, and triangles is a flat list of three vertex
// indices per face, so float and double meshes go through the same measurements.
template <typename Point, typename Index>
void report(benchmark::State& state, const Fixture& f, const std::vector<Point>& vertices, const std::vector<Index>& triangles) {
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) {
        float lo = 1e30f, hi = -1e30f;
        for (const auto& p : f.cloud.points) lo = std::min(lo, p[a]), hi = std::max(hi, p[a]);
        extent = std::max(extent, static_cast<double>(hi - lo));
    }
    // The longest side of the cloud's bounding box, enlarged by the same 1.1 that Open3D gets as
    // its scale, is split into 2^8 cells. A side of 0.2 gives 0.22 / 256, about 0.00086 per cell.
    const double cell = 1.1 * extent / 256.0;
    double mean = 0.0, worst = 0.0;
    for (const Point& v : vertices) {
        const double p[3] = {static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2])};
        const double d = testing_support::ellipsoidDistance(f.radii, p) / cell;
        mean += d;
        worst = std::max(worst, d);
    }
    double zeroArea = 0;
    // Written as t + 2 because size() - 2 would wrap around for an empty mesh, the sizes being
    // unsigned.
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        double u[3], w[3];
        for (int a = 0; a < 3; ++a) {
            u[a] = static_cast<double>(vertices[triangles[t + 1]][a]) - static_cast<double>(vertices[triangles[t]][a]);
            w[a] = static_cast<double>(vertices[triangles[t + 2]][a]) - static_cast<double>(vertices[triangles[t]][a]);
        }
        const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2], z = u[0] * w[1] - u[1] * w[0];
        // Compared with exact zero, so a face with two equal corners counts, while a very thin one
        // with any nonzero component does not.
        zeroArea += x == 0.0 && y == 0.0 && z == 0.0;
    }
    const testing_support::ClosedMeshReport topology = testing_support::closedMeshReport(triangles);
    state.counters["vertices"] = static_cast<double>(vertices.size());
    state.counters["faces"] = static_cast<double>(triangles.size() / 3);
    // An empty mesh reports an error of 0 instead of dividing by zero, so read this beside the
    // vertices counter.
    state.counters["meanErrCells"] = vertices.empty() ? 0.0 : mean / vertices.size();
    state.counters["maxErrCells"] = worst;
    state.counters["zeroAreaFaces"] = zeroArea;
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
    // The reset lowers the peak to the current resident size, not to zero, so the clouds copied
    // above are still part of peakMB.
    resetPeakMemory();
    timed(
        state, "ours",
        [&] {
            // Swapping with an empty temporary gives the storage back, where clear() would keep
            // the capacity and leave it in the next peak.
            std::vector<cv::Point3_<float>>().swap(vertices);
            std::vector<std::vector<size_t>>().swap(faces);
        },
        [&] { korvilan::computeMesh_cuttingEdge(cloud, normals, &vertices, &faces, threads); });
    // Read before the one-thread run below, whose memory could otherwise raise the peak.
    state.counters["peakMB"] = peakMemoryMb();
    if (threads > 1) {
        std::vector<cv::Point3_<float>> oneVertices;
        std::vector<std::vector<size_t>> oneFaces;
        korvilan::computeMesh_cuttingEdge(cloud, normals, &oneVertices, &oneFaces, 1);
        // Faces must agree in order as well as content, and vertices bit for bit. The sizes are
        // compared first, so memcmp never reads past the shorter array.
        state.counters["sameAsOneThread"] =
            oneFaces == faces && oneVertices.size() == vertices.size() &&
            std::memcmp(oneVertices.data(), vertices.data(), vertices.size() * sizeof(vertices[0])) == 0;
    }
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
    timed(state, "open3d", [&] { mesh.reset(); }, [&] {
        mesh = std::get<0>(open3d::geometry::TriangleMesh::CreateFromPointCloudPoisson(pcd, 8, 0, 1.1f, false, threads));
    });
    state.counters["peakMB"] = peakMemoryMb();
    std::vector<std::array<double, 3>> v;
    for (const auto& p : mesh->vertices_) v.push_back({p[0], p[1], p[2]});
    std::vector<int> t;
    for (const auto& tri : mesh->triangles_) t.insert(t.end(), {tri[0], tri[1], tri[2]});
    report(state, f, v, t);
}
BENCHMARK(BM_Open3D)->ArgsProduct({{0, 1, 2}, {1, 2}})->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// Three clouds with one and two threads make six cases. Each repetition runs a single iteration,
// so the best-of-N comes from the minimum kept across repetitions in timed().
BENCHMARK(BM_Ours)->ArgsProduct({{0, 1, 2}, {1, 2}})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so a mistyped one is still in argv here
    // and ends the program before any reconstruction starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& entry : seconds()) {
        if (entry.first.first != "ours") continue;
        // find() leaves the map unchanged while it is being iterated, and a case that ran for only
        // one library is passed over. Times of 1.5 s and 3.0 s print a ratio of 0.50.
        const auto other = seconds().find({"open3d", entry.first.second});
        if (other == seconds().end()) continue;
        std::printf("%-10s threads %d: ours %.3f s, Open3D %.3f s, ratio %.2f\n",
                    fixtures()[static_cast<size_t>(entry.first.second.first)].name, entry.first.second.second,
                    entry.second, other->second, entry.second / other->second);
    }
    return 0;
}
