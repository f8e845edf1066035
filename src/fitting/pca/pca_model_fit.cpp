// A shape model fitted by alternating closest points, a similarity and damped least squares
// for the coefficients.
#include "fitting/pca/pca_model_fit.h"

#include "core/geometry/pose_conversions.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "fitting/deformation/sparse_system.h"
#include "foundation/check.h"

#include <cmath>

namespace {

using P3 = cv::Point3_<float>;

constexpr int kPasses = 100;
// Measured in the target's units, because the model is posed before the comparison.
constexpr float kMatchDistance = 0.05f;
constexpr size_t kMinMatches = 100;
constexpr double kPrior = 1.0;
// Pulls the coefficients towards those of the previous pass, while kPrior pulls them towards 0;
// together they add 11 to the diagonal of the normal matrix.
constexpr double kDamping = 10.0;

bool isFinite(const P3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

void transformPcaModelToTarget(const std::vector<cv::Point3_<float>>& targetVertices,
                               const std::vector<std::vector<size_t>>& targetFaces,
                               const std::vector<cv::Point3_<float>>& meanVertices,
                               const std::vector<std::vector<cv::Point3_<float>>>& components,
                               std::vector<cv::Point3_<float>>& resultVertices, double initialScale,
                               PoseRT initialPose, const std::vector<std::vector<size_t>>* modelFaces) {
    const size_t m = meanVertices.size(), k = components.size();
    for (size_t c = 0; c < k; ++c) {
        CHECK(components[c].size() == m) << "Component " << c << " has " << components[c].size()
                                         << " offsets for a mean of " << m << " vertices.";
    }
    // The target never moves, so one finder serves all passes.
    const ClosestPointFinder finder(targetVertices, targetFaces, ClosestPointFinderParams());
    std::vector<float> alpha(k, 0.0f);
    std::vector<P3> current = meanVertices, posed;
    double scale = initialScale;
    PoseRT pose = initialPose;
    // The first pass matches from `posed`, so it must exist before the loop.
    project3dPoints(current, float(scale), pose, posed);

    std::vector<size_t> matched;
    std::vector<P3> matchedCurrent, matchedTarget;
    for (int pass = 0; pass < kPasses; ++pass) {
        LOG(INFO) << pass;
        matched.clear();
        matchedCurrent.clear();
        matchedTarget.clear();
        for (size_t i = 0; i < m; ++i) {
            const P3 q = finder.getClosestPoint(posed[i], nullptr);
            // The negated comparison also drops a NaN distance, which a plain >= test would let
            // through.
            if (!isFinite(q) || !(fitting_detail::pointDistance(posed[i], q) < kMatchDistance)) continue;
            matched.push_back(i);
            // Stores the unposed point, so the similarity computed below is the full one from
            // model to target and replaces the old pose instead of being composed with it.
            matchedCurrent.push_back(current[i]);
            matchedTarget.push_back(q);
        }
        if (matched.size() < kMinMatches) LOG(FATAL) << "Matched " << matched.size() << " vertices!";
        computePoseAndScale(matchedCurrent, matchedTarget, scale, pose);

        if (k > 0) {
            // Residuals in model space: the targets brought back by the inverse similarity.
            std::vector<P3> back;
            project3dPoints(matchedTarget, pose.inv(), back);
            // Builds (P'P + 11 I) a = P'r + 10 a_previous. The added diagonal keeps the matrix
            // positive definite even when matches are few or components depend on each other. For
            // one component with P'P = 9, P'r = 20 and previous value 1, the result is 30 / 20 =
            // 1.5.
            cv::Mat M = cv::Mat::eye(int(k), int(k), CV_64F) * (kPrior + kDamping);
            cv::Mat g(int(k), 1, CV_64F);
            for (size_t c = 0; c < k; ++c) g.at<double>(int(c)) = kDamping * alpha[c];
            for (size_t e = 0; e < matched.size(); ++e) {
                const size_t i = matched[e];
                const P3 b(float(back[e].x / scale), float(back[e].y / scale), float(back[e].z / scale));
                // Taken from the mean and not from `current`, so the solve yields whole
                // coefficients rather than increments.
                const P3 r = b - meanVertices[i];
                for (size_t a = 0; a < k; ++a) {
                    const P3& pa = components[a][i];
                    double* row = M.ptr<double>(int(a));
                    for (size_t c = 0; c < k; ++c) {
                        const P3& pc = components[c][i];
                        row[c] += double(pa.x) * pc.x + double(pa.y) * pc.y + double(pa.z) * pc.z;
                    }
                    g.at<double>(int(a)) += double(pa.x) * r.x + double(pa.y) * r.y + double(pa.z) * r.z;
                }
            }
            cv::Mat solved;
            const bool solveStatus = cv::solve(M, g, solved, cv::DECOMP_LU);
            CHECK(solveStatus);
            for (size_t c = 0; c < k; ++c) alpha[c] = float(solved.at<double>(int(c)));
            // Rebuilt from the mean in each pass, so rounding does not pile up; unmatched vertices
            // move along through the shared coefficients.
            for (size_t i = 0; i < m; ++i) {
                P3 p = meanVertices[i];
                for (size_t c = 0; c < k; ++c) p += components[c][i] * alpha[c];
                current[i] = p;
            }
        }
        // Combines the new shape with this pass's similarity; the next pass matches from it, and
        // after the last pass it is the result.
        project3dPoints(current, float(scale), pose, posed);
    }
    resultVertices = posed;
}
