#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/nicp/fast_nicp.h"

#include "fitting_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;
using Pairs = std::vector<std::pair<P3, P3>>;

// The template bent onto a known smooth deformation of itself: the fitted vertices lie on
// the target surface, and near their exact counterparts.
TEST(TransformTemplateToTargetFast, FitsAKnownSmoothDeformation) {
    const korvilan::Mesh tmpl = fitting_fixtures::cappedSphere(4);
    const std::vector<P3> target = fitting_fixtures::deformAll(tmpl.vertices);
    Pairs pairs;
    for (size_t i = 0; i < tmpl.vertices.size(); i += 53) pairs.emplace_back(tmpl.vertices[i], target[i]);
    std::vector<P3> result(3, P3(9, 9, 9));
    transformTemplateToTargetFast(tmpl.vertices, tmpl.verticesWeights, tmpl.faces, pairs, target, tmpl.faces, result,
                                  30, 0.1f, false);
    ASSERT_EQ(result.size(), tmpl.vertices.size());
    const fitting_fixtures::FitScore score = fitting_fixtures::scoreFit(tmpl, target, result, 0.005);
    EXPECT_GE(score.onSurface, 0.95);
    EXPECT_GE(score.nearTruth, 0.95);
}

// With no matching pass the solve holds only landmark and stiffness terms: the minimiser of
// sum lambda |u - (second - first)|^2 + 1/2 sum mu |ui - uj|^2 (mu 30 times larger at
// vertices of weight <= 0), computed densely in double precision.
TEST(TransformTemplateToTargetFast, FirstPassMinimisesLandmarkAndStiffnessEnergy) {
    korvilan::Mesh tmpl = fitting_fixtures::sphere(1, 0.012f);
    // A seam: one face uses a copy of vertex 3. The weld lists the pair twice each way, and
    // each listing is a spring of its own.
    tmpl.vertices.push_back(tmpl.vertices[3]);
    for (auto& face : tmpl.faces) {
        const auto corner = std::find(face.begin(), face.end(), size_t(3));
        if (corner == face.end()) continue;
        *corner = tmpl.vertices.size() - 1;
        break;
    }
    const size_t n = tmpl.vertices.size();
    std::vector<float> weights(n, 1.0f);
    weights[5] = 0.0f;
    weights[17] = -1.0f;
    const Pairs pairs = {{tmpl.vertices[0] * 1.02f, tmpl.vertices[0] + P3(0.002f, 0, 0)},
                         {tmpl.vertices[0] * 0.98f, tmpl.vertices[0] + P3(0, -0.003f, 0.001f)},  // same spot
                         {tmpl.vertices[9], tmpl.vertices[9] + P3(0, 0, 0.004f)},
                         // Farther than 0.01 from every vertex: no term.
                         {P3(0, 0, 0.03f), P3(5, 5, 5)}};
    std::vector<P3> result;
    transformTemplateToTargetFast(tmpl.vertices, weights, tmpl.faces, pairs, tmpl.vertices, tmpl.faces, result, 0,
                                  0.1f, false);

    std::vector<std::vector<size_t>> nb;
    computeVerticesNeighborhoods(tmpl.vertices, tmpl.faces, nb, 0.001f);
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(n));
    Eigen::MatrixXd g = Eigen::MatrixXd::Zero(Eigen::Index(n), 3);
    const auto length = [](const P3& a, const P3& b) { return std::max(double(float(cv::norm(a - b))), 1e-4); };
    for (size_t i = 0; i < n; ++i) {
        const Eigen::Index r = Eigen::Index(i);
        for (const auto& pair : pairs) {
            if (!(float(cv::norm(tmpl.vertices[i] - pair.first)) < 0.01f)) continue;
            const double lambda = 5 * 10.0 / std::pow(length(tmpl.vertices[i], pair.first), 2);
            const P3 d = pair.second - pair.first;
            H(r, r) += lambda;
            g.row(r) += lambda * Eigen::RowVector3d(d.x, d.y, d.z);
        }
        for (const size_t j : nb[i]) {
            double mu = 10.0 / std::pow(length(tmpl.vertices[i], tmpl.vertices[j]), 2);
            if (weights[i] <= 0 || weights[j] <= 0) mu *= 30;
            H(r, r) += mu;
            H(r, Eigen::Index(j)) -= mu;
        }
    }
    ASSERT_EQ(std::count(nb[3].begin(), nb[3].end(), n - 1), 2);
    const Eigen::MatrixXd u = H.ldlt().solve(g);
    ASSERT_EQ(result.size(), n);
    for (size_t i = 0; i < n; ++i) {
        const P3 d = result[i] - tmpl.vertices[i];
        EXPECT_NEAR(d.x, u(Eigen::Index(i), 0), 1e-6) << i;
        EXPECT_NEAR(d.y, u(Eigen::Index(i), 1), 1e-6) << i;
        EXPECT_NEAR(d.z, u(Eigen::Index(i), 2), 1e-6) << i;
    }
    // The far pair would have dragged everything towards (5, 5, 5).
    for (const P3& p : result) EXPECT_LT(cv::norm(p), 0.02);
}

