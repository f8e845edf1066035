#include "face/hair/hair_colors.h"

#include "core/image/polygon_clipping.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvilan {

namespace {

// One polygon per brow, in the 68-point order.
const std::vector<std::vector<int>> browsLandmarkIndices = {{17, 18, 19, 20, 21}, {22, 23, 24, 25, 26}};

}  // namespace

cv::Scalar estimateBrowsColor(const cv::Mat& faceImg, const std::vector<cv::Point2f>& landmarks) {
    CHECK_EQ(landmarks.size(), 68) << "Expected to work with dlib landmarks.";
    CHECK_EQ(faceImg.type(), CV_8UC3);
    cv::Mat grayFaceImg;
    cv::cvtColor(faceImg, grayFaceImg, cv::COLOR_BGR2GRAY);
    CHECK_EQ(grayFaceImg.channels(), 1);
    CHECK_EQ(grayFaceImg.type(), 0);

    cv::Mat mask = cv::Mat::zeros(grayFaceImg.size(), CV_8UC1);
    for (const std::vector<int>& brow : browsLandmarkIndices) {
        std::vector<cv::Point2d> corners;
        for (int i : brow) {
            CHECK(std::isfinite(landmarks[i].x) && std::isfinite(landmarks[i].y))
                << "brow landmark " << i << " is not a point: " << landmarks[i];
            corners.emplace_back(landmarks[i].x, landmarks[i].y);
        }
        // Rounded ties to even; a vertex far outside the photo is cut to a frame around it,
        // where OpenCV would walk every row of its edges and lose their precision.
        const std::vector<cv::Point> polygon = polygonForFill(corners, mask.size());
        if (polygon.empty()) continue;
        const cv::Point* points = polygon.data();
        const int count = static_cast<int>(polygon.size());
        cv::fillPoly(mask, &points, &count, 1, cv::Scalar(255), cv::LINE_8, 0, cv::Point());
    }

    std::vector<uint8_t> values;
    for (int y = 0; y < mask.rows; ++y) {
        const uint8_t* m = mask.ptr<uint8_t>(y);
        const uint8_t* g = grayFaceImg.ptr<uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x)
            if (m[x] != 0) values.push_back(g[x]);
    }
    if (values.empty()) return cv::Scalar(0, 0, 0, 0);
    std::sort(values.begin(), values.end());
    const uint8_t threshold = values[values.size() / 3];
    mask.setTo(0, grayFaceImg > threshold);
    const cv::Scalar mean = cv::mean(faceImg, mask);
    return cv::Scalar(mean[0], mean[1], mean[2], 0);
}

}  // namespace korvilan
