/*
 * Checks transferTransformHead and computeImageScale against answers worked out inside the tests.
 * The main case rebuilds the transfer as two steps, a similarity fitted to the point pairs and
 * then a dense linear solve for the displacements that remain. Their order matters, because
 * neighbourhoods and spring stiffnesses are measured on the aligned vertices. The other cases
 * cover the fixed correction, refused arguments, and point sets whose spread can be worked out by
 * hand.
 */
#include "fitting/alignment/image_scale.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation_data/head_transfer.h"

#include "core/grid_fixtures.h"
#include "fitting_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;

// After the similarity of the sources onto the targets, the displacement is the minimiser of
// sum (-w_i) |u_i - (t - v_i)|^2 + 1/2 sum sigma_ij |u_i - u_j|^2 over the neighbourhoods and
// the extra edges: a dense solve is the reference. A vertex alone stays where the similarity put it.
TEST(TransferTransformHead, MatchesTheDenseMinimiserAfterTheSimilarity) {
    korvilan::Mesh mesh = grid_fixtures::grid(4, 5);
    for (P3& v : mesh.vertices) v = P3(0.02f * v.x, 0.02f * v.y, 0.004f * std::sin(3.0f * v.x + v.y));
    mesh.vertices.push_back(P3(0.5f, 0.5f, 0.5f));  // in no face
    const size_t n = mesh.vertices.size();
    std::vector<float> weights(n, 1.0f);
    const std::vector<size_t> matched = {0, 7, 13, 29};
    std::vector<P3> sources, targets;
    for (const size_t i : matched) {
        // A match pulls with minus its vertex weight, so vertex 13 counts 2 and the other three
        // count 1.
        weights[i] = i == 13 ? -2.0f : -1.0f;
        sources.push_back(mesh.vertices[i]);
        // Enlarging by 5, bending and shrinking by 0.2 leaves a small offset that varies over the
        // grid: the origin would go to (0.004, 0, 0) and then (0.0008, 0, 0). No similarity meets
        // such targets exactly, so the solve has a remainder to spread.
        targets.push_back(fitting_fixtures::deform(mesh.vertices[i] * 5.0f) * 0.2f);
    }
    // This pair takes part in the similarity, but adds no data term to the reference system.
    sources.push_back(P3(1, 1, 1));  // equal to no vertex
    targets.push_back(P3(1.01f, 0.99f, 1));
    weights[8] = -1.0f;  // negative but equal to no source: not matched
    const std::vector<std::pair<size_t, size_t>> extra = {{0, 29}};

    std::vector<P3> result = mesh.vertices;
    testing_support::LogCapture log;
    transferTransformHead(result, weights, mesh.faces, sources, targets, 0.0001f, 0.001f, 0.0001f, false, &extra);
    EXPECT_TRUE(log.contains("Vertex without neighborhoods!", google::GLOG_WARNING));

    double scale = 1;
    PoseRT pose;
    // All five pairs enter the fit, including the one that matches no vertex; dropping it here
    // would shift every aligned position.
    computePoseAndScale(sources, targets, scale, pose);
    std::vector<P3> aligned = mesh.vertices;
    applyTransform(aligned, float(scale), pose);
    std::vector<std::vector<size_t>> nb;
    computeVerticesNeighborhoods(aligned, mesh.faces, nb, 0.001f);
    // The extra edge goes into both lists, as a one-sided entry would make the matrix unsymmetric
    // and unfit for the LDLT solve.
    nb[0].push_back(29);
    nb[29].push_back(0);
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(n)), b = Eigen::MatrixXd::Zero(Eigen::Index(n), 3);
    for (size_t i = 0; i < n; ++i) {
        const Eigen::Index r = Eigen::Index(i);
        // Sources were pushed in the order of matched, so a position in one is a position in the
        // other; the unmatched source comes last and shifts nothing.
        const auto at = std::find(matched.begin(), matched.end(), i);
        if (at != matched.end()) {
            const double omega = -weights[i];
            const P3 d = targets[size_t(at - matched.begin())] - aligned[i];
            A(r, r) += omega;
            b.row(r) += omega * Eigen::RowVector3d(d.x, d.y, d.z);
        } else if (nb[i].empty()) {
            // With neither a match nor a neighbour the row would be all zero and the matrix
            // singular; a unit diagonal with a zero right-hand side gives displacement 0.
            A(r, r) = 1;
        }
        for (const size_t j : nb[i]) {
            // A length of 0.02 gives 0.0001 / 0.0004 = 0.25, and the floor of 1e-4 caps sigma at
            // 10000 for coincident vertices.
            const double sigma = 0.0001 / std::pow(std::max(double(float(cv::norm(aligned[i] - aligned[j]))), 1e-4), 2);
            // An edge sits in the lists of both its ends, so the energy's factor 1/2 cancels and
            // each listing adds sigma once to its own row.
            A(r, r) += sigma;
            A(r, Eigen::Index(j)) -= sigma;
        }
    }
    const Eigen::MatrixXd u = A.ldlt().solve(b);
    for (size_t i = 0; i < n; ++i) {
        const Eigen::Index r = Eigen::Index(i);
        EXPECT_NEAR(result[i].x, aligned[i].x + u(r, 0), 1e-6) << i;
        EXPECT_NEAR(result[i].y, aligned[i].y + u(r, 1), 1e-6) << i;
        EXPECT_NEAR(result[i].z, aligned[i].z + u(r, 2), 1e-6) << i;
    }
    // Stricter than the loop above: the loose vertex must match bit for bit, without the 1e-6
    // allowance.
    EXPECT_EQ(result.back(), aligned.back());
}

