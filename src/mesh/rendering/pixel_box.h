// Internal to the renderers: the pixel box a projected triangle may cover.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace mesh_detail {

// floor(v) and ceil(v) clamped to [0, hi]; NaN gives 0.
inline int clampedFloor(float v, int hi) {
    if (!(v > 0.0f)) return 0;
    if (!(v < static_cast<float>(hi))) return hi;
    return static_cast<int>(std::floor(v));
}

inline int clampedCeil(float v, int hi) {
    if (!(v > 0.0f)) return 0;
    if (!(v < static_cast<float>(hi))) return hi;
    return static_cast<int>(std::ceil(v));
}

// Columns [x0, x1) and rows [y0, y1) of a `size` image between the floor of the corners'
// smallest and the ceiling of their largest coordinates.
struct PixelBox {
    int x0, x1, y0, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

inline PixelBox triangleBox(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c, const cv::Size& size) {
    const int bx0 = clampedFloor(std::min(a.x, std::min(b.x, c.x)), size.width);
    const int bx1 = clampedCeil(std::max(a.x, std::max(b.x, c.x)), size.width);
    const int by0 = clampedFloor(std::min(a.y, std::min(b.y, c.y)), size.height);
    const int by1 = clampedCeil(std::max(a.y, std::max(b.y, c.y)), size.height);
    return {std::min(bx0, bx1), std::max(bx0, bx1), std::min(by0, by1), std::max(by0, by1)};
}

}  // namespace mesh_detail
