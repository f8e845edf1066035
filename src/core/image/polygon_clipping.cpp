// I. E. Sutherland, G. W. Hodgman. Reentrant Polygon Clipping. Communications of the ACM
// 17(1), 1974.
#include "core/image/polygon_clipping.h"

#include <algorithm>

namespace korvilan {

namespace {

// One side of the rectangle: x (axis 0) or y (axis 1) at least (keepAbove) or at most `bound`.
struct Side {
    int axis;
    double bound;
    bool keepAbove;

    double coordinate(const cv::Point2d& p) const { return axis == 0 ? p.x : p.y; }
    bool inside(const cv::Point2d& p) const {
        return keepAbove ? coordinate(p) >= bound : coordinate(p) <= bound;
    }
    // Where the edge from a to b, which crosses the side, meets it.
    cv::Point2d crossing(const cv::Point2d& a, const cv::Point2d& b) const {
        const double t = (bound - coordinate(a)) / (coordinate(b) - coordinate(a));
        return axis == 0 ? cv::Point2d(bound, a.y + t * (b.y - a.y)) : cv::Point2d(a.x + t * (b.x - a.x), bound);
    }
};

}  // namespace

std::vector<cv::Point2d> clipPolygonToRect(const std::vector<cv::Point2d>& polygon, const cv::Rect2d& bounds) {
    const Side sides[4] = {{0, bounds.x, true},
                           {0, bounds.x + bounds.width, false},
                           {1, bounds.y, true},
                           {1, bounds.y + bounds.height, false}};
    std::vector<cv::Point2d> out = polygon, in;
    for (const Side& side : sides) {
        in.swap(out);
        out.clear();
        for (size_t i = 0; i < in.size(); ++i) {
            const cv::Point2d& current = in[i];
            const cv::Point2d& previous = in[(i + in.size() - 1) % in.size()];
            if (side.inside(current)) {
                if (!side.inside(previous)) out.push_back(side.crossing(previous, current));
                out.push_back(current);
            } else if (side.inside(previous)) {
                out.push_back(side.crossing(previous, current));
            }
        }
    }
    return out;
}

std::vector<cv::Point> polygonForFill(const std::vector<cv::Point2d>& polygon, const cv::Size& imageSize) {
    const double margin = std::max(imageSize.width, imageSize.height);
    const cv::Rect2d frame(-margin, -margin, imageSize.width + 2 * margin, imageSize.height + 2 * margin);
    std::vector<cv::Point> points;
    for (const cv::Point2d& p : clipPolygonToRect(polygon, frame)) points.emplace_back(cvRound(p.x), cvRound(p.y));
    return points;
}

}  // namespace korvilan
