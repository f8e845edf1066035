// A texture cropped to the area its texture coordinates use.
#include "texturing/masks/face_region_masks.h"

#include "foundation/check.h"

#include <algorithm>
#include <cmath>

// Takes the bounding box of all texture points, widened by margin, as the new texture and moves
// the points into its frame. With margin 2, x from 10.4 to 20.3 keeps columns 8 to 22, and the
// point at 10.4 moves to 2.4.
void cutUnusedTexture(korvilan::Mesh& mesh, int margin) {
    std::vector<std::vector<cv::Point_<double>>>& uvs = mesh.parametrization.uvMapping;
    bool found = false;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (const std::vector<cv::Point_<double>>& face : uvs) {
        for (const cv::Point_<double>& p : face) {
            CHECK(std::isfinite(p.x) && std::isfinite(p.y)) << "texture point " << p << " is not finite";
            // The first point seeds the box; starting from 0 would stretch it to the origin.
            if (!found) {
                minX = maxX = p.x;
                minY = maxY = p.y;
                found = true;
            }
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
    }
    CHECK(found) << "no texture coordinates to crop the texture to";
    const cv::Mat& texture = mesh.parametrization.texture;
    // Far corners are bounded before the int conversion; a box past the texture then fails
    // OpenCV's region check.
    const auto toInt = [](double v) { return int(std::min(std::max(v, -1e9), 1e9)); };
    const int x0 = toInt(std::max(0.0, std::floor(minX - margin)));
    const int x1 = toInt(std::min(std::ceil(maxX + margin), double(texture.cols)));
    const int y0 = toInt(std::max(0.0, std::floor(minY - margin)));
    const int y1 = toInt(std::min(std::ceil(maxY + margin), double(texture.rows)));
    // Points wholly right of a texture 100 wide may give x0 = 120 and x1 = 100. Ordering the
    // corners keeps the width positive, so the box reaches the region check and is rejected there.
    const cv::Rect used(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
    cv::Mat cropped = texture(used).clone();
    mesh.parametrization.texture = cropped;
    // Reached only after the crop succeeded, when the box's corner is exactly (x0, y0).
    for (std::vector<cv::Point_<double>>& face : uvs) {
        for (cv::Point_<double>& p : face) p -= cv::Point_<double>(x0, y0);
    }
}
