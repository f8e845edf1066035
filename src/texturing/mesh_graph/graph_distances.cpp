// All-pairs shortest paths of a small graph given as a dense matrix: one Dijkstra search per
// source row, rows in parallel.
// Based on: Dijkstra. A note on two problems in connexion with graphs. 1959.
#include "texturing/mesh_graph/mesh_graph.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <limits>
#include <vector>

namespace mesh_graph {
namespace {

// Edges as offsets into flat target and length arrays, read only by the searches.
struct Adjacency {
    // One entry more than there are vertices: the edges of v occupy offsets[v] up to, but not
    // including, offsets[v + 1].
    std::vector<int> offsets;
    // Each undirected edge is stored twice, once from either end.
    std::vector<int> targets;
    std::vector<double> lengths;
};

// A 4-ary min-heap of vertices keyed by their current distances, with decrease-key, so that
// every vertex is queued at most once.
class VertexHeap {
public:
    explicit VertexHeap(size_t n) : position_(n, -1) {}
    bool empty() const { return heap_.empty(); }
    // Inserts `v` or moves it up after its key in `keys` decreased.
    void push(int v, const double* keys) {
        // The position table gives the vertex's place in the heap, -1 when it is not queued, so a
        // decreased key needs no search.
        int i = position_[size_t(v)];
        if (i < 0) {
            i = int(heap_.size());
            heap_.push_back(v);
        }
        siftUp(i, keys);
    }
    int pop(const double* keys) {
        const int top = heap_[0];
        position_[size_t(top)] = -1;
        const int last = heap_.back();
        heap_.pop_back();
        // When the popped vertex was the only one, there is nothing to put in its place.
        if (!heap_.empty()) {
            heap_[0] = last;
            siftDown(0, keys);
        }
        return top;
    }

private:
    // Raw pointers in locals: the build has no strict aliasing, so every store would otherwise
    // reload the vectors' members.
    void siftUp(int i, const double* keys) {
        int* heap = heap_.data();
        int* position = position_.data();
        const int v = heap[i];
        const double key = keys[v];
        // Moves parents down into the gap and writes v once at the end. The children of node 0 are
        // nodes 1 to 4, those of node 1 are 5 to 8.
        while (i > 0) {
            const int parent = (i - 1) / 4;
            const int p = heap[parent];
            if (!(key < keys[p])) break;
            heap[i] = p, position[p] = i;
            i = parent;
        }
        heap[i] = v, position[v] = i;
    }
    void siftDown(int i, const double* keys) {
        int* heap = heap_.data();
        int* position = position_.data();
        const int v = heap[i];
        const double key = keys[v];
        const int size = int(heap_.size());
        for (;;) {
            const int first = 4 * i + 1;
            if (first >= size) break;
            int best = first;
            double bestKey = keys[heap[first]];
            // The last parent may have fewer than four children: with 7 entries, node 1 has only
            // nodes 5 and 6.
            const int end = std::min(first + 4, size);
            for (int c = first + 1; c < end; ++c) {
                const double k = keys[heap[c]];
                if (k < bestKey) best = c, bestKey = k;
            }
            if (!(bestKey < key)) break;
            heap[i] = heap[best], position[heap[best]] = i;
            i = best;
        }
        heap[i] = v, position[v] = i;
    }

    std::vector<int> heap_;
    // Indexed by vertex, whereas heap_ is indexed by place; each move in the heap has to update
    // both.
    std::vector<int> position_;
};

class ComputeGraphDistanceMatrixLoopBody : public cv::ParallelLoopBody {
public:
    ComputeGraphDistanceMatrixLoopBody(const Adjacency& adjacency, std::vector<std::vector<double>>& distances)
        : adjacency_(adjacency), distances_(distances) {}

    void operator()(const cv::Range& range) const override {
        const double infinity = std::numeric_limits<double>::infinity();
        // One heap serves the whole range: each search ends with it empty and all positions back
        // at -1.
        VertexHeap heap(distances_.size());
        const int* offsets = adjacency_.offsets.data();
        const int* targets = adjacency_.targets.data();
        const double* lengths = adjacency_.lengths.data();
        for (int s = range.start; s < range.end; ++s) {
            std::vector<double>& row = distances_[size_t(s)];
            // The row's input lengths are no longer needed, as the adjacency holds them. Each
            // search overwrites only its own row, which doubles as the heap's keys.
            std::fill(row.begin(), row.end(), infinity);
            double* keys = row.data();
            keys[s] = 0.0;
            heap.push(s, keys);
            while (!heap.empty()) {
                const int v = heap.pop(keys);
                const double d = keys[v];
                for (int e = offsets[v]; e < offsets[v + 1]; ++e) {
                    const int u = targets[e];
                    const double candidate = d + lengths[e];
                    // With non-negative lengths a popped vertex is final, so this test never
                    // queues it again. Vertices that are not reached keep infinity.
                    if (candidate < keys[u]) {
                        keys[u] = candidate;
                        heap.push(u, keys);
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

// Replaces the matrix of edge lengths by path lengths, in place. Infinity stands for a missing
// edge. Only entries below the diagonal are read, so the input must be symmetric, and lengths must
// not be negative.
void computeGraphDistanceMatrix(std::vector<std::vector<double>>& distances) {
    const int n = int(distances.size());
    const double infinity = std::numeric_limits<double>::infinity();
    Adjacency adjacency;
    adjacency.offsets.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
        const std::vector<double>& row = distances[size_t(i)];
        for (int j = 0; j < i; ++j) {
            // Degrees are counted one place to the right, so the running sum turns them into start
            // offsets. For the path 0-1-2 the counts 0, 1, 2, 1 become 0, 1, 3, 4.
            if (row[size_t(j)] < infinity) ++adjacency.offsets[size_t(i) + 1], ++adjacency.offsets[size_t(j) + 1];
        }
    }
    for (int i = 0; i < n; ++i) adjacency.offsets[size_t(i) + 1] += adjacency.offsets[size_t(i)];
    adjacency.targets.resize(size_t(adjacency.offsets[size_t(n)]));
    adjacency.lengths.resize(adjacency.targets.size());
    // The next free slot of each vertex, starting at its offset; the offsets themselves stay
    // intact for the searches.
    std::vector<int> fill(adjacency.offsets.begin(), adjacency.offsets.end() - 1);
    for (int i = 0; i < n; ++i) {
        const std::vector<double>& row = distances[size_t(i)];
        for (int j = 0; j < i; ++j) {
            const double length = row[size_t(j)];
            // Must accept exactly the entries counted above, or the slots of neighbouring vertices
            // would overlap.
            if (!(length < infinity)) continue;
            adjacency.targets[size_t(fill[size_t(i)])] = j;
            adjacency.lengths[size_t(fill[size_t(i)]++)] = length;
            adjacency.targets[size_t(fill[size_t(j)])] = i;
            adjacency.lengths[size_t(fill[size_t(j)]++)] = length;
        }
    }
    // The searches overwrite the matrix, so they may start only once the adjacency is complete.
    cv::parallel_for_(cv::Range(0, n), ComputeGraphDistanceMatrixLoopBody(adjacency, distances), -1);
}

}  // namespace mesh_graph
