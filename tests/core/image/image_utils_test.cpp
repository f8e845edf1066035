/*
 * Checks small helpers for rectangles, rounding, grey conversion and contours against
 * hand-computed numbers or the matching OpenCV call. Besides the values, the tests fix when a
 * result may share memory with its input and that output vectors lose their old content.
 */
#include "core/image/image_utils.h"

#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

TEST(ImageUtils, Rectangles) {
    // The side becomes the longer one and the centre stays: 12.5 - 5 = 7.5 gives 7. The next rows,
    // -2.5 to -2 and -3.5 to -3, show that the corner is cut toward zero, not rounded down.
    EXPECT_EQ(rect2square(cv::Rect(10, 10, 5, 10)), cv::Rect(7, 10, 10, 10));
    EXPECT_EQ(rect2square(cv::Rect(0, 0, 5, 10)), cv::Rect(-2, 0, 10, 10));
    EXPECT_EQ(rect2square(cv::Rect(0, 0, 10, 3)), cv::Rect(0, -3, 10, 10));
    // The centre (60, 45) is kept: 60 - 100 = -40 and 45 - 50 = -5. At half size the top is 45 -
    // 12.5 = 32.5, cut to 32.
    EXPECT_EQ(scaleRect(cv::Rect(10, 20, 100, 50), 2.f), cv::Rect(-40, -5, 200, 100));
    EXPECT_EQ(scaleRect(cv::Rect(10, 20, 100, 50), 0.5f), cv::Rect(35, 32, 50, 25));

    struct Case {
        cv::Rect b;
        bool intersects;
    };
    const cv::Rect a(0, 0, 10, 10);
    // The right and bottom sides are exclusive, so rectangles that merely touch share no pixel and
    // do not intersect.
    const Case cases[] = {{{10, 0, 5, 5}, false}, {{0, 10, 5, 5}, false}, {{-5, 0, 5, 5}, false},
                          {{9, 9, 5, 5}, true},   {{2, 2, 1, 1}, true},   {{-5, -5, 20, 20}, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(areRectsIntersected(a, c.b), c.intersects) << c.b;
        // The swapped call checks that the order of the arguments does not matter.
        EXPECT_EQ(areRectsIntersected(c.b, a), c.intersects) << c.b;
    }
}

TEST(ImageUtils, RoundPointHalvesToEven) {
    EXPECT_EQ(cvRound(cv::Point2f(0.5f, 1.5f)), cv::Point(0, 2));
    EXPECT_EQ(cvRound(cv::Point2f(-2.5f, 2.6f)), cv::Point(-2, 3));
}

TEST(ImageUtils, GrayscaleByChannelCount) {
    cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(10, 20, 30)), bgra(2, 2, CV_8UC4, cv::Scalar(10, 20, 30, 99));
    cv::Mat expected, gray;
    cv::cvtColor(bgr, expected, cv::COLOR_BGR2GRAY);
    cvtColor2Grayscale(bgr, gray, false);
    EXPECT_EQ(cv::norm(gray, expected, cv::NORM_INF), 0);
    cvtColor2Grayscale(bgra, gray, false);
    // The fourth channel must not influence the grey value, so both images give the same result.
    EXPECT_EQ(cv::norm(gray, expected, cv::NORM_INF), 0);

    const cv::Mat single(2, 2, CV_8UC1, cv::Scalar(7));
    cvtColor2Grayscale(single, gray, false);
    // With false, a single-channel input is shared and not copied, so writing to the result would
    // alter the source; with true, the result gets its own pixels.
    EXPECT_EQ(gray.data, single.data);
    cvtColor2Grayscale(single, gray, true);
    EXPECT_NE(gray.data, single.data);
    EXPECT_EQ(cv::norm(gray, single, cv::NORM_INF), 0);

    EXPECT_CHECK_FAILURE(cvtColor2Grayscale(cv::Mat(2, 2, CV_8UC2), gray, true),
                         "Unknown image format, number of channels: 2");
}

TEST(ImageUtils, Contours) {
    // A filled 3x3 square with a hole, and a separate dot.
    cv::Mat mask = cv::Mat::zeros(8, 8, CV_8UC1);
    mask(cv::Rect(1, 1, 3, 3)).setTo(255);
    // The hole leaves a ring of 8 pixels, which has an inner boundary as well as an outer one.
    mask.at<uchar>(2, 2) = 0;
    mask.at<uchar>(6, 6) = 255;
    const cv::Mat before = mask.clone();

    std::vector<cv::Point2f> points;
    // A leftover point shows that the output is replaced, not appended to.
    points.emplace_back(99.f, 99.f);
    mask2contour(mask, points);
    EXPECT_EQ(cv::norm(mask, before, cv::NORM_INF), 0);
    std::vector<std::vector<cv::Point>> reference;
    // RETR_LIST also returns hole boundaries, so the points expected from mask2contour include
    // those around the hole.
    cv::findContours(mask.clone(), reference, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    size_t total = 0;
    for (const auto& c : reference) total += c.size();
    ASSERT_EQ(points.size(), total);
    EXPECT_EQ(points.front(), cv::Point2f(reference[0][0]));

    std::vector<std::vector<cv::Point>> outer(3);
    cv::Mat work = mask.clone();
    // The offset is added to each point. Mask coordinates start at 0, so no result may lie below
    // 10 in x or 20 in y.
    findOuterContours(work, outer, cv::CHAIN_APPROX_SIMPLE, cv::Point(10, 20));
    ASSERT_EQ(outer.size(), 2u);  // the hole is not an outer boundary
    for (const auto& c : outer) {
        for (const cv::Point& p : c) {
            EXPECT_GE(p.x, 10);
            EXPECT_GE(p.y, 20);
        }
    }

    cv::Mat empty = cv::Mat::zeros(4, 4, CV_8UC1);
    // The vector still holds the two contours found above, so it must be cleared even when nothing
    // is found.
    findOuterContours(empty, outer, cv::CHAIN_APPROX_NONE, cv::Point());
    EXPECT_TRUE(outer.empty());
}

}  // namespace
