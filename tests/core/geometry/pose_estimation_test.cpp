/*
 * Checks the fitting of rotations, rigid poses and 2D affine maps to point pairs. Where the data
 * is exact, the known motion must come back; where noise is added, the true motion is no longer
 * the best fit, so results are compared with an independent solver: Eigen's umeyama in 3D and an
 * SVD least-squares solve in 2D. Clouds and noise are drawn from generators with fixed seeds,
 * which the helpers take by reference and advance. Input that does not determine an answer must
 * fail with a specific message.
 */
#include "core/geometry/pose_estimation.h"

#include "core/geometry/pose_conversions.h"
#include "support/cv_assert.h"
#include "support/matchers.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <random>

namespace {

using cv::Point2f;
using cv::Point3f;

// The order in which the three coordinates are drawn is up to the compiler, so tests must not rely
// on particular values even with a fixed seed.
std::vector<Point3f> randomCloud(std::mt19937& rng, int n, float spread) {
    std::uniform_real_distribution<float> coord(-spread, spread);
    std::vector<Point3f> cloud(n);
    for (Point3f& p : cloud) p = Point3f(coord(rng), coord(rng), coord(rng));
    return cloud;
}

void addNoise(std::mt19937& rng, std::vector<Point3f>& points, float sigma) {
    std::normal_distribution<float> noise(0, sigma);
    for (Point3f& p : points) p += Point3f(noise(rng), noise(rng), noise(rng));
}

// Stores one point per column, the layout umeyama expects.
Eigen::Matrix3Xd toEigen(const std::vector<Point3f>& points) {
    Eigen::Matrix3Xd m(3, points.size());
    for (size_t i = 0; i < points.size(); ++i) m.col(i) << points[i].x, points[i].y, points[i].z;
    return m;
}

cv::Mat rotationOf(const Eigen::Matrix4d& transform, bool removeScale) {
    Eigen::Matrix3d r = transform.topLeftCorner<3, 3>();
    // A scaled rotation has determinant s cubed, so the cube root recovers s. For s = 1.7 the
    // determinant is 4.913, and dividing by 1.7 leaves a pure rotation.
    if (removeScale) r /= std::cbrt(r.determinant());
    cv::Mat out(3, 3, CV_64F);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.at<double>(i, j) = r(i, j);
    return out;
}

// Works on its own copy, so the caller's points keep their position. A rotation alone cannot
// absorb an offset between two sets, which is why both are centred before estimateRotation is
// compared with a fit that also solves for translation.
std::vector<Point3f> centred(std::vector<Point3f> points) {
    Point3f mean(0, 0, 0);
    for (const Point3f& p : points) mean += p;
    mean *= 1.0f / points.size();
    for (Point3f& p : points) p -= mean;
    return points;
}

TEST(EstimateRotation, QuarterTurnAndMirror) {
    const std::vector<Point3f> points{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}};
    std::vector<Point3f> turned;
    // Maps (x, y, z) to (-y, x, z), a quarter turn about z whose matrix is written out below.
    for (const Point3f& p : points) turned.emplace_back(-p.y, p.x, p.z);
    const cv::Mat R = estimateRotation(points, turned);
    const cv::Mat expected = (cv::Mat_<double>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
    EXPECT_LT(cv::norm(R - expected), 1e-6) << R;

    std::vector<Point3f> mirrored;
    for (const Point3f& p : points) mirrored.emplace_back(p.x, p.y, -p.z);
    // The exact map here is a reflection with determinant -1. The estimate must still be a proper
    // rotation, so it cannot fit these points perfectly.
    EXPECT_NEAR(cv::determinant(estimateRotation(points, mirrored)), 1.0, 1e-9);
}

TEST(EstimateRotation, Preconditions) {
    EXPECT_CV_ASSERT(estimateRotation({{1, 0, 0}}, {}), "points_1.size() == points_2.size()");
    EXPECT_CV_ASSERT(estimateRotation({}, {}), "!points_1.empty()");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_CV_ERROR(estimateRotation({{nan, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}),
                    cv::Error::StsAssert);
}

TEST(EstimateRotation, MatchesUmeyamaOnCentredSets) {
    std::mt19937 rng(3);
    for (const float noise : {0.0f, 0.05f}) {
        const std::vector<Point3f> src = centred(randomCloud(rng, 30, 1.0f));
        // The pose is not drawn from rng, so the seed above fixes the cloud and the noise but does
        // not control the motion.
        PoseRT truth = PoseRT::generateRandomPose(2.0, 0.0);
        std::vector<Point3f> dst;
        project3dPoints(src, truth, dst);
        addNoise(rng, dst, noise);
        // Noise shifts the mean, so the target has to be centred again before the fit.
        dst = centred(dst);
        const cv::Mat R = estimateRotation(src, dst);
        const cv::Mat reference = rotationOf(Eigen::umeyama(toEigen(src), toEigen(dst), false), false);
        EXPECT_LT(cv::norm(R - reference), 1e-5) << "noise " << noise;
    }
}

TEST(EstimatePose, RecoversAKnownMotion) {
    const std::vector<Point3f> src{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    PoseRT truth;
    truth.setRvec(0.1, -0.3, 0.2);
    truth.setTvec(1, 2, 3);
    std::vector<Point3f> dst;
    project3dPoints(src, truth, dst);
    PoseRT pose;
    double initialError = -1, finalError = -1;
    estimatePose(src, dst, pose, &initialError, &finalError);
    EXPECT_LT(cv::norm(pose.rvec - truth.rvec), 1e-5);
    EXPECT_LT(cv::norm(pose.tvec - truth.tvec), 1e-5);
    EXPECT_LT(finalError, 1e-5);
    double displacement = 0;
    for (size_t i = 0; i < src.size(); ++i) displacement += cv::norm(dst[i] - src[i]);
    // The initial error is the mean distance between paired points before any motion is applied,
    // computed here independently.
    EXPECT_NEAR(initialError, displacement / src.size(), 1e-9);

    // Either error may be skipped.
    double only = -1;
    estimatePose(src, dst, pose, nullptr, &only);
    EXPECT_NEAR(only, finalError, 1e-12);
    estimatePose(src, dst, pose, nullptr, nullptr);

    EXPECT_CV_ASSERT(estimatePose({}, dst, pose, nullptr, nullptr), "!srcPoints.empty()");
    EXPECT_CV_ASSERT(estimatePose(src, {}, pose, nullptr, nullptr), "!dstPoints.empty()");
    // The sizes are compared under the names points_1 and points_2, the same assertion text that
    // estimateRotation gives for unequal lists. Empty lists are caught earlier, under their own
    // names.
    EXPECT_CV_ASSERT(estimatePose(src, {{0, 0, 0}}, pose, nullptr, nullptr),
                     "points_1.size() == points_2.size()");
}

TEST(EstimatePose, MatchesUmeyamaWithAndWithoutScaling) {
    std::mt19937 rng(11);
    for (const float noise : {0.0f, 0.02f}) {
        const std::vector<Point3f> src = randomCloud(rng, 40, 2.0f);
        const PoseRT truth = PoseRT::generateRandomPose(1.2, 3.0);
        std::vector<Point3f> dst;
        project3dPoints(src, truth, dst);
        addNoise(rng, dst, noise);

        PoseRT pose;
        estimatePose(src, dst, pose, nullptr, nullptr);
        const Eigen::Matrix4d rigid = Eigen::umeyama(toEigen(src), toEigen(dst), false);
        EXPECT_LT(cv::norm(pose.getRotationMatrix(CV_64F) - rotationOf(rigid, false)), 1e-5);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(pose.tvec.at<double>(k), rigid(k, 3), 1e-4);

        // A uniformly scaled target keeps the rotation that the scaled fit finds.
        std::vector<Point3f> scaled(dst);
        // Scaling about the origin turns Rx + t into 1.7Rx + 1.7t, which leaves R unchanged.
        // Translation is not compared here, because a rigid pose has no scale with which to match
        // the target.
        for (Point3f& p : scaled) p *= 1.7f;
        estimatePose(src, scaled, pose, nullptr, nullptr);
        const Eigen::Matrix4d similar = Eigen::umeyama(toEigen(src), toEigen(scaled), true);
        EXPECT_LT(cv::norm(pose.getRotationMatrix(CV_64F) - rotationOf(similar, true)), 1e-5);
    }
}

// Fills dst with the mapped points and returns the same map as a 2x3 matrix, x' = m0 x + m1 y + m2
// and y' = m3 x + m4 y + m5. dst is cleared first, so it must not be the same vector as src.
// Results are rounded to float, which limits how exactly a fit can recover coefficients such as
// 0.6.
cv::Mat applyMap(const std::vector<Point2f>& src, double m0, double m1, double m2, double m3,
                 double m4, double m5, std::vector<Point2f>& dst) {
    dst.clear();
    for (const Point2f& p : src) {
        dst.emplace_back(static_cast<float>(m0 * p.x + m1 * p.y + m2),
                         static_cast<float>(m3 * p.x + m4 * p.y + m5));
    }
    return (cv::Mat_<double>(2, 3) << m0, m1, m2, m3, m4, m5);
}

TEST(EstimateAffineTransform, ExactMaps) {
    const std::vector<Point2f> src{{0, 0}, {1, 0}, {0, 1}, {2, 3}};
    std::vector<Point2f> dst;
    // A uniform scale with a shift is both affine and a similarity, so both modes must find it.
    // The point (2, 3) goes to (2 * 2 + 5, 2 * 3 - 1) = (9, 5).
    const cv::Mat scaleShift = applyMap(src, 2, 0, 5, 0, 2, -1, dst);
    for (const bool full : {true, false}) {
        const cv::Mat M = estimateAffineTransform(src, dst, full);
        EXPECT_EQ(M.type(), CV_64FC1);
        EXPECT_LT(cv::norm(M - scaleShift), 1e-9) << "full " << full << "\n" << M;
    }
    // A shear lies outside the similarity family. The restricted fit below can only approximate
    // it, so the test checks the form of that matrix, [a, -b; b, a], and not its values.
    const cv::Mat shear = applyMap(src, 1, 1, 0, 0, 1, 0, dst);
    EXPECT_LT(cv::norm(estimateAffineTransform(src, dst, true) - shear), 1e-9);
    const cv::Mat similarity = estimateAffineTransform(src, dst, false);
    EXPECT_DOUBLE_EQ(similarity.at<double>(0, 0), similarity.at<double>(1, 1));
    EXPECT_DOUBLE_EQ(similarity.at<double>(0, 1), -similarity.at<double>(1, 0));
    // A rotation with scale through a two-point similarity.
    const std::vector<Point2f> two{{1, 1}, {3, 2}};
    // Two distinct points give four equations, exactly enough for the four unknowns of a
    // similarity.
    const cv::Mat rotation = applyMap(two, 0.6, -0.8, 1, 0.8, 0.6, 2, dst);
    EXPECT_LT(cv::norm(estimateAffineTransform(two, dst, false) - rotation), 1e-6);
    // Any continuous float layout works, including a column view with a gap between points.
    const cv::Mat wide = (cv::Mat_<float>(4, 3) << 0, 0, 9, 1, 0, 9, 0, 1, 9, 2, 3, 9);
    const cv::Mat wideDst = (cv::Mat_<float>(4, 3) << 5, -1, 9, 7, -1, 9, 5, 1, 9, 9, 5, 9);
    EXPECT_LT(cv::norm(estimateAffineTransform(wide.colRange(0, 2), wideDst.colRange(0, 2), true) -
                       scaleShift),
              1e-9);
}

TEST(EstimateAffineTransform, NoisyFitMatchesDirectLeastSquares) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(0, 200);
    std::normal_distribution<float> noise(0, 0.5f);
    std::vector<Point2f> src(68), dst;
    for (Point2f& p : src) p = Point2f(coord(rng), coord(rng));
    applyMap(src, 1.1, 0.2, 30, -0.1, 0.9, -12, dst);
    for (Point2f& p : dst) p += Point2f(noise(rng), noise(rng));
    // Reference: the overdetermined system solved by SVD, not through normal equations.
    cv::Mat A = cv::Mat::zeros(2 * 68, 6, CV_64F), b(2 * 68, 1, CV_64F);
    // The similarity has unknowns (a, b, tx, ty), with rows for x' = ax - by + tx and y' = bx + ay
    // + ty.
    cv::Mat S = cv::Mat::zeros(2 * 68, 4, CV_64F);
    for (int i = 0; i < 68; ++i) {
        const double x = src[i].x, y = src[i].y;
        double* r0 = A.ptr<double>(2 * i);
        double* r1 = A.ptr<double>(2 * i + 1);
        r0[0] = x, r0[1] = y, r0[2] = 1, r1[3] = x, r1[4] = y, r1[5] = 1;
        double* s0 = S.ptr<double>(2 * i);
        double* s1 = S.ptr<double>(2 * i + 1);
        s0[0] = x, s0[1] = -y, s0[2] = 1, s1[0] = y, s1[1] = x, s1[3] = 1;
        b.at<double>(2 * i) = dst[i].x;
        b.at<double>(2 * i + 1) = dst[i].y;
    }
    cv::Mat affine, sim;
    cv::solve(A, b, affine, cv::DECOMP_SVD);
    cv::solve(S, b, sim, cv::DECOMP_SVD);
    const double* s = sim.ptr<double>();
    // Expands the four solved values into the 2x3 layout that estimateAffineTransform returns.
    const cv::Mat simRef = (cv::Mat_<double>(2, 3) << s[0], -s[1], s[2], s[1], s[0], s[3]);
    EXPECT_LT(cv::norm(estimateAffineTransform(src, dst, true) - affine.reshape(1, 2)), 1e-5);
    EXPECT_LT(cv::norm(estimateAffineTransform(src, dst, false) - simRef), 1e-5);
}

TEST(EstimateAffineTransform, BadInputFailsClearly) {
    const std::vector<Point2f> src{{0, 0}, {1, 0}, {0, 1}};
    const std::vector<cv::Point2i> integers{{0, 0}, {1, 0}, {0, 1}};
    // Depth 5 is CV_32F. Integer points are refused rather than converted, on the source side and
    // on the target side alike.
    EXPECT_CHECK_FAILURE(estimateAffineTransform(integers, src, true),
                         "Check failed: srcPointsMat.depth() == 5");
    EXPECT_CHECK_FAILURE(estimateAffineTransform(src, integers, true),
                         "Check failed: dstPointsMat.depth() == 5");
    EXPECT_CHECK_FAILURE(estimateAffineTransform(src, std::vector<Point2f>{{0, 0}}, true),
                         "Check failed: srcNumberOfPoints == dstNumberOfPoints (3 vs. 1)");
    struct Case {
        const char* name;
        std::vector<Point2f> points;
        bool fullAffine;
        const char* message;
    };
    // A similarity needs two distinct points and a full affine map needs three that are not on one
    // line. An empty list is stopped earlier, by the depth check.
    const Case degenerate[] = {
        {"no points", {}, false, "Check failed: srcPointsMat.depth() == 5"},
        {"one point", {{3, 4}}, false, "Check failed: determinesMap"},
        {"identical points", {{3, 4}, {3, 4}, {3, 4}}, false, "Check failed: determinesMap"},
        {"collinear points", {{0, 0}, {1, 1}, {2, 2}, {5, 5}}, true, "Check failed: determinesMap"},
        {"two points", {{0, 0}, {1, 2}}, true, "Check failed: determinesMap"},
        {"NaN point", {{0, 0}, {1, 2}, {NAN, 1}}, false, "Check failed: determinesMap"},
    };
    for (const Case& c : degenerate) {
        SCOPED_TRACE(c.name);
        // Source and target are the same list, so the identity would fit the finite cases
        // perfectly. The failure must therefore come from the map not being unique, not from a
        // poor fit.
        EXPECT_CHECK_FAILURE(estimateAffineTransform(c.points, c.points, c.fullAffine), c.message);
    }
}

TEST(GetPoseFromCorrespondingVectors, Rotations) {
    const PoseRT quarter = getPoseFromCorrespondingVectors({1, 0, 0}, {0, 1, 0});
    EXPECT_LT(cv::norm(quarter.rvec - (cv::Mat_<double>(3, 1) << 0, 0, CV_PI / 2)), 1e-6);
    EXPECT_TRUE(getPoseFromCorrespondingVectors({1, 2, 3}, {1, 2, 3}).isIdentityPose(1e-15));
    // Only direction counts, so a doubled vector needs no rotation. Parallel vectors also have a
    // zero cross product and so no axis, which must not upset the result.
    EXPECT_TRUE(getPoseFromCorrespondingVectors({1, 0, 0}, {2, 0, 0}).isIdentityPose(1e-15));
    // Opposite vectors can be joined by a half turn about any perpendicular axis, so there is no
    // single answer and the call must fail.
    EXPECT_CHECK_FAILURE(getPoseFromCorrespondingVectors({1, 0, 0}, {-3, 0, 0}),
                         "opposite directions");
    EXPECT_CHECK_FAILURE(getPoseFromCorrespondingVectors({0, 0, 0}, {1, 0, 0}), "zero length");

    std::mt19937 rng(2);
    for (int i = 0; i < 50; ++i) {
        const std::vector<Point3f> pair = randomCloud(rng, 2, 3.0f);
        const PoseRT pose = getPoseFromCorrespondingVectors(pair[0], pair[1]);
        Point3f turned;
        project3dPoints(pair[0], pose, turned);
        // Rotation keeps the length of the first vector, so both sides are scaled to unit length
        // before comparing.
        EXPECT_LT(cv::norm(turned * (1 / cv::norm(turned)) - pair[1] * (1 / cv::norm(pair[1]))),
                  1e-5);
        // The pose is a pure rotation, and its translation has to be exactly zero, not merely
        // small.
        EXPECT_EQ(cv::countNonZero(pose.tvec), 0);
    }
}

}  // namespace
