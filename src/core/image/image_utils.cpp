/*
 * Stateless helpers that flatten or filter contours, convert to gray and do rectangle arithmetic,
 * in which fractional results are cut to int.
 */
#include "core/image/image_utils.h"

#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

void mask2contour(const cv::Mat& mask, std::vector<cv::Point_<float>>& points) {
    std::vector<std::vector<cv::Point>> contours;
    // List mode returns hole borders too, and the flat output keeps no mark of where one contour
    // ends.
    cv::findContours(mask.clone(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    points.clear();
    for (const std::vector<cv::Point>& contour : contours) {
        for (const cv::Point& p : contour) points.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    }
}

void findOuterContours(cv::Mat& image, std::vector<std::vector<cv::Point_<int>>>& contours, int method,
                       cv::Point_<int> offset) {
    std::vector<std::vector<cv::Point>> all;
    std::vector<cv::Vec4i> hierarchy;
    // This mode puts outer borders on the top level and holes on the second.
    cv::findContours(image, all, hierarchy, cv::RETR_CCOMP, method, offset);
    contours.clear();
    // With no contours the hierarchy is empty too, and the loop's first lookup would read past its
    // end.
    if (all.empty()) return;
    // Entry 0 of a hierarchy item is the next contour on the same level, -1 after the last. If
    // contour 1 is a hole in 0 and 2 is another region, the walk goes 0, 2, -1 and skips the hole.
    for (int i = 0; i >= 0; i = hierarchy[static_cast<size_t>(i)][0]) contours.push_back(all[static_cast<size_t>(i)]);
}

cv::Point_<int> cvRound(cv::Point_<float> p) {
    return cv::Point_<int>(static_cast<int>(std::lrint(p.x)), static_cast<int>(std::lrint(p.y)));
}

void cvtColor2Grayscale(const cv::Mat& src, cv::Mat& dst, bool copy) {
    switch (src.channels()) {
        case 3:
            cv::cvtColor(src, dst, cv::COLOR_BGR2GRAY);
            break;
        case 4:
            cv::cvtColor(src, dst, cv::COLOR_BGRA2GRAY);
            break;
        case 1:
            dst = copy ? src.clone() : src;
            break;
        default:
            LOG(FATAL) << "Unknown image format, number of channels: " << src.channels();
    }
}

cv::Rect_<int> rect2square(cv::Rect_<int> r) {
    const int side = std::max(r.width, r.height);
    // For x = 10, width 4 and height 7 the side is 7 and x becomes 10 - 1.5 = 8.5, cut to 8.
    const int x = static_cast<int>(r.x - (side - r.width) * 0.5);
    const int y = static_cast<int>(r.y - (side - r.height) * 0.5);
    return cv::Rect_<int>(x, y, side, side);
}

cv::Rect_<int> scaleRect(cv::Rect_<int> r, float k) {
    // The share of each side by which the corner moves: k = 2 gives 0.5, so x = 10 with width 20
    // becomes x = 0 with width 40.
    const double d = (static_cast<double>(k) - 1) * 0.5;
    const int x = static_cast<int>(r.x - r.width * d);
    const int y = static_cast<int>(r.y - r.height * d);
    return cv::Rect_<int>(x, y, static_cast<int>(r.width * k), static_cast<int>(r.height * k));
}

bool areRectsIntersected(const cv::Rect_<int>& a, const cv::Rect_<int>& b) {
    // The comparisons are strict: with a spanning x 0 to 10 and b starting at 10, 10 < 10 fails.
    return b.x < a.x + a.width && a.x < b.x + b.width && b.y < a.y + a.height && a.y < b.y + b.height;
}
