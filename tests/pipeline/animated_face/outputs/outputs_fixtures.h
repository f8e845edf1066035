// Small template resources for the texture output stages.
#pragma once

#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

namespace outputs_fixtures {

// Stores `image` as PNG bytes under `name`; readers decode by content, so "AO.jpg" stays lossless.
inline void putImage(const testing_support::TempResourceFolder& store, const std::string& name, const cv::Mat& image) {
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".png", image, bytes));
    store.put(name, std::string(bytes.begin(), bytes.end()));
}

// A 2 x 2 opaque red logo under a mask whose only set pixel is `at` (a 10 x 10 mask).
inline void putWatermark(const testing_support::TempResourceFolder& store, const std::string& folder, cv::Point at) {
    putImage(store, folder + "/logo.png", cv::Mat(2, 2, CV_8UC4, cv::Scalar(0, 0, 255, 255)));
    cv::Mat mask = cv::Mat::zeros(10, 10, CV_8UC1);
    mask.at<uchar>(at) = 255;
    putImage(store, folder + "/mask.png", mask);
}

inline int redPixels(const cv::Mat& image) {
    cv::Mat red;
    cv::inRange(image, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), red);
    return cv::countNonZero(red);
}

// 68 landmarks whose brows are rectangles inside a 40 x 80 photo (the rest far outside).
inline std::vector<cv::Point_<float>> browLandmarks() {
    std::vector<cv::Point_<float>> points(68, cv::Point_<float>(200.f, 200.f));
    for (int b = 0; b < 2; ++b) {
        const float x0 = 10.f + 30.f * b, x1 = 29.f + 30.f * b;
        const cv::Point_<float> brow[5] = {{x0, 14.f}, {x0, 10.f}, {(x0 + x1) / 2, 10.f}, {x1, 10.f}, {x1, 14.f}};
        std::copy(brow, brow + 5, points.begin() + 17 + 5 * b);
    }
    return points;
}

}  // namespace outputs_fixtures
