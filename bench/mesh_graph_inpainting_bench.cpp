// The mesh-graph texture repair of a 130,560-face head (a 256 x 257 latitude-longitude
// ellipsoid over a 1024 x 1024 texture) with 10 % of its faces broken and a cap below a plane,
// reported per stage in milliseconds; and one 3000-vertex cluster's distance matrix (a
// triangulated 50 x 60 grid with jittered edge lengths) beside Boost.Graph's
// dijkstra_shortest_paths from every source, both starting from the dense matrix. Ours runs
// on 1 and 8 threads; the run ends with the ratios to Boost on one thread.
#include "texturing/mesh_graph/mesh_graph.h"
#include "texturing/mesh_graph/mesh_graph_inpainting.h"

#include "ratio_report.h"
#include "foundation/check.h"
#include "texturing_fixtures.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using Matrix = std::vector<std::vector<double>>;
const double kInf = std::numeric_limits<double>::infinity();

korvilan::Mesh brokenHead() {
    FLAGS_minloglevel = 2;
    const int rows = 256, cols = 257;
    const double pi = 3.14159265358979323846;
    korvilan::Mesh mesh = texturing_fixtures::grid(
        rows, cols,
        [&](int r, int c) {
            const double theta = pi * r / (rows - 1), phi = 2 * pi * c / (cols - 1);
            return cv::Point3f(float(0.08 * std::sin(theta) * std::cos(phi)), float(0.09 * std::sin(theta) * std::sin(phi)),
                               float(0.11 * std::cos(theta)));
        },
        [&](int r, int c) { return cv::Point2d(1 + c * 1022.0 / (cols - 1), 1 + r * 1022.0 / (rows - 1)); });
    mesh.parametrization.texture = texturing_fixtures::paint({1024, 1024}, [](double x, double y) {
        return cv::Vec3d(60 + x / 8, 90 + y / 8, 150);
    });
    cv::RNG rng(7);
    for (std::vector<cv::Point2d>& uv : mesh.parametrization.uvMapping) {
        if (rng.uniform(0.0, 1.0) < 0.1) uv[size_t(rng.uniform(0, 3))] = cv::Point2d(-1, -1);
    }
    return mesh;
}

void BM_HeadRepair(benchmark::State& state) {
    static const korvilan::Mesh head = brokenHead();
    const cv::Vec4f plane(0, 0, 1, 0.095f);  // the cap z < -0.095
    MeshGraphInpaintingTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        korvilan::Mesh mesh = head;
        mesh.parametrization.texture = head.parametrization.texture.clone();
        state.ResumeTiming();
        inpainting(mesh, plane, false, &times);
    }
    const double n = double(state.iterations()) / 1000.0;  // milliseconds per repair
    state.counters["preparation_ms"] = times.preparation / n;
    state.counters["bottom_layout_ms"] = times.bottomLayout / n;
    state.counters["block_layout_ms"] = times.blockLayout / n;
    state.counters["edge_samples_ms"] = times.edgeSamples / n;
    state.counters["propagation_ms"] = times.propagation / n;
    state.counters["bottom_painting_ms"] = times.bottomPainting / n;
    state.counters["block_painting_ms"] = times.blockPainting / n;
    state.counters["final_fill_ms"] = times.finalFill / n;
}

// A 50 x 60 vertex grid, two triangles per cell, edge lengths around 1.
const Matrix& cluster() {
    static const Matrix d = [] {
        const int rows = 50, cols = 60, n = rows * cols;
        Matrix m(size_t(n), std::vector<double>(size_t(n), kInf));
        cv::RNG rng(3);
        const auto edge = [&](int a, int b) {
            const double w = 1.0 + rng.uniform(-0.3, 0.3);
            m[size_t(a)][size_t(b)] = m[size_t(b)][size_t(a)] = w;
        };
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const int v = r * cols + c;
                m[size_t(v)][size_t(v)] = 0;
                if (c + 1 < cols) edge(v, v + 1);
                if (r + 1 < rows) edge(v, v + cols);
                if (r + 1 < rows && c + 1 < cols) edge(v, v + cols + 1);
            }
        }
        return m;
    }();
    return d;
}

void BM_ClusterDistances(benchmark::State& state) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Matrix d = cluster();
        state.ResumeTiming();
        mesh_graph::computeGraphDistanceMatrix(d);
        benchmark::DoNotOptimize(d[1][2]);
    }
    cv::setNumThreads(saved);
}

// The same matrix through Boost.Graph: the graph built from the matrix, then one Dijkstra
// search per source writing that source's row.
void BM_BoostDijkstra(benchmark::State& state) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    for (auto _ : state) {
        state.PauseTiming();
        Matrix d = cluster();
        state.ResumeTiming();
        const size_t n = d.size();
        Graph graph(n);
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < i; ++j) {
                if (d[i][j] < kInf) boost::add_edge(i, j, d[i][j], graph);
            }
        }
        for (size_t s = 0; s < n; ++s) {
            boost::dijkstra_shortest_paths(graph, s, boost::distance_map(d[s].data()));
        }
        benchmark::DoNotOptimize(d[1][2]);
    }
}

BENCHMARK(BM_HeadRepair)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ClusterDistances)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_BoostDijkstra)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& t) {
        // The median of repeated runs when there are repetitions, else the single run.
        const auto find = [&](const std::string& name) {
            const auto median = t.find(name + "_median");
            if (median != t.end()) return median->second;
            const auto single = t.find(name);
            return single != t.end() ? single->second : 0.0;
        };
        const double boost = find("BM_BoostDijkstra/min_time:2.000/real_time"),
                     one = find("BM_ClusterDistances/1/min_time:2.000/real_time"),
                     eight = find("BM_ClusterDistances/8/min_time:2.000/real_time");
        if (boost > 0 && one > 0 && eight > 0) {
            std::printf("cluster distances, ours / Boost on 1 thread: %.2fx (goal <= 1.0x)\n", one / boost);
            std::printf("cluster distances, Boost / ours on 8 threads: %.2fx faster (goal >= 5x)\n", boost / eight);
        }
    });
}
