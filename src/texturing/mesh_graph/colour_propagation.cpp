// Colours of uncoloured mesh vertices estimated over graph distances: an iterated inverse-
// distance weighting of the coloured vertices and edge samples of a vertex's cluster that
// drops sources whose colour lies far from the current estimate.
#include "texturing/mesh_graph/mesh_graph.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

namespace mesh_graph {
namespace {

double distance(const Vertex& a, const Vertex& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

cv::Vec3d colourOf(const Vertex& v) { return cv::Vec3d(v.color[0], v.color[1], v.color[2]); }

// Colours the uncoloured vertices of one cluster, one row of the distance matrix each. Workers
// write only colours of vertices with needsColor set and read only colours of vertices without it,
// so the result does not depend on the order in which vertices are handled.
class CalculateVerticesColorLoopBody : public cv::ParallelLoopBody {
public:
    CalculateVerticesColorLoopBody(const std::vector<int>& cluster, const std::vector<int>& clusterIndex,
                                   const std::vector<int>& clusterSamples,
                                   const std::vector<std::vector<double>>& distances, const double& iterations,
                                   const double& threshold, std::vector<Vertex>& vertices)
        : cluster_(cluster),
          clusterIndex_(clusterIndex),
          clusterSamples_(clusterSamples),
          distances_(distances),
          iterations_(iterations),
          threshold_(threshold),
          vertices_(vertices) {}

    void operator()(const cv::Range& range) const override {
        const double infinity = std::numeric_limits<double>::infinity();
        struct Source {
            double distance;
            cv::Vec3d colour;
        };
        std::vector<Source> samples;
        for (int i = range.start; i < range.end; ++i) {
            // The position i in the cluster is also the vertex's row in the distance matrix.
            Vertex& v = vertices_[size_t(cluster_[size_t(i)])];
            if (!v.needsColor) continue;
            const std::vector<double>& row = distances_[size_t(i)];
            samples.clear();
            for (int s : clusterSamples_) {
                const Vertex& sample = vertices_[size_t(s)];
                // A sample is not a node of the distance matrix. Its distance is the shortest sum
                // of a straight step to one of its neighbours in the cluster and that neighbour's
                // graph distance; neighbours outside the cluster have index -1 and are passed
                // over.
                double best = infinity;
                for (int c : sample.neighbors) {
                    const int k = clusterIndex_[size_t(c)];
                    if (k < 0) continue;
                    best = std::min(best, distance(sample, vertices_[size_t(c)]) + row[size_t(k)]);
                }
                if (best < infinity) samples.push_back({best, colourOf(sample)});
            }

            // A vertex that reaches no source keeps this value and is written as black.
            cv::Vec3d estimate(0, 0, 0);
            for (int j = 0; j < iterations_; ++j) {
                // The first pass accepts every reachable source, as there is no estimate to
                // compare with yet. Later passes drop colours too far from the estimate, with a
                // limit that widens again: with 8 iterations it is 40 at j = 1 and 70 at j = 7.
                const double radius = j == 0 ? infinity : 35.0 * (1.0 + j / (iterations_ - 1.0));
                // The exponent rises from -7 towards -3, so near sources dominate at first and
                // farther ones gain influence later. The cast truncates towards zero: with 8
                // iterations, j = 1 gives -6.5 and thus -6, and j = 7 gives -3.
                const int p = int(4.0 * j / iterations_ - 7.0);
                cv::Vec3d colourSum(0, 0, 0), closestSum(0, 0, 0);
                double weightSum = 0;
                int closest = 0;  // sources at distance 0, whose weight is infinite
                const auto add = [&](double weight, const cv::Vec3d& c) {
                    if (std::isinf(weight)) {
                        closestSum += c;
                        ++closest;
                    } else {
                        colourSum += weight * c;
                        weightSum += weight;
                    }
                };
                for (size_t k = 0; k < cluster_.size(); ++k) {
                    const Vertex& member = vertices_[size_t(cluster_[k])];
                    const double h = row[k];
                    // Uncoloured members are no sources; this also leaves out the vertex itself,
                    // whose distance is 0.
                    if (member.needsColor || !(h < infinity)) continue;
                    const cv::Vec3d c = colourOf(member);
                    if (cv::norm(c - estimate) > radius) continue;
                    add(std::pow(h, p), c);
                }
                for (const Source& s : samples) {
                    if (cv::norm(s.colour - estimate) > radius) continue;
                    add(std::pow(s.distance, p), s.colour);
                }
                const cv::Vec3d previous = estimate;
                // Sources at distance 0 outweigh all others: the weighting's limit is their mean.
                // No source in reach: the mean is undefined, keep the estimate.
                const cv::Vec3d mean = closest > 0 ? closestSum / double(closest) : colourSum / weightSum;
                if ((closest > 0 || weightSum > 0) && std::isfinite(mean[0]) && std::isfinite(mean[1]) &&
                    std::isfinite(mean[2])) {
                    estimate = mean;
                }
                // The first pass is exempt: a dark first mean lies close to the initial black and
                // would end the loop before any outlier was dropped.
                if (j > 0 && cv::norm(estimate - previous, cv::NORM_INF) < threshold_) break;
            }
            // needsColor stays set although the vertex now has a colour. sampledNeighbour tests
            // that flag, so clearing it here could change which edges count as sampled.
            for (int c = 0; c < 3; ++c) v.color[c] = cv::saturate_cast<uchar>(estimate[c]);
        }
    }

private:
    const std::vector<int>& cluster_;
    const std::vector<int>& clusterIndex_;
    const std::vector<int>& clusterSamples_;
    const std::vector<std::vector<double>>& distances_;
    const double& iterations_;
    const double& threshold_;
    std::vector<Vertex>& vertices_;
};

}  // namespace

// Entries below meshVertexCount are mesh vertices, whose neighbours must be mesh vertices too; the
// entries after them are edge samples. The graph is split into clusters, and each is solved on its
// own. Returns false when no vertex qualifies for the graph.
bool propagateColors(std::vector<Vertex>& vertices, size_t meshVertexCount) {
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<int> graphVertices;
    std::vector<int> graphIndex(meshVertexCount, -1);
    for (size_t v = 0; v < meshVertexCount; ++v) {
        const Vertex& vertex = vertices[v];
        if (vertex.onBottom) continue;
        // Besides the uncoloured vertices, the graph takes the coloured ones next to them, which
        // serve as colour sources. Bottom vertices stay out and do not pull in their neighbours.
        bool take = vertex.needsColor;
        for (size_t k = 0; !take && k < vertex.neighbors.size(); ++k) {
            const Vertex& n = vertices[size_t(vertex.neighbors[k])];
            take = n.needsColor && !n.onBottom;
        }
        if (!take) continue;
        graphIndex[v] = int(graphVertices.size());
        graphVertices.push_back(int(v));
    }
    if (graphVertices.empty()) return false;

    // The samples attached to each mesh vertex, so that a cluster finds its own without a scan.
    std::vector<std::vector<int>> samplesOfVertex(meshVertexCount);
    for (size_t s = meshVertexCount; s < vertices.size(); ++s) {
        for (int c : vertices[s].neighbors) {
            std::vector<int>& list = samplesOfVertex[size_t(c)];
            // Samples are visited in increasing order, so a look at the last entry is enough to
            // keep out a repeated neighbour.
            if (list.empty() || list.back() != int(s)) list.push_back(int(s));
        }
    }

    std::vector<bool> visited(graphVertices.size(), false);
    std::vector<int> clusterIndex(meshVertexCount, -1);
    const double threshold = 0.5;
    for (size_t seed = 0; seed < graphVertices.size(); ++seed) {
        if (visited[seed]) continue;
        std::vector<int> cluster;
        std::deque<int> queue{int(seed)};
        while (!queue.empty()) {
            const int q = queue.front();
            queue.pop_front();
            if (visited[size_t(q)]) continue;
            visited[size_t(q)] = true;
            const int v = graphVertices[size_t(q)];
            clusterIndex[size_t(v)] = int(cluster.size());
            cluster.push_back(v);
            // The cap bounds the n x n distance matrix. Vertices still queued are not marked
            // visited, so they seed or join later clusters, and edges between two clusters are
            // ignored.
            if (int(cluster.size()) == clusterCap) break;
            for (int n : vertices[size_t(v)].neighbors) {
                const int g = graphIndex[size_t(n)];
                if (g >= 0 && !visited[size_t(g)]) queue.push_back(g);
            }
        }

        std::vector<int> clusterSamples;
        for (int v : cluster) {
            const std::vector<int>& list = samplesOfVertex[size_t(v)];
            clusterSamples.insert(clusterSamples.end(), list.begin(), list.end());
        }
        // A sample attached to several cluster vertices appears once per vertex; without this step
        // it would be weighted several times.
        std::sort(clusterSamples.begin(), clusterSamples.end());
        clusterSamples.erase(std::unique(clusterSamples.begin(), clusterSamples.end()), clusterSamples.end());

        const size_t n = cluster.size();
        std::vector<std::vector<double>> distances(n, std::vector<double>(n, infinity));
        for (size_t i = 0; i < n; ++i) {
            distances[i][i] = 0.0;
            const Vertex& vertex = vertices[size_t(cluster[i])];
            for (int j : vertex.neighbors) {
                const int k = clusterIndex[size_t(j)];
                if (k < 0) continue;
                double w = distance(vertex, vertices[size_t(j)]);
                // Coincident vertices get a tiny length instead of 0, so their weight stays finite
                // (1e-8 to the power -7 is 1e56) and is not taken for a source at distance 0. The
                // negated test catches NaN as well.
                if (!(w > 1e-8)) w = 1e-8;
                distances[i][size_t(k)] = w;
                distances[size_t(k)][i] = w;
            }
        }
        // Turns the direct edge lengths into shortest path lengths, which the loop body expects in
        // its rows.
        computeGraphDistanceMatrix(distances);

        // Larger clusters get fewer passes: 8 up to 1000 vertices, 6 at 3000, and 2 from 7000 on.
        // At least 2 also keeps the divisor iterations - 1 in the radius above zero.
        double iterations = 9.0 - 0.001 * double(n);
        if (iterations <= 2.0) iterations = 2.0;
        if (iterations >= 8.0) iterations = 8.0;
        cv::parallel_for_(cv::Range(0, int(n)),
                          CalculateVerticesColorLoopBody(cluster, clusterIndex, clusterSamples, distances, iterations,
                                                         threshold, vertices),
                          -1);
        // Must wait until the workers are done, since they look samples up through clusterIndex.
        // Resetting only this cluster's entries avoids a pass over the whole mesh for every
        // cluster.
        for (int v : cluster) clusterIndex[size_t(v)] = -1;
    }
    return true;
}

}  // namespace mesh_graph
