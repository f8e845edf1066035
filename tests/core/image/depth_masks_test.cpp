/*
 * Checks the invalid-depth mask, the depth-edge mask and the per-column median on small matrices
 * whose answers can be counted by hand. Masks are 8-bit, with 255 for a marked pixel and 0
 * elsewhere. Edges are also compared on random data with a slow reference that spells out the
 * border rule and the treatment of NaN.
 */
#include "core/image/column_median.h"
#include "core/image/depth_masks.h"

#include "support/cv_assert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Size and type are tested first because comparing matrices of different shapes throws. NaN
// differs from itself, so two equal matrices holding NaN would count as different.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

TEST(DepthMasks, InvalidPixelsOutsideTheRegistrationMask) {
    const cv::Mat depth16 = (cv::Mat_<uint16_t>(2, 3) << 0, 5, 0, 7, 0, 9);
    const cv::Mat none = cv::Mat::zeros(2, 3, CV_8UC1);
    // For 16-bit depths, 0 means missing: the three zeros of depth16 are marked and the measured
    // pixels are not.
    const cv::Mat zeros = (cv::Mat_<uchar>(2, 3) << 255, 0, 255, 0, 255, 0);
    EXPECT_TRUE(same(getInvalidDepthMask(depth16, none), zeros));
    EXPECT_EQ(cv::countNonZero(getInvalidDepthMask(depth16, cv::Mat(2, 3, CV_8UC1, cv::Scalar(255)))), 0);
    cv::Mat registered = none.clone();
    // The value 1, not 255, shows that any nonzero entry counts as registered. It covers one of
    // the three zero depths, which leaves 2.
    registered.at<uchar>(0, 0) = 1;
    EXPECT_EQ(cv::countNonZero(getInvalidDepthMask(depth16, registered)), 2);

    // Float depths: NaN is missing, 0 is not.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const cv::Mat depth32 = (cv::Mat_<float>(2, 3) << nan, 0, 1, 2, nan, 0);
    EXPECT_TRUE(same(getInvalidDepthMask(depth32, none), (cv::Mat_<uchar>(2, 3) << 255, 0, 0, 0, 255, 0)));
    cv::Mat depth64;
    depth32.convertTo(depth64, CV_64F);
    EXPECT_EQ(cv::countNonZero(getInvalidDepthMask(depth64, none)), 2);
}

TEST(DepthMasks, RegistrationMaskIsChecked) {
    const cv::Mat depth = cv::Mat::zeros(2, 3, CV_16UC1);
    EXPECT_CV_ASSERT(getInvalidDepthMask(depth, cv::Mat()), "!registrationMask.empty()");
    // The transposed mask has the same number of pixels, so comparing totals would not be enough
    // to reject it.
    EXPECT_CV_ASSERT(getInvalidDepthMask(depth, cv::Mat::zeros(3, 2, CV_8UC1)),
                     "registrationMask.size() == depthMat.size()");
    EXPECT_CV_ASSERT(getInvalidDepthMask(depth, cv::Mat::zeros(2, 3, CV_16UC1)),
                     "registrationMask.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3))");
}

// Central differences with a reflect-101 border, written out.
cv::Mat referenceEdges(const cv::Mat& depth, float threshold) {
    cv::Mat edges(depth.size(), CV_8UC1);
    // Mirrors an index about the border pixel without repeating it: with 7 rows, -1 becomes 1 and
    // 7 becomes 14 - 2 - 7 = 5. It steps out by one at most and needs at least two rows and two
    // columns.
    const auto at = [&](int y, int x) {
        y = y < 0 ? -y : (y >= depth.rows ? 2 * depth.rows - 2 - y : y);
        x = x < 0 ? -x : (x >= depth.cols ? 2 * depth.cols - 2 - x : x);
        return depth.at<float>(y, x);
    };
    // On a border pixel both samples across that border are the same one, so that difference is 0.
    // A NaN sample makes its comparison false and so adds no edge in that direction.
    for (int y = 0; y < depth.rows; ++y)
        for (int x = 0; x < depth.cols; ++x)
            edges.at<uchar>(y, x) = std::fabs(at(y + 1, x) - at(y - 1, x)) > threshold ||
                                            std::fabs(at(y, x + 1) - at(y, x - 1)) > threshold
                                        ? 255
                                        : 0;
    return edges;
}

