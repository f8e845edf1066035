#include "mesh/measures/body_pose.h"

#include "foundation/check.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kIterations = 100;

// The k-th smallest of `values` (a copy is partially ordered).
double kthSmallest(std::vector<double> values, int k) {
    std::nth_element(values.begin(), values.begin() + k, values.end());
    return values[size_t(k)];
}

cv::Vec3d normalised(const cv::Vec3d& v) { return v / cv::norm(v); }

}  // namespace

PoseRT computeBodyPose(const std::vector<cv::Point3_<float>>& points, AlignBodyType type) {
    CHECK(type == ALIGN_BODY_TYPE_NONE || type == ALIGN_BODY_TYPE_MAIN_AXIS_WORLD_X ||
          type == ALIGN_BODY_TYPE_PRINCIPAL_AXES)
        << "unknown body alignment type " << int(type);
    if (type == ALIGN_BODY_TYPE_NONE) return PoseRT();
    CHECK(!points.empty()) << "no body points to align";

    const int last = int(points.size()) - 1;
    const auto position = [last](double fraction) {
        return std::clamp(int(std::nearbyint(fraction * last)), 0, last);
    };
    const int low = position(0.05), high = last, radial = position(0.9);

    cv::Vec3d center(0, 0, 0);
    for (const cv::Point3_<float>& p : points) center += cv::Vec3d(p.x, p.y, p.z);
    center /= double(points.size());

    std::vector<char> inlier(points.size(), 1);
    std::vector<double> axial(points.size()), distance(points.size());
    cv::Matx33d rotation;
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        cv::Mat data(0, 3, CV_64F);
        for (size_t i = 0; i < points.size(); ++i) {
            if (!inlier[i]) continue;
            const double row[3] = {points[i].x, points[i].y, points[i].z};
            data.push_back(cv::Mat(1, 3, CV_64F, const_cast<double*>(row)));
        }
        const cv::PCA pca(data, cv::noArray(), cv::PCA::DATA_AS_ROW, 3);
        cv::Vec3d e1(pca.eigenvectors.ptr<double>(0));
        if (e1[1] > 0) e1 = -e1;

        if (iteration + 1 < kIterations) {
            for (size_t i = 0; i < points.size(); ++i) {
                const cv::Vec3d d = cv::Vec3d(points[i].x, points[i].y, points[i].z) - center;
                axial[i] = e1.dot(d);
                distance[i] = cv::norm(d - axial[i] * e1);
            }
            const double axialLow = kthSmallest(axial, low), axialHigh = kthSmallest(axial, high);
            const double radialHigh = kthSmallest(distance, radial);
            for (size_t i = 0; i < points.size(); ++i) {
                inlier[i] = axial[i] >= axialLow && axial[i] <= axialHigh && distance[i] <= radialHigh;
            }
            continue;
        }

        const cv::Vec3d second = normalised(e1);
        cv::Vec3d first, third;
        if (type == ALIGN_BODY_TYPE_PRINCIPAL_AXES) {
            CHECK_GE(pca.eigenvectors.rows, 3) << "the body points span fewer than three axes";
            third = cv::Vec3d(pca.eigenvectors.ptr<double>(2));
            if (third[2] > 0) third = -third;
            third = normalised(third);
            first = normalised(e1.cross(third));
        } else {
            const cv::Vec3d x(1, 0, 0);
            first = normalised(x - x.dot(e1) * e1);
            third = normalised(x.cross(e1));
        }
        for (int k = 0; k < 3; ++k) {
            rotation(0, k) = first[k];
            rotation(1, k) = second[k];
            rotation(2, k) = third[k];
        }
    }
    PoseRT turn;
    turn.setRotation(cv::Mat(rotation));
    PoseRT shift;
    shift.setTvec(-center[0], -center[1], -center[2]);
    return turn * shift;
}
