/*
 * Tests the geometric helpers of the fitting code: similarity and affine fits between paired point
 * sets, vertex neighbour lists, and the choice of the largest connected face patch. The fits are
 * checked by moving random points with a known transform and recovering it, in one case also
 * against Eigen's Umeyama solution. Point i of one set belongs to point i of the other, so both
 * need the same length, and pairs with a NaN are left out. The neighbour and patch tests use tiny
 * hand-made meshes whose results can be worked out on paper.
 */
#include "fitting/alignment/largest_face_patch.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/alignment/vertex_neighborhoods.h"

#include "fitting_fixtures.h"
#include "support/cv_assert.h"
#include "support/matchers.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;

// The same seed gives the same points on each run; coordinates lie between -1 and 1.
std::vector<P3> randomPoints(size_t n, unsigned seed) {
    cv::RNG rng(seed);
    std::vector<P3> points;
    for (size_t i = 0; i < n; ++i) points.emplace_back(rng.uniform(-1.f, 1.f), rng.uniform(-1.f, 1.f), rng.uniform(-1.f, 1.f));
    return points;
}

PoseRT makePose(double rx, double ry, double rz, double tx, double ty, double tz) {
    PoseRT pose;
    pose.setRvec(rx, ry, rz);
    pose.setTvec(tx, ty, tz);
    return pose;
}

// Compares rotation matrices rather than rotation vectors, because different vectors can describe
// the same rotation.
void expectPose(const PoseRT& pose, const cv::Matx33d& rotation, const cv::Vec3d& translation, double tolerance,
                const char* name) {
    const cv::Mat r = pose.getRotationMatrix(CV_64F);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.at<double>(i, j), rotation(i, j), tolerance) << name;
        EXPECT_NEAR(pose.getTvec().at<double>(i), translation[i], tolerance) << name;
    }
}

TEST(ComputePoseAndScale, RecoversSimpleMotions) {
    const std::vector<P3> points = randomPoints(20, 1);
    struct Case {
        const char* name;
        float scale;
        cv::Vec3f shift;
    };
    const Case cases[] = {{"identical", 1, {0, 0, 0}}, {"scaled about the origin", 2, {0, 0, 0}}, {"shifted", 1, {1, 0, 0}}};
    for (const Case& c : cases) {
        std::vector<P3> target;
        for (const P3& p : points) target.push_back(p * c.scale + P3(c.shift[0], c.shift[1], c.shift[2]));
        // Starts at a value no case expects, so a scale that was not written would fail.
        double scale = 0;
        PoseRT pose;
        computePoseAndScale(points, target, scale, pose);
        EXPECT_NEAR(scale, c.scale, 1e-6) << c.name;
        expectPose(pose, cv::Matx33d::eye(), cv::Vec3d(c.shift[0], c.shift[1], c.shift[2]), 1e-5, c.name);
    }
}

// A random similarity, with NaN pairs that must not count, against Eigen's Umeyama fit of the
// pairs without NaN; an infinite coordinate does count and spoils the fit.
TEST(ComputePoseAndScale, MatchesUmeyamaAndSkipsOnlyNanPairs) {
    const std::vector<P3> current = randomPoints(40, 2);
    const PoseRT truth = makePose(0.3, -0.7, 0.4, 0.5, -1.5, 2.0);
    std::vector<P3> target;
    applyTransform(current, target, 1.7f, truth);
    std::vector<P3> currentWithNan = current, targetWithNan = target;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One NaN sits in the current points and one in the target. Their partners at 100 lie far
    // outside the cloud, so dropping just one side of a pair would pull the fit away.
    currentWithNan.push_back({nan, 0, 0});
    targetWithNan.push_back({100, 100, 100});
    currentWithNan.push_back({100, 100, 100});
    targetWithNan.push_back({0, 0, nan});

    double scale = 0;
    PoseRT pose;
    computePoseAndScale(currentWithNan, targetWithNan, scale, pose);
    Eigen::Matrix3Xd src(3, current.size()), dst(3, current.size());
    for (size_t i = 0; i < current.size(); ++i) {
        src.col(Eigen::Index(i)) << current[i].x, current[i].y, current[i].z;
        dst.col(Eigen::Index(i)) << target[i].x, target[i].y, target[i].z;
    }
    const Eigen::Matrix4d reference = Eigen::umeyama(src, dst, true);
    // The upper left block is scale times rotation, and a rotation has determinant 1, so the
    // block's determinant is the scale cubed: 1.7^3 = 4.913, whose cube root is 1.7 again.
    const double referenceScale = std::cbrt(reference.topLeftCorner<3, 3>().determinant());
    EXPECT_NEAR(scale, referenceScale, 1e-5);
    EXPECT_NEAR(scale, 1.7, 1e-5);
    cv::Matx33d rotation;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rotation(i, j) = reference(i, j) / referenceScale;
    expectPose(pose, rotation, cv::Vec3d(reference(0, 3), reference(1, 3), reference(2, 3)), 1e-5, "umeyama");

    std::vector<P3> moved = current;
    applyTransform(moved, float(scale), pose);
    for (size_t i = 0; i < current.size(); ++i) EXPECT_LT(cv::norm(moved[i] - target[i]), 1e-5) << i;

    currentWithNan.push_back({std::numeric_limits<float>::infinity(), 0, 0});
    targetWithNan.push_back({0, 0, 0});
    // Starts as true so that an exception counts as spoiled too.
    bool spoiled = true;
    try {
        computePoseAndScale(currentWithNan, targetWithNan, scale, pose);
        // Written as a negated comparison because a NaN scale makes the comparison false and must
        // count as spoiled.
        spoiled = !(std::abs(scale - 1.7) < 1e-3);
    } catch (const cv::Exception&) {  // the rotation fit refuses a non-finite covariance
    }
    EXPECT_TRUE(spoiled);
}

