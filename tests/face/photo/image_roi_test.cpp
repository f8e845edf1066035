#include "face/photo/image_roi.h"

#include "face/landmarks/canonical_landmarks.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/memory_limit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(LandmarkAlignedRoi, WarpsImageAndMaskWithGreyAndWhiteBeyond) {
    cv::Mat image(50, 60, CV_8UC3), mask(50, 60, CV_8UC1, cv::Scalar(0));
    cv::randu(image, 0, 256);
    const cv::Mat canonical = korvilan::getCanonicLandmarks_head(cv::Size(128, 128)) * 0.4;
    cv::Mat maskRoi, transform;
    const cv::Mat roi = korvilan::image2roi(image, canonical, canonical, &mask, &maskRoi, &transform, cv::Size(80, 70));
    ASSERT_EQ(roi.size(), cv::Size(80, 70));
    ASSERT_EQ(roi.type(), CV_8UC3);
    EXPECT_LT(cv::norm(transform, cv::Mat::eye(2, 3, CV_64F), cv::NORM_INF), 1e-9);
    EXPECT_LE(cv::norm(roi(cv::Rect(0, 0, 60, 50)), image, cv::NORM_INF), 1.0);
    EXPECT_EQ(cv::countNonZero(roi.colRange(60, 80).reshape(1) != 127), 0);
    EXPECT_EQ(cv::countNonZero(roi.rowRange(50, 70).reshape(1) != 127), 0);
    ASSERT_EQ(maskRoi.size(), cv::Size(80, 70));
    EXPECT_EQ(cv::countNonZero(maskRoi(cv::Rect(0, 0, 60, 50))), 0);
    EXPECT_EQ(cv::countNonZero(maskRoi.colRange(60, 80) != 255), 0);

    // A face at twice the canonical size, moved: the similarity undoes both.
    const cv::Mat moved = canonical * 2 + 5;
    const cv::Mat half = korvilan::image2roi(image, moved, canonical, nullptr, nullptr, &transform, cv::Size(30, 30));
    const cv::Mat_<double> expected = (cv::Mat_<double>(2, 3) << 0.5, 0, -2.5, 0, 0.5, -2.5);
    EXPECT_LT(cv::norm(transform, expected, cv::NORM_INF), 1e-4);
    EXPECT_EQ(half.size(), cv::Size(30, 30));
}

// 68 points whose covariance is 100 * identity about (cx, cy): a spread of exactly 10.
cv::Mat spreadTenAt(float cx, float cy) {
    const float a = 10 * std::sqrt(2.0f);
    const cv::Point2f offsets[4] = {{a, 0}, {-a, 0}, {0, a}, {0, -a}};
    cv::Mat points(68, 1, CV_32FC2);
    for (int i = 0; i < 68; ++i) points.at<cv::Point2f>(i) = cv::Point2f(cx, cy) + offsets[i % 4];
    return points;
}

TEST(StatisticalRoi, SquareFromTheLandmarksSpreadAndMean) {
    cv::Mat image(80, 100, CV_8UC1);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) image.at<uchar>(y, x) = static_cast<uchar>(2 * x + y);
    struct Case {
        float cx, cy, verticalOffset;
        const char* log;
        cv::Point corner;  // of the square in the image
    };
    const Case cases[] = {
        {50, 40, 0, "roi: [40 x 40 from (30, 20)]", {30, 20}},
        {50, 30, 5, "roi: [40 x 40 from (30, 20)]", {30, 20}},  // moved down by 100 * 5 / 50
    };
    for (const Case& c : cases) {
        testing_support::LogCapture log;
        const cv::Mat roi = korvilan::image2roi(image, spreadTenAt(c.cx, c.cy), 4.0f, c.verticalOffset, 50.0f, cv::Size(40, 40));
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        EXPECT_EQ(cv::norm(roi, image(cv::Rect(c.corner, cv::Size(40, 40))), cv::NORM_INF), 0.0);
    }

    // Beyond the photo the content is mirrored about the edge pixel.
    const cv::Mat edge = korvilan::image2roi(image, spreadTenAt(10, 40), 4.0f, 0.0f, 50.0f, cv::Size(40, 40));
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(edge.at<uchar>(0, 10 - k), image.at<uchar>(20, k)) << k;
    // Landmarks that give no square that fits an int are refused.
    EXPECT_CHECK_FAILURE(korvilan::image2roi(image, spreadTenAt(1e9f, 40), 4.0f, 0.0f, 50.0f, cv::Size(40, 40)),
                         "image2roi: no square for the landmarks' mean");
    // So is a square that would need more than one photo side of mirrored border, before the
    // border is made: 20000 pixels of it would take gigabytes.
    EXPECT_EQ(korvilan::image2roi(image, spreadTenAt(-79, 40), 4.0f, 0.0f, 50.0f, cv::Size(40, 40)).size(),
              cv::Size(40, 40));
    EXPECT_CHECK_FAILURE(korvilan::image2roi(image, spreadTenAt(-85, 40), 4.0f, 0.0f, 50.0f, cv::Size(40, 40)),
                         "image2roi: the square [40 x 40 from (-105, 20)] lies too far outside the 100 x 80 image");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(testing_support::outcomeUnderLimit(
                    size_t(256) << 20,
                    [&] { korvilan::image2roi(image, spreadTenAt(20000, 40), 4.0f, 0.0f, 50.0f, cv::Size(40, 40)); },
                    "lies too far outside the 100 x 80 image")),
                testing::ExitedWithCode(0), "");
    // An empty photo has nothing to mirror: refused, where its border would be sought forever.
    EXPECT_CHECK_FAILURE(korvilan::image2roi(cv::Mat(), spreadTenAt(50, 40), 4.0f, 0.0f, 50.0f, cv::Size(40, 40)),
                         "Check failed: !image.empty()");
    // The size of the result is the one asked for.
    EXPECT_EQ(korvilan::image2roi(image, spreadTenAt(50, 40), 4.0f, 0.0f, 50.0f, cv::Size(64, 32)).size(),
              cv::Size(64, 32));
}

}  // namespace
