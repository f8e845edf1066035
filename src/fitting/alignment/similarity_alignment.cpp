// Based on: Umeyama. Least-squares estimation of transformation parameters between two point
// patterns. IEEE TPAMI, 1991 (here with the scale taken as the ratio of the spreads).
#include "fitting/alignment/similarity_alignment.h"

#include "core/geometry/pose_conversions.h"
#include "core/geometry/pose_estimation.h"
#include "foundation/check.h"

#include <cmath>
#include <limits>

namespace {

using P3 = cv::Point3_<float>;

bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// displaced() reads the rows as raw floats without looking at the type, so both matrix overloads
// of applyTransform run this first.
void checkAffine(const cv::Mat& transform) {
    CHECK(transform.rows == 4 && transform.cols == 3 && transform.type() == CV_32FC1)
        << "An affine displacement is a 4x3 CV_32F matrix.";
}

// p + (x, y, z, 1) M with M's rows read as floats.
P3 displaced(const P3& p, const cv::Mat& m) {
    const float* r0 = m.ptr<float>(0);
    const float* r1 = m.ptr<float>(1);
    const float* r2 = m.ptr<float>(2);
    const float* r3 = m.ptr<float>(3);
    return P3(p.x + p.x * r0[0] + p.y * r1[0] + p.z * r2[0] + r3[0],
              p.y + p.x * r0[1] + p.y * r1[1] + p.z * r2[1] + r3[1],
              p.z + p.x * r0[2] + p.y * r1[2] + p.z * r2[2] + r3[2]);
}

}  // namespace

double getStdDev(const std::vector<cv::Point3_<float>>& points) {
    cv::Scalar mean, deviation;
    // The vector is seen as one three-channel array, so each axis gets its own deviation, divided
    // by N rather than N - 1.
    cv::meanStdDev(points, mean, deviation);
    const float sx = float(deviation[0]), sy = float(deviation[1]), sz = float(deviation[2]);
    return std::sqrt(double(sx * sx) + double(sy * sy) + double(sz * sz));
}

// The scale is settled first and the pose is then fitted to the already scaled points, so the two
// results belong together and the pose alone does not map the current points. A current spread of
// 2 and a target spread of 6 give the scale 3.
void computePoseAndScale(const std::vector<cv::Point3_<float>>& currentPoints,
                         const std::vector<cv::Point3_<float>>& targetPoints, double& scale, PoseRT& pose) {
    CHECK(currentPoints.size() == targetPoints.size());
    std::vector<P3> current, target;
    current.reserve(currentPoints.size());
    target.reserve(targetPoints.size());
    for (size_t i = 0; i < currentPoints.size(); ++i) {
        // A pair is dropped as a whole, so equal positions in the two filtered lists still
        // correspond.
        if (hasNan(currentPoints[i]) || hasNan(targetPoints[i])) continue;
        current.push_back(currentPoints[i]);
        target.push_back(targetPoints[i]);
    }
    // Without pairs the pose fit below raises its own assertion.
    scale = current.empty() ? std::numeric_limits<double>::quiet_NaN() : getStdDev(target) / getStdDev(current);
    for (P3& p : current) {
        p = P3(float(double(p.x) * scale), float(double(p.y) * scale), float(double(p.z) * scale));
    }
    // Fitting into a local leaves the caller's pose unchanged if the fit throws, though `scale`
    // has been written by then.
    PoseRT fitted;
    estimatePose(current, target, fitted, nullptr, nullptr);
    pose = fitted;
}

void applyTransform(const std::vector<cv::Point3_<float>>& input, std::vector<cv::Point3_<float>>& output,
                    float scale, const PoseRT& pose) {
    project3dPoints(input, scale, pose, output);
}

void applyTransform(std::vector<cv::Point3_<float>>& points, float scale, const PoseRT& pose) {
    // A separate result keeps project3dPoints from reading and writing the same vector.
    std::vector<P3> result;
    applyTransform(points, result, scale, pose);
    points.swap(result);
}

// With h = (x, y, z, 1) and d = target - current, sums A = h^T h and B = h^T d over the pairs and
// solves A M = B. The three columns of B share one A, one column per output coordinate. If every
// target is its current point plus (0, 0, 2), M is zero apart from its last row (0, 0, 2), up to
// rounding.
void computeTransform(const std::vector<cv::Point3_<float>>& currentPoints,
                      const std::vector<cv::Point3_<float>>& targetPoints, cv::Mat& transform) {
    CHECK(currentPoints.size() == targetPoints.size());
    cv::Matx44f a = cv::Matx44f::zeros();
    cv::Matx<float, 4, 3> b = cv::Matx<float, 4, 3>::zeros();
    for (size_t i = 0; i < currentPoints.size(); ++i) {
        const P3& c = currentPoints[i];
        const P3& t = targetPoints[i];
        if (hasNan(c) || hasNan(t)) continue;
        const cv::Vec4f h(c.x, c.y, c.z, 1.0f);
        const cv::Vec3f d(t.x - c.x, t.y - c.y, t.z - c.z);
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k) a(r, k) += h[r] * h[k];
            for (int k = 0; k < 3; ++k) b(r, k) += h[r] * d[k];
        }
    }
    cv::Mat solution;
    // LU reports a singular system by returning false. The zero matrix is a zero displacement, so
    // applying it leaves the points where they are.
    if (!cv::solve(cv::Mat(a), cv::Mat(b), solution, cv::DECOMP_LU)) solution = cv::Mat::zeros(4, 3, CV_32F);
    transform = solution;
}

void applyTransform(std::vector<cv::Point3_<float>>& points, const cv::Mat& transform) {
    checkAffine(transform);
    for (P3& p : points) p = displaced(p, transform);
}

// Each offset is turned into a full position, mapped, and reduced by the mapped base point, so the
// translation cancels. For M with only the last row (0, 0, 2), p = (1, 0, 0) and d = (0, 1, 0)
// give (1, 1, 2) - (1, 0, 2) = (0, 1, 0).
void applyTransform(std::vector<cv::Point3_<float>>& cloud, std::vector<std::vector<cv::Point3_<float>>>& deltaVertices,
                    const cv::Mat& transform) {
    checkAffine(transform);
    // All lists are checked before the first write, so a mismatch is caught while cloud and
    // offsets are still unmodified.
    for (size_t blendshapeIndex = 0; blendshapeIndex < deltaVertices.size(); ++blendshapeIndex) {
        CHECK(cloud.size() == deltaVertices[blendshapeIndex].size());
    }
    // The offsets are relative to the unmoved points, which the next call overwrites.
    const std::vector<P3> original = cloud;
    applyTransform(cloud, transform);
    for (std::vector<P3>& deltas : deltaVertices) {
        for (size_t i = 0; i < deltas.size(); ++i) deltas[i] = displaced(original[i] + deltas[i], transform) - cloud[i];
    }
}