TEST(ComputePoseAndScale, RejectsUnusableInput) {
    const std::vector<P3> two = randomPoints(2, 3), three = randomPoints(3, 4);
    double scale = 0;
    PoseRT pose;
    EXPECT_CHECK_FAILURE(computePoseAndScale(two, three, scale, pose), "currentPoints.size() == targetPoints.size()");
    // With a NaN in each pair nothing is left to fit. The sizes do match, so the failure is an
    // OpenCV assertion on the empty set and not the size check above.
    const std::vector<P3> allNan(3, P3(std::nanf(""), 0, 0));
    EXPECT_EQ(testing_support::failedAssertionText([&] { computePoseAndScale(allNan, three, scale, pose); }),
              "!srcPoints.empty()");
}

TEST(GetStdDev, IsTheRootMeanSquareDistanceFromTheCentroid) {
    const std::vector<P3> points = randomPoints(50, 5);
    P3 mean(0, 0, 0);
    for (const P3& p : points) mean += p;
    mean *= 1.0f / float(points.size());
    double sum = 0;
    for (const P3& p : points) sum += std::pow(cv::norm(p - mean), 2);
    // The sum is divided by the number of points, 50, and not by 49 as a sample estimate would be.
    EXPECT_NEAR(getStdDev(points), std::sqrt(sum / double(points.size())), 1e-5);
}

TEST(ComputeTransform, RecoversAnAffineDisplacementAndFallsBackToZero) {
    const std::vector<P3> current = randomPoints(30, 6);
    // The matrix describes a displacement: a point p moves to p + (p.x, p.y, p.z, 1) * M. The
    // first three rows are the linear part and the fourth, here (0.3, -0.2, 0.5), is the
    // translation.
    const cv::Mat truth = (cv::Mat_<float>(4, 3) << 0.1, 0.02, -0.05, -0.03, 0.2, 0.01, 0.04, -0.02, -0.1, 0.3, -0.2, 0.5);
    std::vector<P3> target = current;
    applyTransform(target, truth);
    cv::Mat m;
    computeTransform(current, target, m);
    ASSERT_EQ(m.type(), CV_32FC1);
    EXPECT_LT(cv::norm(m, truth, cv::NORM_INF), 1e-4);

    struct Case {
        const char* name;
        std::vector<P3> points;
    };
    std::vector<P3> coplanar = current;
    // With z equal to 0.5 everywhere, the z column is half the column of ones, so the linear part
    // and the translation cannot be told apart and the system has no unique solution.
    for (P3& p : coplanar) p.z = 0.5f;
    std::vector<P3> allNan = current;
    for (P3& p : allNan) p.y = std::nanf("");
    for (const Case& c : {Case{"coplanar", coplanar}, Case{"every pair has a NaN", allNan}}) {
        // m still holds the result of the successful fit when the first case runs, so the zeros
        // must have been written by this call.
        computeTransform(c.points, target, m);
        EXPECT_EQ(cv::countNonZero(m), 0) << c.name;
        std::vector<P3> moved = current;
        // Zero means no displacement, so the fallback matrix leaves a cloud exactly as it was.
        applyTransform(moved, m);
        EXPECT_EQ(moved, current) << c.name;
    }
    std::vector<P3> shorter(current.begin(), current.end() - 1);
    EXPECT_CHECK_FAILURE(computeTransform(shorter, target, m), "currentPoints.size() == targetPoints.size()");
}

