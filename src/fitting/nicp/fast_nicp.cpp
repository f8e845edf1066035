// Based on: Amberg, Romdhani, Vetter. Optimal Step Nonrigid ICP Algorithms for Surface
// Registration. CVPR 2007 (decreasing stiffness; here per-vertex displacements with edge
// springs instead of per-vertex affine maps).
#include "fitting/nicp/fast_nicp.h"

#include "core/mesh/mesh.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation/sparse_system.h"
#include "foundation/check.h"

#include <cmath>

namespace {

using P3 = cv::Point3_<float>;

// Lengths here are absolute, in the units of the meshes: rescaled input changes which landmarks
// reach a vertex and how tight the last matches are.
constexpr float kWeldDistance = 0.001f;
constexpr float kLandmarkRadius = 0.01f;
constexpr float kMatchFactor = 10000.0f;
constexpr double kLastMatchDistance = 0.005;
constexpr float kFirstStiffness = 10.0f;
constexpr double kStiffnessRatio = 5e-5;
constexpr float kLandmarkFactor = 5.0f;
constexpr float kMinLength = 1e-4f;
constexpr float kFixedEdgeFactor = 30.0f;

bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

}  // namespace

// Stores references, so each argument has to outlive the body, maxDistance and matchFactor
// included. Both callers build the body as a temporary that finishes its work within one
// statement, before they shrink maxDistance for the next pass.
NicpMatchingBody::NicpMatchingBody(std::vector<cv::Point3_<float>>& matchedPoints, std::vector<float>& matchWeights,
                                   const std::vector<float>& presetWeights,
                                   const std::vector<cv::Point3_<float>>& currentVertices,
                                   const ClosestPointFinder& finder,
                                   const std::vector<cv::Point3_<float>>& templateNormals,
                                   const std::vector<cv::Point3_<float>>& targetFaceNormals, const float& maxDistance,
                                   const float& matchFactor)
    : matchedPoints_(matchedPoints),
      matchWeights_(matchWeights),
      presetWeights_(presetWeights),
      currentVertices_(currentVertices),
      finder_(finder),
      templateNormals_(templateNormals),
      targetFaceNormals_(targetFaceNormals),
      maxDistance_(maxDistance),
      matchFactor_(matchFactor) {}

void NicpMatchingBody::operator()(const cv::Range& range) const {
    for (int v = range.start; v < range.end; ++v) {
        const size_t i = size_t(v);
        const float preset = presetWeights_[i];
        // Skipped vertices get no write at all, so their entries keep what the caller put there.
        // Both callers start with weight 0, which keeps these vertices out of the match term.
        if (preset <= 0.0f) continue;
        // Starts one past the last face, so a search that leaves it unset fails the range test
        // below and gets weight 0.
        size_t face = targetFaceNormals_.size();
        const P3 point = finder_.getClosestPoint(currentVertices_[i], &face);
        const float d = fitting_detail::pointDistance(point, currentVertices_[i]);
        float weight = 0.0f;
        if (!hasNan(point) && face < targetFaceNormals_.size() && d < maxDistance_) {
            const float c = templateNormals_[i].dot(targetFaceNormals_[face]);
            // A target face with a NaN normal gives a NaN c, for which this test is false, so the
            // weight stays 0.
            if (c > 0.0f) {
                // With d = 0.02, maxDistance 0.1, c = 0.9, matchFactor 10000 and preset 1 this is
                // 0.8 * 9000 * 1 = 7200. The tests above make each factor positive, which the
                // check relies on.
                weight = (1.0f - d / maxDistance_) * (c * matchFactor_) * preset;
                CHECK(weight > 0.0f);
            }
        }
        // Written for weight 0 too, so that a vertex that loses its match also loses the weight of
        // the pass before.
        matchedPoints_[i] = point;
        matchWeights_[i] = weight;
    }
}