TEST(NicpMatchingBody, WeighsOnlyNearFacingMatches) {
    // Target: one triangle in z = 0 facing +z.
    const std::vector<P3> target = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
    const Faces targetFaces = {{0, 1, 2}};
    const ClosestPointFinder finder(target, targetFaces, ClosestPointFinderParams());
    const std::vector<P3> faceNormals = {{0, 0, 1}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float preset;
        P3 position, normal;
        float maxDistance;
        float expectedWeight;  // -1: left untouched
    };
    const Case cases[] = {
        {"near and facing", 0.5f, {0, 0, 0.02f}, {0, 0.6f, 0.8f}, 0.1f, (1 - 0.2f) * (0.8f * 10000) * 0.5f},
        {"at exactly the distance", 1, {0, 0, 0.02f}, {0, 0, 1}, 0.02f, 0},
        {"too far", 1, {0, 0, 0.2f}, {0, 0, 1}, 0.1f, 0},
        {"facing away", 1, {0, 0, 0.02f}, {0, 0, -1}, 0.1f, 0},
        {"no normal", 1, {0, 0, 0.02f}, {nan, nan, nan}, 0.1f, 0},
        {"weight zero", 0, {0, 0, 0.02f}, {0, 0, 1}, 0.1f, -1},
        {"negative weight", -2, {0, 0, 0.02f}, {0, 0, 1}, 0.1f, -1},
    };
    for (const Case& c : cases) {
        std::vector<P3> matched = {{7, 7, 7}};
        std::vector<float> weights = {42};
        const std::vector<float> presets = {c.preset};
        const std::vector<P3> current = {c.position}, normals = {c.normal};
        const float factor = 10000;
        NicpMatchingBody(matched, weights, presets, current, finder, normals, faceNormals, c.maxDistance, factor)(
            cv::Range(0, 1));
        if (c.expectedWeight < 0) {
            EXPECT_EQ(weights[0], 42) << c.name;
            EXPECT_EQ(matched[0], P3(7, 7, 7)) << c.name;
        } else {
            EXPECT_FLOAT_EQ(weights[0], c.expectedWeight) << c.name;
            EXPECT_EQ(matched[0], P3(c.position.x, c.position.y, 0)) << c.name;
        }
    }
}

// Without landmarks the first solve has no term that fixes a position: the template stays
// where it is, and the matching passes then pull it onto the target.
TEST(TransformTemplateToTargetFast, RunsWithoutLandmarksAndKeepsLooseVertices) {
    korvilan::Mesh tmpl = fitting_fixtures::sphere(3, 0.1f);
    tmpl.vertices.push_back({0.3f, 0.3f, 0.3f});  // in no face: no normal, no neighbour
    const size_t n = tmpl.vertices.size();
    const std::vector<float> weights(n, 1.0f);
    korvilan::Mesh target = fitting_fixtures::sphere(3, 0.103f);
    std::vector<P3> result;
    testing_support::LogCapture log;
    transformTemplateToTargetFast(tmpl.vertices, weights, tmpl.faces, {}, target.vertices, target.faces, result, 10,
                                  0.1f, true);
    ASSERT_EQ(result.size(), n);
    for (size_t i = 0; i + 1 < n; ++i) EXPECT_NEAR(cv::norm(result[i]), 0.103, 5e-4) << i;
    EXPECT_EQ(result[n - 1], tmpl.vertices[n - 1]);
    EXPECT_TRUE(log.contains("unknowns lie in parts that nothing anchors", google::GLOG_WARNING));
    for (const char* stage : {"Matching...", "Filling system...", "Solving...", "done."}) {
        EXPECT_TRUE(log.contains(stage)) << stage;
    }
}

TEST(TransformTemplateToTargetFast, RejectsMalformedInput) {
    const korvilan::Mesh tmpl = fitting_fixtures::sphere(1, 0.1f);
    const std::vector<float> weights(tmpl.vertices.size(), 1.0f);
    std::vector<P3> result;
    EXPECT_CHECK_FAILURE(transformTemplateToTargetFast(tmpl.vertices, {1.0f}, tmpl.faces, {}, tmpl.vertices,
                                                       tmpl.faces, result, 1, 0.1f, false),
                         "templateVerticesPresetMatchesWeights.size() == verticesCount");
    EXPECT_CHECK_FAILURE(transformTemplateToTargetFast(tmpl.vertices, weights, tmpl.faces, {}, tmpl.vertices,
                                                       tmpl.faces, result, 1, 0.0f, false),
                         "maxMatchDistance > 0.0f");
    const Faces quads = {{0, 1, 2, 3}};
    EXPECT_CHECK_FAILURE(transformTemplateToTargetFast(tmpl.vertices, weights, tmpl.faces, {}, tmpl.vertices, quads,
                                                       result, 1, 0.1f, false),
                         "face.size() == triangleVerticesCount");
    // A landmark whose target side is NaN would make every displacement NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_CHECK_FAILURE(transformTemplateToTargetFast(tmpl.vertices, weights, tmpl.faces,
                                                       {{tmpl.vertices[0], P3(nan, 0, 0)}}, tmpl.vertices, tmpl.faces,
                                                       result, 1, 0.1f, false),
                         "allFinite()");
    // A degenerate target face only warns, with its NaN normal.
    std::vector<P3> flat = tmpl.vertices;
    flat.push_back(flat[0]);
    Faces withDegenerate = tmpl.faces;
    withDegenerate.push_back({0, flat.size() - 1, 0});
    testing_support::LogCapture log;
    transformTemplateToTargetFast(tmpl.vertices, weights, tmpl.faces, {}, flat, withDegenerate, result, 1, 0.1f, false);
    EXPECT_TRUE(log.contains("nan, ", google::GLOG_WARNING)) << log.text();  // "[-nan, -nan, -nan]"
}

}  // namespace
