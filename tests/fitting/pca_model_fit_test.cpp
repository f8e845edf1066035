#include "fitting/alignment/similarity_alignment.h"
#include "fitting/pca/pca_model_fit.h"

#include "fitting_fixtures.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;

double dot(const std::vector<P3>& a, const std::vector<P3>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(a[i].x) * b[i].x + double(a[i].y) * b[i].y + double(a[i].z) * b[i].z;
    return sum;
}

// An uneven head: an ellipsoid of three radii, bent by the smooth deformation, so that closest
// points pin every similarity motion (a sphere would let the pose turn freely).
korvilan::Mesh unevenHead(int level) {
    korvilan::Mesh m = fitting_fixtures::sphere(level, 0.1f);
    for (P3& v : m.vertices) v = fitting_fixtures::deform(fitting_fixtures::toEllipsoid(v, 0.1f, {0.08, 0.12, 0.095}));
    return m;
}

// A field g n along the normals of `mesh` (so that closest points see all of it), with g made
// orthogonal to the normal parts n . m of its seven similarity motions m (translations,
// rotations and the scaling about the centroid): then p is orthogonal to every m; |p| = 1.
std::vector<P3> orthogonalComponent(const korvilan::Mesh& mesh) {
    std::vector<P3> normals;
    korvilan::computeVerticesNormals(mesh.vertices, mesh.faces, normals);
    const size_t m = mesh.vertices.size();
    P3 centroid(0, 0, 0);
    for (const P3& v : mesh.vertices) centroid += v * (1.0f / float(m));
    const P3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<std::vector<double>> motions(7, std::vector<double>(m));
    std::vector<double> g(m);
    for (size_t i = 0; i < m; ++i) {
        const P3 d = mesh.vertices[i] - centroid;
        for (int a = 0; a < 3; ++a) {
            motions[size_t(a)][i] = normals[i].dot(axes[a]);
            motions[size_t(3 + a)][i] = normals[i].dot(axes[a].cross(d));
        }
        motions[6][i] = normals[i].dot(d);
        g[i] = (d.x * d.x - d.y * d.y + 0.5 * d.y * d.z) / 0.01;
    }
    const auto inner = [](const std::vector<double>& a, const std::vector<double>& b) {
        double sum = 0;
        for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
        return sum;
    };
    // Gram-Schmidt over the motions' normal parts, then g against them.
    for (size_t a = 0; a < motions.size(); ++a) {
        for (size_t b = 0; b < a; ++b) {
            const double f = inner(motions[a], motions[b]);
            for (size_t i = 0; i < m; ++i) motions[a][i] -= f * motions[b][i];
        }
        const double norm = std::sqrt(inner(motions[a], motions[a]));
        for (double& x : motions[a]) x /= norm;
        const double f = inner(g, motions[a]);
        for (size_t i = 0; i < m; ++i) g[i] -= f * motions[a][i];
    }
    const double norm = std::sqrt(inner(g, g));
    std::vector<P3> p;
    for (size_t i = 0; i < m; ++i) p.push_back(normals[i] * float(g[i] / norm));
    return p;
}

TEST(TransformPcaModelToTarget, RecoversTheMeanUnderASimilarity) {
    const korvilan::Mesh mean = unevenHead(3);
    PoseRT pose;
    pose.setRvec(0.02, -0.03, 0.01);
    pose.setTvec(0.006, -0.004, 0.005);
    std::vector<P3> target;
    applyTransform(mean.vertices, target, 1.03f, pose);
    const std::vector<std::vector<P3>> components = {orthogonalComponent(mean), fitting_fixtures::deformAll(mean.vertices)};
    for (const auto& used : {components, std::vector<std::vector<P3>>()}) {
        std::vector<P3> result;
        transformPcaModelToTarget(target, mean.faces, mean.vertices, used, result, 1.0, PoseRT(), nullptr);
        ASSERT_EQ(result.size(), target.size());
        double worst = 0;
        for (size_t i = 0; i < target.size(); ++i) worst = std::max(worst, cv::norm(result[i] - target[i]));
        EXPECT_LT(worst, 1e-3) << used.size() << " components";  // so zero coefficients
    }
}

// Target mean + c p for one component p orthogonal to the similarities: the fit settles at
// the minimiser of |P a - r|^2 + |a|^2, a = c |p|^2 / (|p|^2 + 1) = c / 2.
TEST(TransformPcaModelToTarget, SettlesAtTheMinimiserOfItsObjective) {
    const korvilan::Mesh mean = unevenHead(4);
    const std::vector<P3> p = orthogonalComponent(mean);
    const float c = 0.05f;
    std::vector<P3> target = mean.vertices;
    for (size_t i = 0; i < target.size(); ++i) target[i] += p[i] * c;
    std::vector<P3> result;
    transformPcaModelToTarget(target, mean.faces, mean.vertices, {p}, result, 1.0, PoseRT(), nullptr);
    std::vector<P3> offset(result.size());
    for (size_t i = 0; i < result.size(); ++i) offset[i] = result[i] - mean.vertices[i];
    const double alpha = dot(offset, p) / dot(p, p);
    EXPECT_NEAR(alpha, c / 2, 0.01 * c / 2);
}

// Matches are kept strictly within 0.05: 99 of them end the fit, 100 are enough.
TEST(TransformPcaModelToTarget, NeedsAHundredMatches) {
    const std::vector<P3> plane = {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}};
    const Faces faces = {{0, 1, 2}, {0, 2, 3}};
    const auto model = [](int near, float edgeHeight) {
        std::vector<P3> points;
        for (int i = 0; i < near; ++i) points.emplace_back(0.01f * float(i % 10), 0.01f * float(i / 10), 0.01f);
        points.emplace_back(0.2f, 0.2f, edgeHeight);
        for (int i = 0; i < 30; ++i) points.emplace_back(0.01f * float(i), 0.5f, 1.0f);
        return points;
    };
    std::vector<P3> result;
    EXPECT_CHECK_FAILURE(transformPcaModelToTarget(plane, faces, model(99, 0.05f), {}, result, 1.0, PoseRT(), nullptr),
                         "Matched 99 vertices!");
    const std::vector<P3> enough = model(99, 0.049f);
    transformPcaModelToTarget(plane, faces, enough, {}, result, 1.0, PoseRT(), nullptr);
    ASSERT_EQ(result.size(), enough.size());
    EXPECT_CHECK_FAILURE(transformPcaModelToTarget(plane, faces, enough, {std::vector<P3>(3)}, result, 1.0, PoseRT(),
                                                   nullptr),
                         "Component 0 has 3 offsets");
}

}  // namespace
