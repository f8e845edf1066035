/*
 * Tests computeGeometricMedian, which looks for the point with the smallest sum of distances to
 * its input points. Small and symmetric sets have answers known in closed form, while random
 * clouds are compared with bruteForceMedian, a slow independent search. Both sides are judged by
 * distanceSum, the quantity being minimised.
 */
#include "core/geometry/geometric_median.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using cv::Point3f;

// Works in double so that rounding in the sum does not hide the small improvements the search
// relies on.
double distanceSum(const std::vector<Point3f>& points, const cv::Point3d& y) {
    double sum = 0;
    for (const Point3f& p : points) sum += cv::norm(cv::Point3d(p) - y);
    return sum;
}

// Brute force: pattern search over shrinking steps from the centroid.
cv::Point3d bruteForceMedian(const std::vector<Point3f>& points) {
    cv::Point3d y(0, 0, 0);
    for (const Point3f& p : points) y += cv::Point3d(p);
    y *= 1.0 / points.size();
    double best = distanceSum(points, y);
    // Steps run from 1 down to 2^-29, thirty in all. The sum of distances is convex, so the
    // descent cannot settle in a separate, worse minimum far from the true one.
    for (double step = 1.0; step > 1e-9; step *= 0.5) {
        bool improved = true;
        // Stays at one step size until none of the six axis moves lowers the sum. Only a strict
        // decrease counts, so moves of equal cost cannot cycle forever.
        while (improved) {
            improved = false;
            for (int axis = 0; axis < 3; ++axis) {
                for (const double sign : {-1.0, 1.0}) {
                    cv::Point3d c = y;
                    (axis == 0 ? c.x : axis == 1 ? c.y : c.z) += sign * step;
                    const double s = distanceSum(points, c);
                    if (s < best) best = s, y = c, improved = true;
                }
            }
        }
    }
    return y;
}

TEST(GeometricMedian, SmallSets) {
    // No points give NaN in each coordinate rather than an error, so callers have to test for it.
    // For two points the whole segment between them is optimal, and the midpoint is the expected
    // choice.
    const Point3f none = computeGeometricMedian({}, 10, 1e-6f);
    EXPECT_TRUE(std::isnan(none.x) && std::isnan(none.y) && std::isnan(none.z));
    EXPECT_EQ(computeGeometricMedian({Point3f(1, 2, 3)}, 10, 1e-6f), Point3f(1, 2, 3));
    EXPECT_EQ(computeGeometricMedian({Point3f(1, 2, 3), Point3f(3, 2, 1)}, 10, 1e-6f),
              Point3f(2, 2, 2));
}

TEST(GeometricMedian, NoIterationsGiveTheBestInputPoint) {
    const std::vector<Point3f> points{Point3f(10, 0, 0), Point3f(0, 0, 0), Point3f(1, 0, 0),
                                      Point3f(0, 1, 0)};
    // The distance sums are about 29.05 for (10,0,0), 12 for the origin, 11.41 for (1,0,0) and
    // 12.46 for (0,1,0), so the third point wins. A negative iteration count acts like zero.
    EXPECT_EQ(computeGeometricMedian(points, 0, 1e-6f), Point3f(1, 0, 0));
    EXPECT_EQ(computeGeometricMedian(points, -3, 1e-6f), Point3f(1, 0, 0));
}

TEST(GeometricMedian, MovesTowardsTheFermatPoint) {
    const std::vector<Point3f> points{Point3f(0, 0, 0), Point3f(1, 0, 0), Point3f(0, 1, 0)};
    const Point3f median = computeGeometricMedian(points, 1000, 1e-6f);
    // The Fermat point of this right triangle lies on the diagonal at (3 - sqrt 3) / 6.
    const double f = (3 - std::sqrt(3.0)) / 6;
    // The expected coordinate is about 0.2113.
    EXPECT_NEAR(median.x, f, 1e-4);
    EXPECT_NEAR(median.y, f, 1e-4);
    EXPECT_EQ(median.z, 0.0f);
}

TEST(GeometricMedian, CoincidentMajorityWins) {
    const Point3f c(2, -1, 4);
    const std::vector<Point3f> points{c, Point3f(5, 5, 5), c, c, c};
    // Four of the five points coincide. Moving away from them by d adds 4d and saves at most d on
    // the fifth, so c is the exact optimum and is compared without tolerance.
    EXPECT_EQ(computeGeometricMedian(points, 1000, 1e-6f), c);
}

TEST(GeometricMedian, ZeroToleranceStopsAtTheOptimum) {
    // Symmetric around the origin, which is not an input point: the gradient there is
    // exactly zero, and a zero tolerance must not turn that into NaN.
    const std::vector<Point3f> points{Point3f(-1, 0, 0), Point3f(1, 0, 0), Point3f(0, -1, 0),
                                      Point3f(0, 1, 0)};
    // The NEAR checks below also fail on NaN, since no comparison with NaN holds.
    const Point3f median = computeGeometricMedian(points, 1000, 0.0f);
    EXPECT_NEAR(median.x, 0, 1e-6);
    EXPECT_NEAR(median.y, 0, 1e-6);
    EXPECT_EQ(median.z, 0.0f);
}

TEST(GeometricMedian, MatchesBruteForceOnRandomClouds) {
    std::mt19937 rng(7);
    std::normal_distribution<float> coord(0.0f, 1.0f);
    testing_support::LogCapture log;
    for (int cloud = 0; cloud < 20; ++cloud) {
        // Cloud sizes run from 5 to 24 points.
        std::vector<Point3f> points(5 + cloud);
        for (Point3f& p : points) p = Point3f(coord(rng), coord(rng), 0.5f * coord(rng));
        const Point3f median = computeGeometricMedian(points, 1000, 1e-6f);
        const cv::Point3d reference = bruteForceMedian(points);
        // The sum is flat near its minimum, so it is held to a relative 1e-6 while the position
        // may differ by up to 1e-2. Only an upper bound is set: a result better than the reference
        // passes.
        EXPECT_LE(distanceSum(points, cv::Point3d(median)),
                  distanceSum(points, reference) * (1 + 1e-6))
            << "cloud " << cloud;
        EXPECT_LT(cv::norm(cv::Point3d(median) - reference), 1e-2) << "cloud " << cloud;
    }
    // The capture spans the whole loop, so a single "not optimal" message from any cloud fails the
    // test.
    EXPECT_FALSE(log.contains("not optimal"));
}

}  // namespace
