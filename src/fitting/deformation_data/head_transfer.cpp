// The head transfer after matched points: similarity first, then a spring-smoothed
// displacement towards the matches.
#include "fitting/deformation_data/head_transfer.h"

#include "fitting/alignment/similarity_alignment.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation/sparse_system.h"
#include "foundation/check.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace {

using P3 = cv::Point3_<float>;

// A point's exact value as a key: +0 and -0 are one value, as they compare equal.
struct ExactKey {
    uint32_t bits[3];
    explicit ExactKey(const P3& p) {
        // Adding +0 turns -0 into +0 and leaves other numbers as they are, which lets a bytewise
        // comparison stand in for numeric equality.
        const float c[3] = {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f};
        std::memcpy(bits, c, sizeof(bits));
    }
    bool operator==(const ExactKey& o) const { return std::memcmp(bits, o.bits, sizeof(bits)) == 0; }
};
// The different multipliers make the order of the coordinates matter; keys that still collide are
// told apart by operator==.
struct ExactKeyHash {
    size_t operator()(const ExactKey& k) const {
        return (size_t(k.bits[0]) * 73856093u) ^ (size_t(k.bits[1]) * 19349663u) ^ (size_t(k.bits[2]) * 83492791u);
    }
};

// Such points are kept out of the map: two NaNs with the same bits would match as keys although
// they never compare equal.
bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

}  // namespace

// The order of steps matters: matches are looked up on the untouched input, because after the
// similarity the vertices would no longer equal the source points bit for bit. The displacement
// system is then built on the moved positions.
void transferTransformHead(std::vector<cv::Point3_<float>>& vertices, const std::vector<float>& verticesWeights,
                           const std::vector<std::vector<size_t>>& faces,
                           const std::vector<cv::Point3_<float>>& sourcePoints,
                           const std::vector<cv::Point3_<float>>& targetPoints, float smoothness, float weldDistance,
                           float minDistance, bool fixedCorrection,
                           const std::vector<std::pair<size_t, size_t>>* extraEdges) {
    const size_t n = vertices.size();
    CHECK(verticesWeights.size() == vertices.size());
    CHECK(sourcePoints.size() == targetPoints.size());
    // Checked before anything moves, as these indices address the neighbourhoods directly later
    // on.
    if (extraEdges != nullptr) {
        for (const auto& edge : *extraEdges) {
            CHECK(edge.first < n && edge.second < n)
                << "Extra edge (" << edge.first << ", " << edge.second << ") past " << n << " vertices.";
        }
    }
    const size_t none = std::numeric_limits<size_t>::max();
    std::unordered_map<ExactKey, size_t, ExactKeyHash> firstSource;
    for (size_t k = 0; k < sourcePoints.size(); ++k) {
        // emplace leaves an existing key alone, so a repeated source point keeps its lowest index.
        if (!hasNan(sourcePoints[k])) firstSource.emplace(ExactKey(sourcePoints[k]), k);
    }
    std::vector<size_t> match(n, none);
    for (size_t i = 0; i < n; ++i) {
        // Written as a negation so that a NaN weight is skipped along with zero and positive ones.
        if (!(verticesWeights[i] < 0.0f) || hasNan(vertices[i])) continue;
        const auto found = firstSource.find(ExactKey(vertices[i]));
        if (found != firstSource.end()) match[i] = found->second;
    }

    double scale = 1.0;
    PoseRT pose;
    computePoseAndScale(sourcePoints, targetPoints, scale, pose);
    applyTransform(vertices, float(scale), pose);
    // Applied before the residuals are taken, so the matched vertices are pulled to their targets
    // from the corrected position.
    if (fixedCorrection) {
        PoseRT correction;
        correction.setRvec(-0.05374325510393306, 0.004005348755072268, 0.001812490677038957);
        correction.setTvec(0.0001076657570047917, 0.001668029508896923, 0.00380771472246832);
        applyTransform(vertices, 1.05123f, correction);
    }

    std::vector<std::vector<size_t>> neighborhoods;
    // Computed after the similarity, so weldDistance, like minDistance below, is a length at the
    // scale of the target points.
    computeVerticesNeighborhoods(vertices, faces, neighborhoods, weldDistance);
    if (extraEdges != nullptr) {
        for (const auto& edge : *extraEdges) {
            // Entered in both directions to keep the system symmetric. An edge from a vertex to
            // itself passes the range check above and fails the self-neighbour check below.
            neighborhoods[edge.first].push_back(edge.second);
            neighborhoods[edge.second].push_back(edge.first);
        }
    }
    fitting_detail::SparseSystem system(n);
    for (size_t i = 0; i < n; ++i) {
        float diagonal = 0.0f;
        if (match[i] != none) {
            const float omega = -verticesWeights[i];
            diagonal = omega;
            // The match is a weighted pull, not a pin: weight -3 and one spring of sigma 1 to a
            // neighbour that stays still give 4u = 3r for a residual r, so the vertex covers three
            // quarters of the way.
            system.rhs(i) = (targetPoints[match[i]] - vertices[i]) * omega;
            system.anchor(i);
        } else if (neighborhoods[i].empty()) {
            LOG(WARNING) << "Vertex without neighborhoods!";
            diagonal = 1.0f;
            system.anchor(i);
        }
        for (const size_t j : neighborhoods[i]) {
            const size_t vertexIndex = i, neighborIndex = j;
            CHECK(vertexIndex != neighborIndex);
            const float sigma = fitting_detail::springWeight(smoothness, vertices[i], vertices[j], minDistance);
            system.add(i, j, -sigma);
            diagonal += sigma;
        }
        system.add(i, i, diagonal);
    }
    const std::vector<P3> u = system.solve();
    // Moved only after the solve, since the residuals and spring lengths above must all see the
    // same positions.
    for (size_t i = 0; i < n; ++i) vertices[i] += u[i];
}
