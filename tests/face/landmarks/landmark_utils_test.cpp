/*
 * Checks the operations on 68 landmarks (mapping, mirroring, drawing and cropping a face) and the
 * image normalisation, without loading a network. Most tests take the canonical head set as their
 * face and scale it by plain multiplication, so the expected result is known exactly: an identity,
 * a factor of 2, or the same points after two mirrorings. Landmarks are mostly a 68 x 2 float
 * matrix with a point in each row; some functions also take two-channel points, and the last test
 * covers lists that are too short. The tests share no state and can run in any order.
 */
#include "face/landmarks/landmark_utils.h"

#include "face/landmarks/canonical_landmarks.h"
#include "face/landmarks/danv2_inference.h"
#include "face/photo/image_roi.h"
#include "support/matchers.h"
#include "support/memory_limit.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using korvilan::getCanonicLandmarks_head;

cv::Mat headSet() { return getCanonicLandmarks_head(cv::Size(512, 512)); }

TEST(LandmarkUtils, NormalizeImageMapsBytesOntoMinusOneToOne) {
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(0, 127, 255));
    const cv::Mat n = korvilan::DANV2Inference::normalizeImage(pixel);
    ASSERT_EQ(n.type(), CV_32FC3);
    const cv::Vec3f v = n.at<cv::Vec3f>(0, 0);
    EXPECT_FLOAT_EQ(v[0], -1.0f);
    // 127 / 127.5 - 1 is about -0.0039: the middle of the range lies between 127 and 128, so no
    // byte maps to exactly 0.
    EXPECT_NEAR(v[1], -0.0039216f, 1e-6);
    EXPECT_FLOAT_EQ(v[2], 1.0f);
}

TEST(LandmarkUtils, TransformLandmarksAppliesTheAffineMap) {
    const cv::Mat points = headSet();
    EXPECT_EQ(cv::norm(korvilan::transformLandmarks(points, cv::Mat::eye(2, 3, CV_64F)), points, cv::NORM_INF), 0.0);

    // The four linear coefficients all differ, so a transposed matrix or swapped axes would show.
    // The point (100, 40), for example, goes to (-20, 336).
    const cv::Mat_<double> m = (cv::Mat_<double>(2, 3) << 0.5, -2, 10, 3, 1, -4);
    // The map may hold doubles or floats; the result is float in both cases.
    for (int depth : {CV_64F, CV_32F}) {
        cv::Mat map;
        m.convertTo(map, depth);
        const cv::Mat moved = korvilan::transformLandmarks(points, map);
        ASSERT_EQ(moved.size(), cv::Size(2, 68));
        ASSERT_EQ(moved.type(), CV_32FC1);
        for (int i : {0, 33, 67}) {
            const double x = points.at<float>(i, 0), y = points.at<float>(i, 1);
            EXPECT_NEAR(moved.at<float>(i, 0), 0.5 * x - 2 * y + 10, 1e-3) << i;
            EXPECT_NEAR(moved.at<float>(i, 1), 3 * x + y - 4, 1e-3) << i;
        }
    }
}

TEST(LandmarkUtils, LandmarksROIOfTheCanonicalPositionsIsTheImageCorner) {
    cv::Mat image(40, 50, CV_8UC3);
    cv::randu(image, 0, 256);
    const cv::Mat canonical = headSet() * (30.0 / 512);
    cv::Mat roi, transform;
    // Source and target positions are equal, so the transform is the identity and the crop shows
    // the photo unscaled in its top left corner.
    korvilan::getLandmarksROI(image, canonical, canonical, 64, roi, transform, cv::INTER_CUBIC);
    ASSERT_EQ(transform.type(), CV_64FC1);
    EXPECT_LT(cv::norm(transform, cv::Mat::eye(2, 3, CV_64F), cv::NORM_INF), 1e-9);
    ASSERT_EQ(roi.size(), cv::Size(64, 64));
    ASSERT_EQ(roi.type(), CV_8UC3);
    // One grey level of difference is allowed for rounding in the interpolation.
    EXPECT_LE(cv::norm(roi(cv::Rect(0, 0, 50, 40)), image, cv::NORM_INF), 1.0);
    // The 50 x 40 photo doesn't fill the 64 x 64 crop, and the rest must be grey 127. countNonZero
    // takes a single channel only, hence the reshape.
    EXPECT_EQ(cv::countNonZero(roi.colRange(50, 64).reshape(1) != 127), 0);
    EXPECT_EQ(cv::countNonZero(roi.rowRange(40, 64).reshape(1) != 127), 0);

    // Landmarks at half the canonical size: the crop is the image scaled by 2.
    korvilan::getLandmarksROI(image, canonical * 0.5, canonical, 64, roi, transform, cv::INTER_CUBIC);
    const cv::Mat_<double> scale2 = (cv::Mat_<double>(2, 3) << 2, 0, 0, 0, 2, 0);
    EXPECT_LT(cv::norm(transform, scale2, cv::NORM_INF), 1e-9);
}