TEST(TransferTransformHead, FixedCorrectionAndBadInput) {
    const korvilan::Mesh mesh = fitting_fixtures::sphere(1, 0.1f);
    const std::vector<float> weights(mesh.vertices.size(), 1.0f);
    const std::vector<P3> points = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
    // Identity similarity and no match: only the built-in correction moves the head.
    std::vector<P3> corrected = mesh.vertices;
    // Equal sources and targets, not all in one plane, fix the similarity as the identity, and no
    // weight is negative, so nothing else can pull on the vertices.
    transferTransformHead(corrected, weights, mesh.faces, points, points, 0.0001f, 0.001f, 0.0001f, true, nullptr);
    PoseRT correction;
    correction.setRvec(-0.05374325510393306, 0.004005348755072268, 0.001812490677038957);
    correction.setTvec(0.0001076657570047917, 0.001668029508896923, 0.00380771472246832);
    std::vector<P3> expected = mesh.vertices;
    applyTransform(expected, 1.05123f, correction);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_LT(cv::norm(corrected[i] - expected[i]), 1e-6) << i;

    std::vector<P3> v = mesh.vertices;
    EXPECT_CHECK_FAILURE(transferTransformHead(v, {1.0f}, mesh.faces, points, points, 1e-4f, 1e-3f, 1e-4f, false, nullptr),
                         "verticesWeights.size() == vertices.size()");
    EXPECT_CHECK_FAILURE(transferTransformHead(v, weights, mesh.faces, points, {points[0]}, 1e-4f, 1e-3f, 1e-4f, false,
                                               nullptr),
                         "sourcePoints.size() == targetPoints.size()");
    // Indices run from 0 to 41 on this 42-vertex sphere, so the size itself is the first invalid
    // one.
    const std::vector<std::pair<size_t, size_t>> past = {{0, v.size()}};
    EXPECT_CHECK_FAILURE(transferTransformHead(v, weights, mesh.faces, points, points, 1e-4f, 1e-3f, 1e-4f, false, &past),
                         "Extra edge (0, 42) past 42 vertices");
    // The three refused calls shared v, so this shows that arguments are checked before any vertex
    // is moved.
    EXPECT_EQ(v, mesh.vertices);
}

TEST(ComputeImageScale, GeometricMeanOfThePrincipalDeviations) {
    const std::vector<cv::Point2f> box = {{-1, -2}, {1, -2}, {1, 2}, {-1, 2}};  // deviations 1 and 2
    EXPECT_NEAR(computeImageScale(box), std::sqrt(2.0), 1e-6);
    std::vector<cv::Point2f> scaled;
    for (const cv::Point2f& p : box) scaled.push_back(p * 3.0f + cv::Point2f(50, -7));
    EXPECT_NEAR(computeImageScale(scaled), 3 * std::sqrt(2.0), 1e-5);
    // Points on a line have a zero deviation across it, which makes the geometric mean 0 however
    // far they spread along it.
    EXPECT_EQ(computeImageScale({{0, 0}, {1, 1}, {2.5f, 2.5f}, {-3, -3}}), 0.0);  // on a line
    EXPECT_THROW(computeImageScale({}), cv::Exception);
}

}  // namespace