// Alternates matching and solving: the positions of one pass choose the target points of the next,
// while each solve starts again from the undeformed template, so displacements do not add up over
// the passes. The result is written after the last pass, so resultVertices may be the same vector
// as templateVertices.
void transformTemplateToTargetFast(const std::vector<cv::Point3_<float>>& templateVertices,
                                   const std::vector<float>& templateVerticesPresetMatchesWeights,
                                   const std::vector<std::vector<size_t>>& templateFaces,
                                   const std::vector<std::pair<cv::Point3_<float>, cv::Point3_<float>>>& landmarkPairs,
                                   const std::vector<cv::Point3_<float>>& targetVertices,
                                   const std::vector<std::vector<size_t>>& targetFaces,
                                   std::vector<cv::Point3_<float>>& resultVertices, uint64_t iterationsCount,
                                   float maxMatchDistance, bool verbose) {
    const size_t verticesCount = templateVertices.size();
    CHECK(templateVerticesPresetMatchesWeights.size() == verticesCount);
    CHECK(maxMatchDistance > 0.0f);
    const std::vector<float>& presetWeights = templateVerticesPresetMatchesWeights;
    const double passes = double(iterationsCount);
    // The factors are applied once after each pass, so pass k sees the start value times factor^k.
    // With maxMatchDistance 0.1 and 10 iterations the distance factor is 0.05^(1/10), about 0.741:
    // pass 1 matches within 0.0741 and pass 10 within 0.005. With 0 iterations the exponent is
    // infinite, but no later pass reads the factors.
    const float distanceFactor = float(std::pow(kLastMatchDistance / double(maxMatchDistance), 1.0 / passes));
    const float stiffnessFactor = float(std::pow(kStiffnessRatio, 1.0 / passes));

    std::vector<std::vector<size_t>> neighborhoods;
    computeVerticesNeighborhoods(templateVertices, templateFaces, neighborhoods, kWeldDistance);
    std::vector<std::vector<size_t>> vertexLandmarks(verticesCount);
    for (size_t k = 0; k < landmarkPairs.size(); ++k) {
        for (size_t j = 0; j < verticesCount; ++j) {
            // One pair can hold several vertices and one vertex several pairs. A pair with no
            // vertex this near, or with a NaN template point, has no effect.
            if (fitting_detail::pointDistance(templateVertices[j], landmarkPairs[k].first) < kLandmarkRadius) {
                vertexLandmarks[j].push_back(k);
            }
        }
    }
    const ClosestPointFinder finder(targetVertices, targetFaces, ClosestPointFinderParams());
    std::vector<P3> current = templateVertices;
    std::vector<P3> templateNormals;
    // Taken once from the undeformed template; later passes compare these same normals with the
    // target's, however far the mesh has bent.
    korvilan::computeVerticesNormals(current, templateFaces, templateNormals);
    std::vector<P3> targetFaceNormals(targetFaces.size());
    for (size_t f = 0; f < targetFaces.size(); ++f) {
        targetFaceNormals[f] = computeUnitFaceNormal(targetVertices, targetFaces[f]);
        if (hasNan(targetFaceNormals[f])) LOG(WARNING) << targetFaceNormals[f];
    }
    std::vector<P3> matchedPoints(verticesCount, P3(0, 0, 0));
    std::vector<float> matchWeights(verticesCount, 0.0f);
    float maxDistance = maxMatchDistance;
    float stiffness = kFirstStiffness;
    const float matchFactor = kMatchFactor;
    // Every pass has the pattern of the neighbourhoods: one ordering serves them all.
    fitting_detail::LdltPatternCache pattern;

    for (uint64_t pass = 0; pass <= iterationsCount; ++pass) {
        // Pass 0 has no matches, as the weights are still 0: landmarks and edges alone bring the
        // template near the target before closest points are looked up.
        if (pass > 0) {
            if (verbose) LOG(INFO) << "Matching...";
            cv::parallel_for_(cv::Range(0, int(verticesCount)),
                              NicpMatchingBody(matchedPoints, matchWeights, presetWeights, current, finder,
                                               templateNormals, targetFaceNormals, maxDistance, matchFactor));
        }
        if (verbose) LOG(INFO) << "Filling system...";
        fitting_detail::SparseSystem system(verticesCount);
        for (size_t i = 0; i < verticesCount; ++i) {
            const P3& t = templateVertices[i];
            float diagonal = 0.0f;
            P3 rhs(0, 0, 0);
            // Row i reads (w + sum of lambda + sum of mu) u_i - sum of mu u_j = rhs. With a match
            // weight of 3 and offset 0.04, and one spring of 1 to a neighbour at rest, 4 u = 0.12
            // gives u = 0.03.
            if (matchWeights[i] > 0.0f) {
                diagonal = matchWeights[i];
                rhs = (matchedPoints[i] - t) * matchWeights[i];
                system.anchor(i);
            }
            for (const size_t k : vertexLandmarks[i]) {
                const auto& pair = landmarkPairs[k];
                const float lambda = fitting_detail::springWeight(kLandmarkFactor * stiffness, t, pair.first, kMinLength);
                diagonal += lambda;
                // The pull is the pair's own displacement, not the way from t to the target point,
                // so vertices around a landmark move alongside it instead of collapsing onto it.
                rhs += (pair.second - pair.first) * lambda;
                system.anchor(i);
            }
            for (const size_t j : neighborhoods[i]) {
                const size_t vertexIndex = i, neighborIndex = j;
                CHECK(vertexIndex != neighborIndex);
                float mu = fitting_detail::springWeight(stiffness, t, templateVertices[j], kMinLength);
                // Testing both ends gives an edge the same factor in row i and in row j, as a
                // symmetric matrix needs.
                if (presetWeights[i] <= 0.0f || presetWeights[j] <= 0.0f) mu *= kFixedEdgeFactor;
                system.add(i, j, -mu);
                diagonal += mu;
            }
            system.add(i, i, diagonal);
            system.rhs(i) = rhs;
        }
        if (verbose) LOG(INFO) << "Solving...";
        const std::vector<P3> u = system.solve(verbose ? +[] { LOG(INFO) << "done."; } : nullptr, &pattern);
        for (size_t i = 0; i < verticesCount; ++i) current[i] = templateVertices[i] + u[i];
        maxDistance *= distanceFactor;
        stiffness *= stiffnessFactor;
    }
    resultVertices = current;
}
