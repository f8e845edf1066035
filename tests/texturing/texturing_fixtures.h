// Meshes with texture layouts built in code for the texturing tests.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

namespace texturing_fixtures {

// A rows x cols vertex grid; vertex (r, c) at position(r, c) with texture position uv(r, c);
// two triangles per cell, every corner taking its vertex's texture position.
inline korvilan::Mesh grid(int rows, int cols, const std::function<cv::Point3f(int, int)>& position,
                           const std::function<cv::Point2d(int, int)>& uv) {
    korvilan::Mesh mesh;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) mesh.vertices.push_back(position(r, c));
    }
    const auto add = [&](int r0, int c0, int r1, int c1, int r2, int c2) {
        mesh.faces.push_back({size_t(r0 * cols + c0), size_t(r1 * cols + c1), size_t(r2 * cols + c2)});
        mesh.parametrization.uvMapping.push_back({uv(r0, c0), uv(r1, c1), uv(r2, c2)});
    };
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < cols; ++c) {
            add(r, c, r, c + 1, r + 1, c);
            add(r, c + 1, r + 1, c + 1, r + 1, c);
        }
    }
    return mesh;
}

// A texture whose texel (x, y) holds colour(x + 0.5, y + 0.5) (texel centres), BGR.
inline cv::Mat paint(cv::Size size, const std::function<cv::Vec3d(double, double)>& colour) {
    cv::Mat texture(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const cv::Vec3d c = colour(x + 0.5, y + 0.5);
            texture.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                                    cv::saturate_cast<uchar>(c[2]));
        }
    }
    return texture;
}

// Same size, type and every value: what a refused call must leave.
inline bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    return a.empty() || cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0;
}

}  // namespace texturing_fixtures
