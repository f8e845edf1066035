// Based on: Sorkine, Cohen-Or, Lipman, Alexa, Rössl, Seidel. Laplacian Surface Editing. 2004
// (displacements of the free vertices minimising the squared uniform Laplacian).
#include "fitting/deformation/deformation_transfer.h"

#include "fitting/alignment/similarity_alignment.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "fitting/deformation/sparse_system.h"
#include "foundation/check.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace {

using P3 = cv::Point3_<float>;
using fitting_detail::SparseSystem;

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// Exact position as a hash key: -0 and +0 compare equal, so they share a key.
struct PositionKey {
    uint32_t bits[3];
    bool operator==(const PositionKey& o) const {
        return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
    }
};
struct PositionKeyHash {
    size_t operator()(const PositionKey& k) const {
        return (size_t(k.bits[0]) * 73856093u) ^ (size_t(k.bits[1]) * 19349663u) ^ (size_t(k.bits[2]) * 83492791u);
    }
};
PositionKey keyOf(const P3& p) {
    PositionKey k;
    const float v[3] = {p.x == 0.0f ? 0.0f : p.x, p.y == 0.0f ? 0.0f : p.y, p.z == 0.0f ? 0.0f : p.z};
    std::memcpy(k.bits, v, sizeof(k.bits));
    return k;
}

bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// For each vertex the first initial point equal to it in all three coordinates, or kNone.
std::vector<size_t> matchInitialPoints(const std::vector<P3>& initial, const std::vector<P3>& vertices) {
    std::unordered_map<PositionKey, size_t, PositionKeyHash> first;
    first.reserve(initial.size());
    for (size_t i = 0; i < initial.size(); ++i) {
        if (!hasNan(initial[i])) first.emplace(keyOf(initial[i]), i);
    }
    std::vector<size_t> match(vertices.size(), kNone);
    for (size_t j = 0; j < vertices.size(); ++j) {
        if (hasNan(vertices[j])) continue;
        const auto found = first.find(keyOf(vertices[j]));
        if (found != first.end()) match[j] = found->second;
    }
    return match;
}

// A coefficient vector over all vertices that remembers where it is non-zero.
class SparseRow {
public:
    explicit SparseRow(size_t n) : values_(n, 0.0f), used_(n, false) {}
    void add(size_t i, float v) {
        if (!used_[i]) used_[i] = true, touched_.push_back(i);
        values_[i] += v;
    }
    float operator[](size_t i) const { return values_[i]; }
    const std::vector<size_t>& touched() const { return touched_; }
    void clear() {
        for (const size_t i : touched_) values_[i] = 0.0f, used_[i] = false;
        touched_.clear();
    }

private:
    std::vector<float> values_;
    std::vector<bool> used_;
    std::vector<size_t> touched_;
};

}  // namespace

