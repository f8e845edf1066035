/*
 * Gives the vertices of one mesh the bone links of a skinned template with other faces. For each
 * vertex the finder names the closest template point and its face, barycentric turns that point
 * into corner shares, and BoneAccumulator adds up the corners' bones with those shares. The
 * heaviest entries, faded with distance, fill the vertex's slots. multiplyQuaternions stands apart
 * and shares no state with the transfer.
 */
#include "avatar/skeleton/skeleton_transfer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "foundation/check.h"

namespace korvilan {
namespace {

// Three corners of four slots: at most twelve bones meet at one point.
constexpr size_t kMaxBones = 12;

// The bones met at one point with their accumulated negative weights; a fixed array stands in
// for an ordered map, as a vertex gathers at most twelve entries.
struct BoneAccumulator {
    // The weight comes first in the pair and is stored negated, so the pair's own ordering gives
    // the wanted order. Weights 0.5 for bone 3, 0.3 for bone 1 and 0.5 for bone 2 sort as bones 2,
    // 3, 1.
    std::array<std::pair<float, uint64_t>, kMaxBones> entries;
    size_t count = 0;

    void subtract(uint64_t bone, float value) {
        for (size_t i = 0; i < count; ++i) {
            if (entries[i].second == bone) {
                entries[i].first -= value;
                return;
            }
        }
        // There is no bounds check here: the array suffices because the caller adds at most 3 x 4
        // entries per vertex.
        entries[count++] = {-value, bone};
    }
    // Heaviest first (most negative), equal values by bone index.
    void sort() { std::sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count)); }
};

// Barycentric coordinates of q in the triangle a, b, c, all in single precision.
cv::Vec3f barycentric(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c, const cv::Point3f& q) {
    // Solves the normal equations for q - a = s e1 + t e2. For a = (0, 0, 0), b = (1, 0, 0), c =
    // (0, 1, 0) and q = (0.25, 0.25, 0) the system is the identity and the result is (0.5, 0.25,
    // 0.25).
    const cv::Point3f e1 = b - a, e2 = c - a, r = q - a;
    const cv::Matx22f system(e1.dot(e1), e1.dot(e2), e1.dot(e2), e2.dot(e2));
    const cv::Matx21f rightSide(e1.dot(r), e2.dot(r));
    cv::Matx21f ab;
    if (!cv::solve(system, rightSide, ab, cv::DECOMP_LU)) {
        LOG(ERROR) << "Wrong system: " << cv::Mat(system) << " " << cv::Mat(rightSide);
        return cv::Vec3f(1.f / 3, 1.f / 3, 1.f / 3);
    }
    return cv::Vec3f(1.f - ab(0) - ab(1), ab(0), ab(1));
}

}  // namespace

void transferSkeleton(const ClosestPointFinder& finder, const std::vector<cv::Point3_<float>>& templateVertices,
                      const std::vector<std::vector<size_t>>& templateFaces,
                      const std::vector<cv::Vec<float, 4>>& templateWeights,
                      const std::vector<cv::Vec<int, 4>>& templateBoneIndices, Mesh& mesh,
                      std::vector<cv::Vec<float, 4>>& weights, std::vector<cv::Vec<int, 4>>& boneIndices,
                      float minFactor) {
    CHECK_EQ(templateWeights.size(), templateVertices.size()) << "one weight record per template vertex";
    CHECK_EQ(templateBoneIndices.size(), templateVertices.size()) << "one bone-index record per template vertex";
    const int n = static_cast<int>(mesh.vertices.size());
    // The outputs are cleared before the template records are read, so they must not be the same
    // vectors as the template's.
    weights.assign(static_cast<size_t>(std::max(n, 0)), cv::Vec<float, 4>::all(0.f));
    boneIndices.assign(static_cast<size_t>(std::max(n, 0)), cv::Vec<int, 4>::all(0));
    for (int i = 0; i < n; ++i) {
        const cv::Point3f& p = mesh.vertices[i];
        // Starts one past the last face, so an index the finder leaves untouched reads as nothing
        // found.
        size_t faceIndex = templateFaces.size();
        const cv::Point3f q = finder.getClosestPoint(p, &faceIndex);
        // Nothing found: a NaN point and no face. The slots stay empty.
        if (faceIndex >= templateFaces.size()) continue;
        const std::vector<size_t>& face = templateFaces[faceIndex];
        CHECK_EQ(templateFaces[faceIndex].size(), 3);
        for (const size_t corner : face) {
            CHECK(corner < templateVertices.size()) << "face " << faceIndex << " of the template names vertex " << corner
                                                    << ", past its " << templateVertices.size() << " vertices";
        }
        const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const cv::Vec3f coordinates =
            barycentric(templateVertices[face[0]], templateVertices[face[1]], templateVertices[face[2]], q);
        // The factor is 1 up to a distance of 0.003, 0.5 at 0.0165 and 0 from 0.03 on, unless
        // minFactor is larger. The upper limit is applied last, so a minFactor above 1 still ends
        // at 1.
        float factor = (0.03f - static_cast<float>(d)) / 0.027f;
        factor = std::max(factor, minFactor);
        factor = std::min(factor, 1.f);

        BoneAccumulator bones;
        for (int j = 0; j < 3; ++j) {
            const cv::Vec<float, 4>& w = templateWeights[face[j]];
            const cv::Vec<int, 4>& b = templateBoneIndices[face[j]];
            for (int k = 0; k < 4; ++k) {
                // The negated comparison also skips NaN, which w[k] <= 0 would let through.
                if (!(w[k] > 0.f)) continue;
                bones.subtract(static_cast<uint64_t>(static_cast<int64_t>(b[k])), w[k] * coordinates[j]);
            }
        }
        bones.sort();
        for (size_t k = 0; k < 4 && k < bones.count; ++k) {
            boneIndices[i][static_cast<int>(k)] = static_cast<int>(static_cast<int64_t>(bones.entries[k].second));
            // The second minus restores the sign: an entry of -0.5 with factor 0.5 is stored as
            // 0.25.
            weights[i][static_cast<int>(k)] = -bones.entries[k].first * factor;
        }
    }
}

// The order of the factors matters: (1, 0, 0, 0) times (0, 1, 0, 0) gives (0, 0, 1, 0), the
// reverse order (0, 0, -1, 0). With (0, 0, 0, 1) as either factor the other comes back unchanged.
cv::Vec<float, 4> multiplyQuaternions(const cv::Vec<float, 4>& a, const cv::Vec<float, 4>& b) {
    const float ax = a[0], ay = a[1], az = a[2], aw = a[3];
    const float bx = b[0], by = b[1], bz = b[2], bw = b[3];
    return cv::Vec<float, 4>(aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
                             aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz);
}

}  // namespace korvilan
