// Based on: Vardi, Zhang. The multivariate L1-median and associated data depth. PNAS 2000
#include "core/geometry/geometric_median.h"

#include "foundation/check.h"

#include <algorithm>
#include <limits>

using cv::Point3d;
using cv::Point3f;

namespace {

// Points closer than this to the estimate count as coinciding with it.
const double kCoincident = 1e-6f;

// Cost that the median minimises. It ranks the input points at the start and judges the refined
// point at the end.
double distanceSum(const std::vector<Point3f>& points, const Point3f& y) {
    double sum = 0;
    for (const Point3f& p : points) sum += cv::norm(p - y);
    return sum;
}

Point3f roundedTerm(const Point3f& p, double scale) {
    return Point3f(static_cast<float>(p.x * scale), static_cast<float>(p.y * scale),
                   static_cast<float>(p.z * scale));
}

}  // namespace

Point3f computeGeometricMedian(const std::vector<Point3f>& points, int maxIterations, float eps) {
    if (points.empty()) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return Point3f(nan, nan, nan);
    }
    if (points.size() == 1) return points[0];
    if (points.size() == 2) return (points[0] + points[1]) * 0.5f;

    size_t bestIndex = 0;
    float bestSum = std::numeric_limits<float>::max();
    for (size_t i = 0; i < points.size(); ++i) {
        const double sum = distanceSum(points, points[i]);
        // The strict comparison keeps the earliest of equal sums. A NaN sum never wins, so index 0
        // stays if no sum does.
        if (sum < static_cast<double>(bestSum)) {
            bestSum = static_cast<float>(sum);
            bestIndex = i;
        }
    }
    const Point3f start = points[bestIndex];

    Point3f y = start;
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        Point3d gradient(0, 0, 0);
        Point3d weightedSum(0, 0, 0);
        double weightSum = 0;
        int coincident = 0;
        for (const Point3f& p : points) {
            const Point3f diff = p - y;
            const double dist = cv::norm(diff);
            // Refinement starts on an input point, so a zero distance is normal in the first step.
            // Such points are counted instead of weighted, since 1 / dist would be infinite.
            if (dist < kCoincident) {
                ++coincident;
                continue;
            }
            const double weight = 1.0 / dist;
            gradient += Point3d(roundedTerm(diff, weight));
            weightedSum += Point3d(roundedTerm(p, weight));
            weightSum += weight;
        }
        const double u = cv::norm(gradient);
        Point3f mean(0, 0, 0);
        // If all points coincide with y, no weight builds up and the mean stays zero, but the
        // gradient is zero as well and the loop ends before that mean is used.
        if (weightSum > kCoincident) mean = Point3f(weightedSum / weightSum);
        // A zero gradient is the optimum, also when eps is not positive.
        if (u < eps || u == 0) break;
        // Share of y kept in this step. With no coincident point r is 0 and y jumps to the
        // weighted mean; with one and u = 2 it moves halfway. When u is at most the count, r
        // reaches 1 and y stays put, as the pull of the other points cannot outweigh those lying
        // on it.
        const double r = coincident / u;
        y = roundedTerm(y, std::min(r, 1.0)) + roundedTerm(mean, std::max(0.0, 1.0 - r));
    }

    const double finalSum = distanceSum(points, y);
    if (finalSum > bestSum + 1e-6f) {
        LOG(ERROR) << "geometric median is not optimal: " << finalSum << " " << bestSum;
        return start;
    }
    return y;
}