void transferTransform(const std::vector<cv::Point3_<float>>& initialVertices,
                       const std::vector<cv::Point3_<float>>& transformedVertices,
                       std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                       bool align, float edgeWeight, float weldDistance, float minEdgeLength, float smoothingWeight,
                       float stayWeight) {
    CHECK(transformedVertices.size() == initialVertices.size());
    std::vector<std::vector<size_t>> neighborhoods;
    computeVerticesNeighborhoods(vertices, faces, neighborhoods, weldDistance);

    const size_t n = vertices.size();
    const std::vector<size_t> match = matchInitialPoints(initialVertices, vertices);
    std::vector<size_t> unknown(n, kNone);
    size_t freeCount = 0;
    for (size_t j = 0; j < n; ++j) {
        if (match[j] == kNone) unknown[j] = freeCount++;
    }
    if (freeCount == 0) {
        LOG(WARNING) << "No new points!";
        for (size_t j = 0; j < n; ++j) vertices[j] = transformedVertices[match[j]];
        return;
    }
    if (align) {
        double scale = 1.0;
        PoseRT pose;
        computePoseAndScale(initialVertices, transformedVertices, scale, pose);
        applyTransform(vertices, float(scale), pose);
    }
    const std::vector<P3>& V = vertices;
    const auto target = [&](size_t j) { return transformedVertices[match[j]]; };

    SparseSystem system(freeCount);
    SparseRow ell(n), sigma(n);
    for (size_t k = 0; k < n; ++k) {
        if (match[k] != kNone) continue;
        const size_t row = unknown[k];
        const std::vector<size_t>& around = neighborhoods[k];
        const float inverseNk = 1.0f / float(around.size());
        ell.add(k, 1.0f);
        for (const size_t h : around) {
            const size_t vertexIndex = k, neighborIndex = h;
            CHECK(vertexIndex != neighborIndex);
            const float a = 1.0f / float(neighborhoods[h].size());
            for (const size_t m : neighborhoods[h]) ell.add(m, a * a);
            ell.add(h, -(a + inverseNk));
        }
        sigma.add(k, stayWeight);
        if (edgeWeight > 0.0f) {
            for (const size_t h : around) {
                const float w = fitting_detail::springWeight(edgeWeight, V[k], V[h], minEdgeLength);
                sigma.add(h, -w);
                sigma.add(k, w);
            }
        }
        // An isolated vertex's Laplacian row is the identity; a stay weight pulls towards 0.
        if (around.empty() || stayWeight > 0.0f) system.anchor(row);
        P3& rhs = system.rhs(row);
        const auto visit = [&](size_t l) {
            const float c = ell[l] + sigma[l];
            if (c != 0.0f) {
                if (match[l] != kNone) {
                    rhs += (V[l] - target(l)) * c;
                    system.anchor(row);
                } else {
                    system.add(row, unknown[l], c);
                }
            }
            if (ell[l] != 0.0f) rhs -= V[l] * (smoothingWeight * ell[l]);
        };
        for (const size_t l : ell.touched()) visit(l);
        // Spring ends are neighbours, already in the Laplacian's ring.
        ell.clear();
        sigma.clear();
    }

    const std::vector<P3> d = system.solve();
    for (size_t j = 0; j < n; ++j) vertices[j] = match[j] == kNone ? V[j] + d[unknown[j]] : target(j);
}

void transferTransform2(const std::vector<cv::Point3_<float>>& initialVertices,
                        const std::vector<std::vector<size_t>>& initialFaces,
                        const std::vector<cv::Point3_<float>>& transformedVertices,
                        std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                        bool align, float edgeWeight, float maxMatchDistance, float weldDistance, float minEdgeLength,
                        float smoothingWeight, float stayWeight, bool attachInitialToMesh) {
    CHECK(initialVertices.size() == transformedVertices.size());
    if (vertices.empty()) return;
    std::vector<std::vector<size_t>> links = faces;
    const size_t n = vertices.size();
    const auto close = [&](const P3& found, size_t face, size_t faceCount, const P3& query) {
        const double dx = double(found.x) - query.x, dy = double(found.y) - query.y, dz = double(found.z) - query.z;
        return !hasNan(found) && face < faceCount && std::sqrt(dx * dx + dy * dy + dz * dz) < double(maxMatchDistance);
    };
    if (attachInitialToMesh) {
        const ClosestPointFinder finder(vertices, faces, ClosestPointFinderParams());
        for (size_t i = 0; i < initialVertices.size(); ++i) {
            size_t face = faces.size();
            const P3 found = finder.getClosestPoint(initialVertices[i], &face);
            if (!close(found, face, faces.size(), initialVertices[i])) continue;
            for (const size_t c : faces[face]) links.push_back({n + i, c});
        }
    } else {
        const ClosestPointFinder finder(initialVertices, initialFaces, ClosestPointFinderParams());
        for (size_t i = 0; i < n; ++i) {
            size_t face = initialFaces.size();
            const P3 found = finder.getClosestPoint(vertices[i], &face);
            if (!close(found, face, initialFaces.size(), vertices[i])) continue;
            for (const size_t c : initialFaces[face]) links.push_back({i, n + c});
        }
    }
    vertices.insert(vertices.end(), initialVertices.begin(), initialVertices.end());
    try {
        transferTransform(initialVertices, transformedVertices, vertices, links, align, edgeWeight, weldDistance,
                          minEdgeLength, smoothingWeight, stayWeight);
    } catch (...) {
        vertices.resize(n);
        throw;
    }
    vertices.resize(n);
}