// Landmarks that make the crop cover less than a pixel of the photo, or many photos' worth
// of it, are refused before the warp: a 64 x 64 photo would take gigabytes either way (a
// crop of under a pixel was even warped at the photo's whole size and then enlarged).
TEST(LandmarkUtils, LandmarksROIRefusesFootprintsNoFaceHas) {
    const cv::Mat image(64, 64, CV_8UC3, cv::Scalar::all(90));
    const cv::Mat canonical = getCanonicLandmarks_head(cv::Size(256, 256));
    double left = 0, right = 0;
    // The spread of the x coordinates is the face's width, from which the loop derives scales for
    // faces exactly 64 and 2 pixels wide.
    cv::minMaxLoc(canonical.col(0), &left, &right);
    cv::Mat roi, transform;
    // A face as wide as the photo, and one two pixels wide, still give their crop.
    for (double scale : {64 / (right - left), 2 / (right - left)}) {
        korvilan::getLandmarksROI(image, canonical * scale, canonical, 256, roi, transform, cv::INTER_CUBIC);
        EXPECT_EQ(roi.size(), cv::Size(256, 256)) << scale;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The crop covers 256 * scale photo pixels: about a quarter of a pixel for 1e-3, and 25600
    // pixels, or 400 photo sides, for 100.
    for (double scale : {1e-3, 100.0}) {
        EXPECT_EXIT(std::_Exit(testing_support::outcomeUnderLimit(
                        size_t(512) << 20,
                        [&] {
                            korvilan::getLandmarksROI(image, canonical * scale, canonical, 256, roi, transform,
                                                      cv::INTER_CUBIC);
                        },
                        "getLandmarksROI: the crop would cover")),
                    testing::ExitedWithCode(0), "")
            << scale;
    }
}

TEST(LandmarkUtils, MirrorLandmarksSwapsCounterparts) {
    cv::Mat points(68, 2, CV_32F);
    cv::randu(points, 0, 100);
    cv::Mat once, twice;
    korvilan::mirrorLandmarks(points, 120, once);
    // Mirroring twice returns the input only if the exchange of indices is its own inverse.
    korvilan::mirrorLandmarks(once, 120, twice);
    EXPECT_LT(cv::norm(twice, points, cv::NORM_INF), 1e-4);
    ASSERT_EQ(once.type(), CV_32FC1);
    // These points are their own counterparts: they keep their index and y, and x becomes width -
    // x, not width - 1 - x.
    for (int centreLine : {8, 27, 28, 29, 30, 33, 51, 57, 62, 66}) {
        EXPECT_FLOAT_EQ(once.at<float>(centreLine, 0), 120 - points.at<float>(centreLine, 0)) << centreLine;
        EXPECT_FLOAT_EQ(once.at<float>(centreLine, 1), points.at<float>(centreLine, 1)) << centreLine;
    }
    // Points 36 and 45 trade places. With the coordinates flipped but the indices kept, a point on
    // one side of the face would carry the number of its counterpart.
    EXPECT_FLOAT_EQ(once.at<float>(45, 0), 120 - points.at<float>(36, 0));
    EXPECT_FLOAT_EQ(once.at<float>(36, 1), points.at<float>(45, 1));

    // The canonical head set is symmetric about x = 256.1: mirrored, it lands on itself.
    const cv::Mat head = headSet();
    cv::Mat mirroredHead;
    korvilan::mirrorLandmarks(head, 512, mirroredHead);
    // Mirroring is about x = 256, which is 0.1 from the set's own axis and accounts for a shift of
    // 0.2; the rest of the limit allows for small asymmetries.
    EXPECT_LT(cv::norm(mirroredHead, head, cv::NORM_INF), 2.0);
}

TEST(LandmarkUtils, DrawLandmarksDrawsCirclesAndOptionallyIndices) {
    const cv::Mat points = headSet() * 0.5;
    cv::Mat circles(256, 256, CV_8UC1, cv::Scalar(0)), labelled = circles.clone();
    korvilan::drawLandmarks(circles, points, cv::Scalar(255), false, 0.3);
    // Passes the points as one row of two channels, a layout that must work as well as 68 x 2.
    korvilan::drawLandmarks(labelled, points.reshape(2, 1), cv::Scalar(255), true, 0.3);

    // Every drawn pixel of the circles lies within 1.5 pixels of a landmark.
    cv::Mat nearLandmarks(circles.size(), CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < 68; ++i) {
        const cv::Point2f p(points.at<float>(i, 0), points.at<float>(i, 1));
        // The pixel directly below the rounded centre belongs to the drawn circle.
        EXPECT_EQ(circles.at<uchar>(cvRound(p.y) + 1, cvRound(p.x)), 255) << i;
        cv::circle(nearLandmarks, cv::Point(cvRound(p.x), cvRound(p.y)), 2, cv::Scalar(255), cv::FILLED);
    }
    EXPECT_EQ(cv::countNonZero(circles & ~nearLandmarks), 0);
    // Only the index labels can reach beyond the discs around the landmarks, so pixels there show
    // that the text was drawn.
    EXPECT_GT(cv::countNonZero(labelled & ~nearLandmarks), 0);
}

// Every operation that reads 68 landmarks refuses a shorter list instead of reading past it.
TEST(LandmarkUtils, ShortLandmarkListsAreRejected) {
    // clone() matters: a row range alone shares memory with the full set, so the 68th point would
    // still be there to read.
    const cv::Mat short67 = headSet().rowRange(0, 67).clone();
    // Has 68 floats but only 34 points, so a check that counts values against 68 would wrongly
    // accept it; 136 are needed.
    const cv::Mat short34 = headSet().rowRange(0, 34).clone().reshape(2);  // 68 floats in all
    cv::Mat image(64, 64, CV_8UC3, cv::Scalar::all(0)), out;
    EXPECT_CHECK_FAILURE(korvilan::transformLandmarks(short67, cv::Mat::eye(2, 3, CV_64F)),
                         "Check failed: landmarks.size() == landmarksSize");
    // All 68 points are present here, but as two channels in one column: transformLandmarks
    // accepts only the 68 x 2 layout with a single channel.
    EXPECT_CHECK_FAILURE(korvilan::transformLandmarks(headSet().reshape(2), cv::Mat::eye(2, 3, CV_64F)),
                         "landmarks.size() == landmarksSize");
    EXPECT_CHECK_FAILURE(korvilan::mirrorLandmarks(short67, 64, out), "landmarks.size() == landmarksSize");
    EXPECT_CHECK_FAILURE(korvilan::drawLandmarks(image, short67, cv::Scalar::all(255), true, 1.0),
                         "drawLandmarks needs 68 float points, got 134 values");
    EXPECT_CHECK_FAILURE(korvilan::DANV2Inference::calcHeatmap(short67, cv::Size(8, 8)),
                         "calcHeatmap needs 68 float points, got 134 values");
    EXPECT_CHECK_FAILURE(korvilan::image2roi(image, short34, 2.0f, 0.0f, 1.0f, cv::Size(16, 16)),
                         "image2roi needs 68 float points, got 68 values");
}

}  // namespace