TEST(ApplyTransform, AffineFormCarriesBlendshapeDeltas) {
    std::vector<P3> cloud = randomPoints(10, 7);
    const cv::Mat m = (cv::Mat_<float>(4, 3) << 0.1, 0, 0, 0, -0.2, 0.1, 0, 0.05, 0.3, 1, 2, 3);
    std::vector<std::vector<P3>> deltas = {randomPoints(10, 8)};
    const std::vector<P3> before = cloud, beforeDeltas = deltas[0];
    // Deltas are differences between two positions, in which the translation cancels. They get the
    // linear part alone, while the cloud also moves by (1, 2, 3).
    applyTransform(cloud, deltas, m);
    const cv::Matx33f linear(0.1f, 0, 0, 0, -0.2f, 0.1f, 0, 0.05f, 0.3f);
    for (size_t i = 0; i < cloud.size(); ++i) {
        const P3& d = beforeDeltas[i];
        // d + d L with L the first three rows (row vector times matrix).
        const P3 expected(d.x + d.x * linear(0, 0) + d.y * linear(1, 0) + d.z * linear(2, 0),
                          d.y + d.x * linear(0, 1) + d.y * linear(1, 1) + d.z * linear(2, 1),
                          d.z + d.x * linear(0, 2) + d.y * linear(1, 2) + d.z * linear(2, 2));
        EXPECT_LT(cv::norm(deltas[0][i] - expected), 1e-5) << i;
        EXPECT_LT(cv::norm(cloud[i] - (before[i] + P3(1, 2, 3) + P3(0.1f * before[i].x, -0.2f * before[i].y + 0.05f * before[i].z,
                                                                   0.1f * before[i].y + 0.3f * before[i].z))),
                  1e-5);
    }
    // Nine deltas against ten cloud points; the first list still matches, so the sizes have to be
    // compared list by list.
    deltas.push_back(randomPoints(9, 9));
    EXPECT_CHECK_FAILURE(applyTransform(cloud, deltas, m), "cloud.size() == deltaVertices[blendshapeIndex].size()");
    EXPECT_CHECK_FAILURE(applyTransform(cloud, cv::Mat::zeros(3, 3, CV_32F)), "4x3");
}

// -- Neighbourhoods --

