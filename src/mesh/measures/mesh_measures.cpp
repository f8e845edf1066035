#include "mesh/measures/mesh_measures.h"

#include "core/mesh/mesh_geometry.h"
#include "foundation/check.h"

#include <algorithm>
#include <cmath>

float findBestCutZ(const std::vector<cv::Point3_<float>>& vertices, float zMin, float zMax) {
    std::vector<float> heights;
    for (const cv::Point3_<float>& v : vertices) {
        if (v.z >= zMin && v.z <= zMax) heights.push_back(v.z);
    }
    if (heights.empty()) return (zMin + zMax) * 0.5f;
    std::sort(heights.begin(), heights.end());
    float low = zMin, high = heights.front();
    if (zMax - heights.back() > high - low) low = heights.back(), high = zMax;
    float width = high - low;
    for (size_t i = 0; i + 1 < heights.size(); ++i) {
        if (heights[i + 1] - heights[i] > width) {
            low = heights[i];
            high = heights[i + 1];
            width = high - low;
        }
    }
    return (low + high) * 0.5f;
}

float calcVolume(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces) {
    cv::Point3_<float> center;
    float volume = 0.0f;
    korvilan::calcCenterOfMass(vertices, faces, center, &volume);
    return volume;
}

bool rayIntersectsFace(const std::vector<cv::Point3_<float>>& vertices, const cv::Point3_<float>& origin,
                       const cv::Point3_<float>& direction, const std::vector<size_t>& face,
                       cv::Point3_<float>* hitPoint) {
    for (size_t corner : face) CHECK_LT(corner, vertices.size()) << "face corner past the vertices";
    const cv::Vec<float, 4> plane = korvilan::face2plane(vertices, face);
    const cv::Point3_<double> a = vertices[face[0]], b = vertices[face[1]], c = vertices[face[2]];
    if (cv::norm(a - b) < 1e-8 || cv::norm(b - c) < 1e-8 || cv::norm(a - c) < 1e-8) return false;
    const cv::Point3_<double> n(plane[0], plane[1], plane[2]);
    const double d = plane[3];
    if (std::isnan(n.dot(n) + d * d)) return false;
    const cv::Point3_<double> o = origin, dir = direction;
    const double k = n.dot(dir);
    if (std::abs(k) < 1e-8) return false;
    const double t = (-d - n.dot(o)) / k;
    if (t < 0) return false;
    const cv::Point3_<double> p = o + t * dir;
    const cv::Point3_<double> corners[3] = {a, b, c};
    for (int side = 0; side < 3; ++side) {
        const cv::Point3_<double>& s = corners[side];
        const cv::Point3_<double>& e = corners[(side + 1) % 3];
        if ((e - s).cross(p - s).dot(n) < -1e-8) return false;
    }
    if (hitPoint) *hitPoint = cv::Point3_<float>(p);
    return true;
}

void findModelSize(const std::vector<cv::Point3_<float>>& points, cv::Point3_<float>& modelSize) {
    if (points.empty()) {
        modelSize = cv::Point3_<float>(0, 0, 0);
        return;
    }
    cv::Point3_<float> low = points[0], high = points[0];
    for (const cv::Point3_<float>& p : points) {
        low.x = std::min(low.x, p.x), low.y = std::min(low.y, p.y), low.z = std::min(low.z, p.z);
        high.x = std::max(high.x, p.x), high.y = std::max(high.y, p.y), high.z = std::max(high.z, p.z);
    }
    modelSize = high - low;
}
