// All-pairs shortest paths of a small graph given as a dense matrix: one Dijkstra search per
// source row, rows in parallel.
// Based on: Dijkstra. A note on two problems in connexion with graphs. 1959.
#include "texturing/mesh_graph/mesh_graph.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace mesh_graph {
namespace {

// Edges as offsets into flat target and length arrays, read only by the searches.
struct Adjacency {
    std::vector<int> offsets;
    std::vector<int> targets;
    std::vector<double> lengths;
};

class ComputeGraphDistanceMatrixLoopBody : public cv::ParallelLoopBody {
public:
    ComputeGraphDistanceMatrixLoopBody(const Adjacency& adjacency, std::vector<std::vector<double>>& distances)
        : adjacency_(adjacency), distances_(distances) {}

    void operator()(const cv::Range& range) const override {
        const double infinity = std::numeric_limits<double>::infinity();
        using Entry = std::pair<double, int>;
        std::vector<Entry> heap;
        for (int s = range.start; s < range.end; ++s) {
            std::vector<double>& row = distances_[size_t(s)];
            std::fill(row.begin(), row.end(), infinity);
            row[size_t(s)] = 0.0;
            heap.clear();
            heap.emplace_back(0.0, s);
            while (!heap.empty()) {
                std::pop_heap(heap.begin(), heap.end(), std::greater<Entry>());
                const Entry top = heap.back();
                heap.pop_back();
                const double d = top.first;
                const int v = top.second;
                if (d > row[size_t(v)]) continue;  // a stale entry
                for (int e = adjacency_.offsets[size_t(v)]; e < adjacency_.offsets[size_t(v) + 1]; ++e) {
                    const int u = adjacency_.targets[size_t(e)];
                    const double candidate = d + adjacency_.lengths[size_t(e)];
                    if (candidate < row[size_t(u)]) {
                        row[size_t(u)] = candidate;
                        heap.emplace_back(candidate, u);
                        std::push_heap(heap.begin(), heap.end(), std::greater<Entry>());
                    }
                }
            }
        }
    }

private:
    const Adjacency& adjacency_;
    std::vector<std::vector<double>>& distances_;
};

}  // namespace

void computeGraphDistanceMatrix(std::vector<std::vector<double>>& distances) {
    const int n = int(distances.size());
    const double infinity = std::numeric_limits<double>::infinity();
    Adjacency adjacency;
    adjacency.offsets.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
        const std::vector<double>& row = distances[size_t(i)];
        for (int j = 0; j < i; ++j) {
            if (row[size_t(j)] < infinity) ++adjacency.offsets[size_t(i) + 1], ++adjacency.offsets[size_t(j) + 1];
        }
    }
    for (int i = 0; i < n; ++i) adjacency.offsets[size_t(i) + 1] += adjacency.offsets[size_t(i)];
    adjacency.targets.resize(size_t(adjacency.offsets[size_t(n)]));
    adjacency.lengths.resize(adjacency.targets.size());
    std::vector<int> fill(adjacency.offsets.begin(), adjacency.offsets.end() - 1);
    for (int i = 0; i < n; ++i) {
        const std::vector<double>& row = distances[size_t(i)];
        for (int j = 0; j < i; ++j) {
            const double length = row[size_t(j)];
            if (!(length < infinity)) continue;
            adjacency.targets[size_t(fill[size_t(i)])] = j;
            adjacency.lengths[size_t(fill[size_t(i)]++)] = length;
            adjacency.targets[size_t(fill[size_t(j)])] = i;
            adjacency.lengths[size_t(fill[size_t(j)]++)] = length;
        }
    }
    cv::parallel_for_(cv::Range(0, n), ComputeGraphDistanceMatrixLoopBody(adjacency, distances), -1);
}

}  // namespace mesh_graph
