#include "fitting/closest_point/closest_point_finder.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/nicp/full_nicp.h"

#include "fitting_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;
using Pairs = std::vector<std::pair<P3, P3>>;

// The template bent onto a known smooth deformation of itself: the fitted vertices lie on the
// target surface and near their exact counterparts.
TEST(TransformTemplateToTarget, FitsAKnownSmoothDeformation) {
    const korvilan::Mesh tmpl = fitting_fixtures::cappedSphere(3);
    const std::vector<P3> target = fitting_fixtures::deformAll(tmpl.vertices);
    Pairs pairs;
    for (size_t i = 0; i < tmpl.vertices.size(); i += 13) pairs.emplace_back(tmpl.vertices[i], target[i]);
    std::vector<P3> result(3, P3(9, 9, 9));
    testing_support::LogCapture log;
    transformTemplateToTarget(tmpl.vertices, tmpl.verticesWeights, tmpl.faces, pairs, target, tmpl.faces, result,
                              true);
    ASSERT_EQ(result.size(), tmpl.vertices.size());
    const fitting_fixtures::FitScore score = fitting_fixtures::scoreFit(tmpl, target, result, 0.005);
    EXPECT_GE(score.onSurface, 0.95);
    EXPECT_GE(score.nearTruth, 0.95);
    EXPECT_EQ(log.count("Matching..."), 40u);
    EXPECT_EQ(log.count("done."), 41u);
    EXPECT_FALSE(log.contains("Wrong matrix", google::GLOG_WARNING)) << log.text();
}

