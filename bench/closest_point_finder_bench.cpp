// The closest point finder (kd-tree mode) beside CGAL's AABB tree on the ellipsoid head of the
// 256 x 256 cylinder grid (65,538 vertices, 131,072 faces): build time, and time per query for
// 100,000 queries within 0.01 of the surface, on one thread. The run ends with the ratios
// ours / CGAL (below 1: ours is faster).
#include "cgal/cgal_closest_points.h"

#include "fitting/closest_point/closest_point_finder.h"
#include "fitting_fixtures.h"
#include "foundation/check.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The mesh is built once, on the first call, and then shared. The library may call a benchmark
// function several times while it settles the iteration count, and these repeats reuse the same
// mesh. Each benchmark calls this before its loop, so the mesh is not part of the timing.
const korvilan::Mesh& head() {
    static const korvilan::Mesh mesh = [] {
        // Set before any finder exists, since every benchmark gets its mesh here first; it keeps
        // log lines below error level out of the results.
        FLAGS_minloglevel = 2;
        return fitting_fixtures::ellipsoidHead(256, 256, {0.08, 0.11, 0.09});
    }();
    return mesh;
}

// Both query benchmarks walk this same list in the same order, so their times compare like with
// like.
const std::vector<cv::Point3_<float>>& queries() {
    static const std::vector<cv::Point3_<float>> q = fitting_fixtures::nearSurfaceQueries(head(), 100000, 0.01f, 17);
    return q;
}

void BM_FinderBuild(benchmark::State& state) {
    const korvilan::Mesh& mesh = head();
    for (auto _ : state) {
        // The finder is destroyed at the end of each pass, so its release is timed with its
        // construction, as is the tree's below.
        ClosestPointFinder finder(mesh.vertices, mesh.faces, ClosestPointFinderParams());
        benchmark::DoNotOptimize(finder.index.get());
    }
}

void BM_CgalTreeBuild(benchmark::State& state) {
    const korvilan::Mesh& mesh = head();
    // Converted once ahead of the loop, which leaves the conversion out of the tree's build time.
    const cgal_reference::Triangles triangles = cgal_reference::triangles(mesh.vertices, mesh.faces);
    for (auto _ : state) {
        cgal_reference::ClosestPoints tree(triangles);
        benchmark::DoNotOptimize(tree.tree.size());
    }
}

void BM_FinderQuery(benchmark::State& state) {
    const korvilan::Mesh& mesh = head();
    const ClosestPointFinder finder(mesh.vertices, mesh.faces, ClosestPointFinderParams());
    double sum = 0;
    for (auto _ : state) {
        for (const auto& q : queries()) {
            size_t face = 0;
            // Adding both the point and the face index to the sum keeps the compiler from dropping
            // either result.
            sum += finder.getClosestPoint(q, &face).x + double(face);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(queries().size()));
}

void BM_CgalQuery(benchmark::State& state) {
    const korvilan::Mesh& mesh = head();
    const cgal_reference::Triangles triangles = cgal_reference::triangles(mesh.vertices, mesh.faces);
    const cgal_reference::ClosestPoints reference(triangles);
    double sum = 0;
    for (auto _ : state) {
        for (const auto& q : queries()) {
            const auto hit = reference.tree.closest_point_and_primitive(cgal_reference::Kernel::Point_3(q.x, q.y, q.z));
            // The second part of the hit is an iterator into `triangles`; subtracting begin()
            // gives the face index. The vector must therefore outlive the tree and stay
            // unmodified.
            sum += hit.first.x() + double(hit.second - triangles.begin());
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(queries().size()));
}

// Console output, then build and per-query times side by side with their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            // Times are reported in the benchmark's unit (ms here).
            const double perIteration = r.GetAdjustedRealTime() * 1e-3;
            const auto items = r.counters.find("items_per_second");
            // Seconds per query where an item rate was set, otherwise seconds per build. For
            // example, 2,000,000 items per second gives 5e-7 s, printed as 500 ns.
            const double perItem = items == r.counters.end() ? perIteration : 1.0 / items->second.value;
            const std::string name = r.benchmark_name();
            // UseRealTime adds a suffix to the name, so "BM_FinderBuild/real_time" is stored as
            // "BM_FinderBuild", the key Finalize looks up.
            seconds_[name.substr(0, name.find('/'))] = perItem;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto show = [&](const char* what, const char* ours, const char* reference, double unit, const char* name) {
            // A pair with one side filtered out or skipped prints no line; the check also keeps
            // operator[] below from inserting a zero time.
            if (!seconds_.count(ours) || !seconds_.count(reference)) return;
            std::printf("%-10s ours %10.3f %s   CGAL %10.3f %s   ratio %.2f\n", what, seconds_[ours] * unit, name,
                        seconds_[reference] * unit, name, seconds_[ours] / seconds_[reference]);
        };
        std::printf("\n");
        show("build", "BM_FinderBuild", "BM_CgalTreeBuild", 1e3, "ms");
        show("per query", "BM_FinderQuery", "BM_CgalQuery", 1e9, "ns");
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

// The millisecond unit here must match the 1e-3 factor in ReportRuns.
BENCHMARK(BM_FinderBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CgalTreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FinderQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CgalQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