TEST(DepthMasks, EdgesMarkBothSidesOfAStep) {
    cv::Mat edges;
    findDepthEdges(cv::Mat(4, 5, CV_32FC1, cv::Scalar(3)), 0.1f, edges);
    EXPECT_EQ(cv::countNonZero(edges), 0);

    // 1 left of the line between columns 2 and 3, 2 right of it.
    cv::Mat step(4, 6, CV_32FC1, cv::Scalar(1));
    step.colRange(3, 6).setTo(2);
    findDepthEdges(step, 0.5f, edges);
    ASSERT_EQ(edges.type(), CV_8UC1);
    cv::Mat expected = cv::Mat::zeros(4, 6, CV_8UC1);
    // Columns 2 and 3 each see 2 - 1 = 1 between their left and right neighbours, while columns 1
    // and 4 see equal values.
    expected.colRange(2, 4).setTo(255);
    EXPECT_TRUE(same(edges, expected));
    // The difference is exactly 1, so a threshold of 1 must mark nothing: the comparison is
    // strict.
    findDepthEdges(step, 1.0f, edges);
    EXPECT_EQ(cv::countNonZero(edges), 0);

    // A 16-bit depth with a hole: the hole's neighbours are edges, the hole itself is not.
    cv::Mat depth16(5, 5, CV_16UC1, cv::Scalar(1000));
    depth16.at<uint16_t>(2, 2) = 0;
    findDepthEdges(depth16, 10.f, edges);
    // Each of the four direct neighbours sees |1000 - 0|. The hole compares its neighbours with
    // each other, 1000 - 1000 = 0, and its own value plays no part.
    EXPECT_EQ(cv::countNonZero(edges), 4);
    EXPECT_EQ(edges.at<uchar>(2, 2), 0);
    EXPECT_EQ(edges.at<uchar>(1, 2), 255);

    // Random depths with NaNs against the written-out differences.
    cv::Mat noisy(7, 9, CV_32FC1);
    cv::randu(noisy, 0.f, 2.f);
    noisy.at<float>(3, 4) = std::numeric_limits<float>::quiet_NaN();
    findDepthEdges(noisy, 0.8f, edges);
    EXPECT_TRUE(same(edges, referenceEdges(noisy, 0.8f)));
}

TEST(DepthMasks, ConfidenceIsAlwaysOne) {
    // Zero, negative, huge and NaN depths all give the same confidence.
    for (float d : {0.f, -3.f, 1e6f, std::numeric_limits<float>::quiet_NaN()}) EXPECT_EQ(depth2Confidence(d), 1.0f);
}

TEST(ColumnMedian, UpperMiddleWithoutAveraging) {
    cv::Mat medians;
    // Each column is sorted on its own: 1, 2, 3 gives 2 and 10, 20, 30 gives 20.
    computeMedianPerColumn((cv::Mat_<float>(3, 2) << 3, 10, 1, 30, 2, 20), medians);
    EXPECT_TRUE(same(medians, (cv::Mat_<float>(1, 2) << 2, 20)));
    // With an even count the element at index n / 2 is taken: 1, 2, 3, 4 gives 3, not 2.5.
    computeMedianPerColumn((cv::Mat_<uchar>(4, 1) << 4, 1, 3, 2), medians);
    EXPECT_TRUE(same(medians, (cv::Mat_<uchar>(1, 1) << 3)));

    // The output may be the input.
    cv::Mat inPlace = (cv::Mat_<uchar>(3, 1) << 9, 7, 8);
    // The result has one row where the input had three, so the samples must be read before the
    // output replaces them.
    computeMedianPerColumn(inPlace, inPlace);
    EXPECT_TRUE(same(inPlace, (cv::Mat_<uchar>(1, 1) << 8)));

    // Starting from a filled matrix shows that an empty input clears the output and does not leave
    // old medians behind.
    medians = cv::Mat::ones(2, 2, CV_8UC1);
    computeMedianPerColumn(cv::Mat(), medians);
    EXPECT_TRUE(medians.empty());
    EXPECT_CV_ASSERT(computeMedianPerColumn(cv::Mat::zeros(2, 2, CV_16UC1), medians),
                     "samples.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3)) || "
                     "samples.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3))");
}

}  // namespace