// A pure similarity target: the template lands on it. Parts that neither a landmark nor a match
// ever holds (a triangle off the target, a vertex in no face) follow the landmark similarity
// instead of leaving the system singular; a landmark away from the template only warns.
TEST(TransformTemplateToTarget, LooseAndLandmarkOnlyPartsFollowTheLandmarkSimilarity) {
    korvilan::Mesh tmpl = fitting_fixtures::sphere(2, 0.1f);
    const size_t sphereCount = tmpl.vertices.size();
    const std::vector<P3> island = {{0.3f, 0, 0}, {0.31f, 0, 0}, {0.3f, 0.01f, 0}, {0, 0.4f, 0}};
    tmpl.vertices.insert(tmpl.vertices.end(), island.begin(), island.end());
    tmpl.faces.push_back({sphereCount, sphereCount + 1, sphereCount + 2});
    const size_t n = tmpl.vertices.size();
    PoseRT pose;
    pose.setRvec(0, 0.1, 0);
    pose.setTvec(0.01, 0.02, -0.01);
    const auto similar = [&](const P3& p) {
        std::vector<P3> q = {p};
        applyTransform(q, 1.1f, pose);
        return q[0];
    };
    korvilan::Mesh target = fitting_fixtures::sphere(2, 0.1f);
    for (P3& v : target.vertices) v = similar(v);
    Pairs pairs;
    for (size_t i = 0; i < sphereCount; i += 7) pairs.emplace_back(tmpl.vertices[i], similar(tmpl.vertices[i]));
    pairs.emplace_back(P3(0.5f, 0.5f, 0.5f), similar(P3(0.5f, 0.5f, 0.5f)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    pairs.emplace_back(P3(nan, 0, 0), P3(0, 0, 0));  // left out
    std::vector<P3> result;
    testing_support::LogCapture log;
    transformTemplateToTarget(tmpl.vertices, std::vector<float>(n, 1.0f), tmpl.faces, pairs, target.vertices,
                              target.faces, result, false);
    ASSERT_EQ(result.size(), n);
    // Closest points let the sphere slide along the target; the loose parts follow exactly.
    const ClosestPointFinder finder(target.vertices, target.faces, ClosestPointFinderParams());
    for (size_t i = 0; i < sphereCount; ++i) EXPECT_LT(cv::norm(finder.getClosestPoint(result[i], nullptr) - result[i]), 1e-4) << i;
    for (size_t i = sphereCount; i < n; ++i) EXPECT_LT(cv::norm(result[i] - similar(tmpl.vertices[i])), 1e-5) << i;
    EXPECT_TRUE(log.contains("[0.5, 0.5, 0.5]", google::GLOG_WARNING)) << log.text();
    EXPECT_TRUE(log.contains("Pass 0: 4 of " + std::to_string(n + pairs.size() - 1) +
                                 " nodes lie in parts of the template that no landmark or match holds",
                             google::GLOG_WARNING))
        << log.text();
    EXPECT_TRUE(log.contains("Pass 40: 4 of ", google::GLOG_WARNING));
    EXPECT_FALSE(log.contains("Wrong matrix", google::GLOG_WARNING));
}

// The first pass's matrix (before any matching) is the normal equation of the landmark data,
// the edge springs on the nodes' displacements and the regularisation, rebuilt densely from
// the energy: with an edge between a weight-0 vertex and a landmark node stiffened 30 times,
// not 5 and not both.
TEST(TransformTemplateToTarget, FirstPassMatrixIsTheNormalEquationOfItsEnergy) {
    const korvilan::Mesh tmpl = fitting_fixtures::sphere(1, 0.1f);
    const size_t n = tmpl.vertices.size();
    std::vector<float> weights(n, 1.0f);
    weights[3] = 0.0f;
    weights[8] = -1.0f;
    const Pairs pairs = {{tmpl.vertices[3] + P3(0.001f, 0, 0), tmpl.vertices[3]},
                         {tmpl.vertices[11], tmpl.vertices[11] * 1.1f},
                         {tmpl.vertices[30] * 1.01f, tmpl.vertices[30]}};
    Eigen::SparseMatrix<float> first;
    const std::function<void(const fitting_detail::FactorisationRecord&)> observer =
        [&](const fitting_detail::FactorisationRecord& r) {
            if (first.rows() == 0) {
                first = Eigen::Map<const Eigen::SparseMatrix<float>>(r.size, r.size, r.outer[r.size], r.outer,
                                                                     r.inner, r.values);
            }
        };
    std::vector<P3> result;
    fitting_detail::transformTemplateToTargetObserved(tmpl.vertices, weights, tmpl.faces, pairs, tmpl.vertices,
                                                      tmpl.faces, result, false, &observer);
    std::vector<P3> nodes = tmpl.vertices;
    for (const auto& pair : pairs) nodes.push_back(pair.first);
    const size_t count = nodes.size();
    std::vector<std::vector<size_t>> nb;
    computeVerticesNeighborhoods(nodes, tmpl.faces, nb, 0.005f);
    ASSERT_FALSE(nb[n].empty());  // the first landmark welds onto vertex 3 (listed twice in one cell)
    for (const size_t j : nb[n]) ASSERT_EQ(j, 3u);
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(Eigen::Index(4 * count), Eigen::Index(4 * count));
    const auto hom = [&](size_t v) { return Eigen::Vector4d(nodes[v].x, nodes[v].y, nodes[v].z, 1.0); };
    for (size_t v = 0; v < count; ++v) {
        const Eigen::Index r = Eigen::Index(4 * v);
        A.block(r, r, 3, 3) += 10000.0 * Eigen::Matrix3d::Identity();
        if (v >= n) A.block(r, r, 4, 4) += 1e10 * hom(v) * hom(v).transpose();
        for (const size_t j : nb[v]) {
            double mu = 10.0 / std::pow(std::max(double(float(cv::norm(nodes[v] - nodes[j]))), 1e-4), 2);
            if ((v < n && weights[v] <= 0) || (j < n && weights[j] <= 0)) {
                mu *= 30;
            } else if (v >= n || j >= n) {
                mu *= 5;
            }
            A.block(r, r, 4, 4) += mu * hom(v) * hom(v).transpose();
            A.block(r, Eigen::Index(4 * j), 4, 4) -= mu * hom(v) * hom(j).transpose();
        }
    }
    ASSERT_EQ(first.rows(), A.rows());
    const Eigen::MatrixXd got = Eigen::MatrixXd(first.cast<double>()).triangularView<Eigen::Lower>();
    const Eigen::MatrixXd want = A.triangularView<Eigen::Lower>();
    EXPECT_LT((got - want).cwiseAbs().maxCoeff(), 1e-6 * want.cwiseAbs().maxCoeff());
    const double edge30 = double(nb[n].size()) * 10.0 * 30 / std::pow(double(float(cv::norm(nodes[n] - nodes[3]))), 2);
    EXPECT_NEAR(got(Eigen::Index(4 * n + 3), 4 * 3 + 3), -edge30, 1e-6 * edge30);  // translation rows: h = 1
}

TEST(TransformTemplateToTarget, FailsClearlyOnUnusableInput) {
    const korvilan::Mesh tmpl = fitting_fixtures::sphere(1, 0.1f);
    const size_t n = tmpl.vertices.size();
    const std::vector<float> weights(n, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<P3> result;
    EXPECT_CHECK_FAILURE(transformTemplateToTarget(tmpl.vertices, weights, tmpl.faces, {}, tmpl.vertices, tmpl.faces,
                                                   result, false),
                         "needs landmark pairs");
    EXPECT_CHECK_FAILURE(transformTemplateToTarget(tmpl.vertices, weights, tmpl.faces, {{P3(nan, 0, 0), P3(0, 0, 0)}},
                                                   tmpl.vertices, tmpl.faces, result, false),
                         "needs landmark pairs");
    const Pairs pairs = {{tmpl.vertices[0], tmpl.vertices[0]}, {tmpl.vertices[5], tmpl.vertices[5]},
                         {tmpl.vertices[9], tmpl.vertices[9]}};
    EXPECT_CHECK_FAILURE(transformTemplateToTarget(tmpl.vertices, {1.0f}, tmpl.faces, pairs, tmpl.vertices,
                                                   tmpl.faces, result, false),
                         "templateVerticesPresetMatchesWeights.size() == templateVertices.size()");
    // A vertex so far out that its terms overflow gives no finite solution whatever the
    // regularisation: ten doublings, each repeating pass 0, then a clear failure.
    std::vector<P3> far = tmpl.vertices;
    far[20] = P3(1e30f, 0, 0);
    testing_support::LogCapture log;
    EXPECT_CHECK_FAILURE(transformTemplateToTarget(far, weights, tmpl.faces, pairs, tmpl.vertices, tmpl.faces, result,
                                                   true),
                         "no usable factorisation after 10 doublings of regularizationCoeff (pass 0)");
    EXPECT_TRUE(log.contains("Wrong matrix with regularizationCoeff: 10000 on iteration #0", google::GLOG_WARNING));
    EXPECT_TRUE(log.contains("Wrong matrix with regularizationCoeff: 5.12e+06 on iteration #0", google::GLOG_WARNING))
        << log.text();
    EXPECT_EQ(log.count("Wrong matrix with regularizationCoeff: "), 11u);
    EXPECT_EQ(log.count("done."), 11u);  // logged after every factorisation, failed ones too
    EXPECT_EQ(log.count("Filling system..."), 11u);
}

}  // namespace
