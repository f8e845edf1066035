// Mean point and scaling of a vertex set, texture channel conversion and coordinate scaling.
#include "core/mesh/mesh_texture_space.h"
#include "foundation/check_expanded.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace korvilan {

cv::Point3_<double> meanPoint(const std::vector<cv::Point3_<float>>& points) {
    if (points.empty()) {
        LOG(WARNING) << "Could not find mean point of empty set of points!";
        return cv::Point3_<double>(0, 0, 0);
    }
    cv::Point3_<double> sum(0, 0, 0);
    for (const cv::Point3_<float>& p : points) sum += cv::Point3_<double>(p.x, p.y, p.z);
    return sum * (1.0 / double(points.size()));
}

void scaleModelPivot(std::vector<cv::Point3_<float>>& points, float scale, const cv::Point3_<float>& pivot) {
    if (std::fabs(scale - 1.0f) < 1e-6f) {
        LOG(INFO) << "Scaling can be skipped!";
        return;
    }
    for (cv::Point3_<float>& p : points) {
        p.x = (p.x - pivot.x) * scale + pivot.x;
        p.y = (p.y - pivot.y) * scale + pivot.y;
        p.z = (p.z - pivot.z) * scale + pivot.z;
    }
}

void scaleModel(std::vector<cv::Point3_<float>>& points, float scale) {
    if (points.empty()) return;
    if (!(scale > 0.0f)) {
        LOG(ERROR) << "Wrong scale: " << scale;
        return;
    }
    if (std::fabs(scale - 1.0f) < 1e-6f) {
        LOG(INFO) << "Scaling can be skipped!";
        return;
    }
    const cv::Point3_<double> mean = meanPoint(points);
    scaleModelPivot(points, scale, cv::Point3_<float>(float(mean.x), float(mean.y), float(mean.z)));
}

void cvtTextureToBGRA(cv::Mat& texture) {
    if (texture.type() == CV_8UC3) cv::cvtColor(texture, texture, cv::COLOR_BGR2BGRA);
    CHECK_EXPANDED(texture.type() == CV_8UC4);
}

void normalizeMapping(std::vector<std::vector<cv::Point_<double>>>& uvMapping, int width, int height) {
    CHECK(width > 0 && height > 0);
    const float sx = 1.0f / float(width), sy = 1.0f / float(height);
    for (std::vector<cv::Point_<double>>& face : uvMapping) {
        for (cv::Point_<double>& p : face) {
            p.x *= sx;
            p.y *= sy;
        }
    }
}

void denormalizeMapping(std::vector<std::vector<cv::Point_<double>>>& uvMapping, const cv::Size_<int>& size) {
    for (std::vector<cv::Point_<double>>& face : uvMapping) {
        for (cv::Point_<double>& p : face) {
            p.x *= size.width;
            p.y *= size.height;
        }
    }
}

}  // namespace korvilan
