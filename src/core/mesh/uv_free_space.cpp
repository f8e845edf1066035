// Face-polygon masks in texture space and the search for a texture rectangle no face uses,
// through the mask's integral image.
#include "core/mesh/mesh_texture_space.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>

namespace korvilan {

void fillFaceMask(const std::vector<cv::Point_<double>>& polygon, cv::Mat& mask, const cv::Scalar_<double>& colour) {
    if (polygon.empty()) return;
    std::vector<cv::Point> corners;
    corners.reserve(polygon.size());
    for (const cv::Point_<double>& p : polygon) {
        // cvRound rounds halves to even; NaN never lands inside.
        if (!(std::fabs(p.x) < 1e9 && std::fabs(p.y) < 1e9)) return;
        const cv::Point c(cvRound(p.x), cvRound(p.y));
        if (c.x < 0 || c.y < 0 || c.x >= mask.cols || c.y >= mask.rows) return;
        corners.push_back(c);
    }
    cv::fillConvexPoly(mask, corners, colour, cv::LINE_8, 0);
}

void computeUvMask(const std::vector<std::vector<cv::Point_<double>>>& uvMapping, const cv::Size_<int>& size,
                   cv::Mat& mask) {
    mask = cv::Mat::zeros(size, CV_8UC1);
    for (const std::vector<cv::Point_<double>>& polygon : uvMapping) fillFaceMask(polygon, mask, cv::Scalar(255));
}

bool findFreeUvSpace(const Mesh& mesh, const cv::Size_<int>& size, cv::Point_<int>& topLeft) {
    CHECK(size.width >= 0 && size.height >= 0);
    const cv::Mat& texture = mesh.parametrization.texture;
    if (texture.empty()) {
        LOG(ERROR) << "empty texture!";
        return false;
    }
    cv::Mat mask, integral;
    computeUvMask(mesh.parametrization.uvMapping, texture.size(), mask);
    cv::integral(mask, integral, CV_32S);
    const int R = texture.rows, C = texture.cols, w = size.width, h = size.height;
    if (h >= R || w >= C) return false;
    for (int y = 0; y < R - h; ++y) {
        const int* top = integral.ptr<int>(y);
        const int* bottom = integral.ptr<int>(y + h);
        for (int x = 0; x < C - w; ++x) {
            if (bottom[x + w] - top[x + w] - bottom[x] + top[x] == 0) {
                topLeft = cv::Point_<int>(x, y);
                return true;
            }
        }
    }
    return false;
}

void findUvSpaceForColor(Mesh& mesh, cv::Point_<double>& centre, const cv::Size_<int>& size,
                         const cv::Vec<unsigned char, 3>& colour) {
    cv::Mat& texture = mesh.parametrization.texture;
    const int w = size.width, h = size.height;
    cv::Point_<int> topLeft;
    if (findFreeUvSpace(mesh, size, topLeft)) {
        CHECK_EQ(texture.type(), CV_8UC3);
        texture(cv::Rect(topLeft.x, topLeft.y, w, h)).setTo(cv::Scalar(colour[0], colour[1], colour[2]));
        centre = cv::Point_<double>(topLeft.x + w / 2, topLeft.y + h / 2);
        return;
    }
    LOG(WARNING) << "No free space!";
    const int R = texture.rows, C = texture.cols;
    if (w >= C) return;
    CHECK_EQ(texture.type(), CV_8UC3);
    float best = FLT_MAX;
    for (int x = 0; x < C - w; ++x) {
        for (int y = 0; y < R - h; ++y) {
            float cost = 0.0f;
            for (int yy = y; yy < y + h; ++yy) {
                const cv::Vec3b* row = texture.ptr<cv::Vec3b>(yy);
                for (int xx = x; xx < x + w; ++xx) {
                    const float d0 = float(row[xx][0]) - float(colour[0]);
                    const float d1 = float(row[xx][1]) - float(colour[1]);
                    const float d2 = float(row[xx][2]) - float(colour[2]);
                    cost += std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
                }
            }
            if (cost < best) {
                best = cost;
                centre = cv::Point_<double>(x + w / 2, y + h / 2);
            }
        }
    }
}

}  // namespace korvilan
