// Polygons cut to a rectangle, against OpenCV's fill of the uncut polygon.
#include "core/image/polygon_clipping.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

using korvilan::clipPolygonToRect;
using korvilan::polygonForFill;

TEST(PolygonClipping, KeepsWhatIsInsideAndEndsEdgesOnTheSidesTheyCross) {
    const cv::Rect2d bounds(0, 0, 10, 10);
    const std::vector<cv::Point2d> inside = {{1, 1}, {9, 2}, {5, 8}};
    EXPECT_EQ(clipPolygonToRect(inside, bounds), inside);
    EXPECT_TRUE(clipPolygonToRect({{20, 20}, {30, 20}, {25, 30}}, bounds).empty());
    // A square half over the right side: its right half is cut off along x = 10.
    const std::vector<cv::Point2d> cut = clipPolygonToRect({{5, 2}, {15, 2}, {15, 8}, {5, 8}}, bounds);
    EXPECT_EQ(cut, (std::vector<cv::Point2d>{{5, 2}, {10, 2}, {10, 8}, {5, 8}}));
}

// A concave polygon reaching beyond the image on three sides fills the same pixels inside it
// once cut to the frame an image side beyond it.
TEST(PolygonClipping, CutPolygonsFillTheSamePixels) {
    const cv::Size size(40, 30);
    const std::vector<cv::Point> polygon = {{-75, -50}, {20, 10}, {110, -20}, {30, 25}, {35, 95}, {5, 20}};
    std::vector<cv::Point2d> corners(polygon.begin(), polygon.end());
    const std::vector<cv::Point> fill = polygonForFill(corners, size);
    for (const cv::Point& p : fill) EXPECT_TRUE(cv::Rect(-40, -40, 121, 111).contains(p)) << p;
    cv::Mat whole = cv::Mat::zeros(size, CV_8UC1), cut = whole.clone();
    cv::fillPoly(whole, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255));
    cv::fillPoly(cut, std::vector<std::vector<cv::Point>>{fill}, cv::Scalar(255));
    EXPECT_GT(cv::countNonZero(whole), 0);
    EXPECT_EQ(cv::countNonZero(whole != cut), 0);
}

}  // namespace