std::vector<size_t> sorted(std::vector<size_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(ComputeVerticesNeighborhoods, JoinsEdgesOnceAndRepeatsSelfOnlyWithoutWeld) {
    const std::vector<P3> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<std::vector<size_t>> n;
    computeVerticesNeighborhoods(vertices, {{0, 1, 2}}, n, 0.0f);
    EXPECT_EQ(n, (std::vector<std::vector<size_t>>{{1, 2}, {0, 2}, {0, 1}}));
    // A face repeating a corner makes that vertex its own neighbour, twice, unless a weld
    // distance skips the zero-length edge.
    computeVerticesNeighborhoods(vertices, {{0, 1, 1}}, n, 0.0f);
    EXPECT_EQ(n[1], (std::vector<size_t>{0, 1, 1}));
    computeVerticesNeighborhoods(vertices, {{0, 1, 1}}, n, 0.001f);
    EXPECT_EQ(n[1], (std::vector<size_t>{0}));
    // Vertex 2 belongs to no face and has no vertex close by, so its list is empty.
    EXPECT_TRUE(n[2].empty());
    EXPECT_CHECK_FAILURE(computeVerticesNeighborhoods(vertices, {{0, 1, 3}}, n, 0.0f), "vertexIndex < vertices.size()");
}

// Weld step on a short edge (0.0005 < w = 0.001), by where its ends fall in the grid of cell w.
TEST(ComputeVerticesNeighborhoods, WeldFindsPairsByTheirCells) {
    struct Case {
        const char* name;
        P3 a, b;
        size_t timesListed;
    };
    // In units of w, 0.0101 and 0.0103 fall in cell 10, 0.0108 in cell 10 and 0.0111 in cell 11.
    // The coordinates stay clear of the cell borders, so float rounding does not move a point to
    // another cell.
    const Case cases[] = {
        {"same cell", {0.0101f, 0.0102f, 0.0103f}, {0.0103f, 0.0104f, 0.0105f}, 2},
        {"+1 along x", {0.0108f, 0.0102f, 0.0103f}, {0.0111f, 0.0102f, 0.0103f}, 1},
        {"+1 along x and y", {0.0108f, 0.0108f, 0.0103f}, {0.0111f, 0.0111f, 0.0103f}, 1},
        {"+1 along x, -1 along y", {0.0108f, 0.0111f, 0.0103f}, {0.0111f, 0.0108f, 0.0103f}, 0},
    };
    for (const Case& c : cases) {
        ASSERT_LT(cv::norm(c.a - c.b), 0.0005) << c.name;
        const std::vector<P3> vertices = {c.a, c.b, {0.5f, 0.5f, 0.5f}};
        std::vector<std::vector<size_t>> n;
        computeVerticesNeighborhoods(vertices, {{0, 1, 2}}, n, 0.001f);
        // The face has the edge 0-1, but it is shorter than the weld distance and is skipped as an
        // edge. What is counted here comes from the weld step alone.
        EXPECT_EQ(size_t(std::count(n[0].begin(), n[0].end(), size_t(1))), c.timesListed) << c.name;
        EXPECT_EQ(size_t(std::count(n[1].begin(), n[1].end(), size_t(0))), c.timesListed) << c.name;
        EXPECT_EQ(sorted(n[2]), (std::vector<size_t>{0, 1})) << c.name;  // long edges stay
    }
    // Coincident vertices of two triangles: each lists the other twice, and keeps its edges.
    const std::vector<P3> vertices = {{0, 0, 0}, {1, 0, 0}, {0.2f, 0.3f, 0}, {0.2f, 0.3f, 0}, {0, 1, 0}, {1, 1, 0}};
    std::vector<std::vector<size_t>> n;
    computeVerticesNeighborhoods(vertices, {{0, 1, 2}, {3, 4, 5}}, n, 0.001f);
    EXPECT_EQ(sorted(n[2]), (std::vector<size_t>{0, 1, 3, 3}));
    EXPECT_EQ(sorted(n[3]), (std::vector<size_t>{2, 2, 4, 5}));
}

TEST(ComputeVerticesNeighborhoods, HashWrapsWithoutSignedOverflow) {
    const pcu::Hasher hash;
    struct Case {
        cv::Point3_<int> cell;
        int64_t expected;
    };
    // The hash is 1000000 x + 1000 y + z, reduced to 32 bits and then widened with its sign. For
    // (3000, 0, 0) the sum 3000000000 exceeds the int range and wraps to -1294967296; (-3000, 0,
    // 5) wraps the other way, to 1294967301.
    const Case cases[] = {{{1, 2, 3}, 1002003},
                          {{-1, 0, 0}, -1000000},
                          {{3000, 0, 0}, 3000000000LL - 4294967296LL},
                          {{0, 3000000, 0}, 3000000000LL - 4294967296LL},
                          {{-3000, 0, 5}, -3000000000LL + 4294967296LL + 5}};
    for (const Case& c : cases) EXPECT_EQ(hash(c.cell), size_t(c.expected)) << c.cell;
    EXPECT_TRUE(pcu::Comparator()({1, 2, 3}, {1, 2, 3}));
    EXPECT_FALSE(pcu::Comparator()({1, 2, 3}, {1, 2, 4}));
    // Far-out and NaN vertices take no part in the weld, and nothing overflows.
    const std::vector<P3> far = {{1e30f, 0, 0}, {1e30f, 0, 0}, {std::nanf(""), 0, 0}, {0, 0, 0}};
    std::vector<std::vector<size_t>> n;
    // Without faces there are no edges, so an entry in a list could come from the weld step alone.
    computeVerticesNeighborhoods(far, {}, n, 0.001f);
    for (const auto& list : n) EXPECT_TRUE(list.empty());
}

TEST(MarkConnectedFaces, KeepsTheLargestPatchAndTheLowestOnTies) {
    // Three strips of faces sharing edges within each strip: sizes 2, 3, 3 (faces 0-1, 2-4, 5-7).
    const Faces faces = {{0, 1, 2}, {1, 2, 3}, {10, 11, 12}, {11, 12, 13}, {12, 13, 14},
                         {20, 21, 22}, {21, 22, 23}, {22, 23, 24}, {30, 31, 32}};
    // 255 marks the faces that take part. The last face carries 7, so it is neither counted as a
    // patch nor rewritten.
    std::vector<unsigned char> flags = {255, 255, 255, 255, 255, 255, 255, 255, 7};
    markConnectedFaces(faces, flags, 255, 0);
    // The patch of 2 faces loses to those of 3. Of the two equal ones, faces 2 to 4 win because
    // they come first, and the marked faces outside the winner are set to 0.
    EXPECT_EQ(flags, (std::vector<unsigned char>{0, 0, 255, 255, 255, 0, 0, 0, 7}));
    std::vector<unsigned char> wrong(3, 255);
    EXPECT_CHECK_FAILURE(markConnectedFaces(faces, wrong, 255, 0), "faces.size() == facesFlags.size()");
}

}  // namespace
