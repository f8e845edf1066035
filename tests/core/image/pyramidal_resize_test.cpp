/*
 * Checks a shrinking resize that halves an image step by step, and a similarity warp that runs
 * through it, against references made with plain OpenCV calls. Where the steps can be rebuilt
 * exactly the allowed difference is zero, so a change in the number of halvings or in the
 * interpolation fails a test; elsewhere a few grey levels are allowed. The bad-argument tests pin
 * the text of the failed check as well as the refusal.
 */
#include "core/image/pyramidal_resize.h"

#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using korvilan::applySimilarityToImage;
using korvilan::resizeImagePyramidal;
using testing_support::LogCapture;

constexpr char kScaleUp[] = "resizeImagePyramidal is used to scale up";

// A smooth 8-bit BGR image, so resampling methods agree up to a small error.
cv::Mat smoothImage(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // The first two channels stay within 28 to 228 and the third within 48 to 208, so
            // saturate_cast rounds but doesn't clip, and dark border colours can't come from the
            // picture.
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(128 + 100 * std::sin(x * 0.02)),
                                                  cv::saturate_cast<uchar>(128 + 100 * std::cos(y * 0.015)),
                                                  cv::saturate_cast<uchar>(128 + 80 * std::sin((x + y) * 0.01)));
        }
    }
    return image;
}

double maxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

TEST(PyramidalResize, HalvesWhileTheTargetIsBelowHalfThenResizesOnce) {
    const cv::Mat src = smoothImage(800, 1000);
    // A deep copy: plain cv::Mat assignment would share the pixels, and the check that src is
    // unchanged could not fail.
    const cv::Mat before = src.clone();
    LogCapture log;
    const cv::Mat result = resizeImagePyramidal(src, cv::Size(100, 80), 0, 0, cv::INTER_LINEAR);
    cv::Mat chain = src;
    // 1000 x 800 goes to 500 x 400, 250 x 200 and 125 x 100; a fourth halving would fall below 100
    // x 80. The size changes each time, so cv::resize allocates a new buffer and src keeps its
    // pixels.
    for (int i = 0; i < 3; ++i) cv::resize(chain, chain, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
    ASSERT_EQ(chain.size(), cv::Size(125, 100));
    cv::resize(chain, chain, cv::Size(100, 80), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(maxDiff(result, chain), 0);
    EXPECT_EQ(maxDiff(src, before), 0);

    // Against one area-averaging cv::resize on a smooth image.
    cv::Mat area;
    cv::resize(src, area, cv::Size(100, 80), 0, 0, cv::INTER_AREA);
    EXPECT_LE(maxDiff(result, area), 4);

    cv::Mat once;
    // 600 x 480 is more than half of 1000 x 800, so no halving takes place and one cv::resize must
    // give the same pixels.
    cv::resize(src, once, cv::Size(600, 480), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(maxDiff(resizeImagePyramidal(src, cv::Size(600, 480), 0, 0, cv::INTER_LINEAR), once), 0);
    EXPECT_FALSE(log.contains(kScaleUp));

    // By factors: (1000 x 0.25, 800 x 0.25).
    EXPECT_EQ(resizeImagePyramidal(src, cv::Size(), 0.25, 0.25, cv::INTER_AREA).size(), cv::Size(250, 200));
}

TEST(PyramidalResize, ScalingUpWarnsAndResizesOnce) {
    const cv::Mat src = smoothImage(80, 100);
    LogCapture log;
    cv::Mat once;
    cv::resize(src, once, cv::Size(200, 160), 0, 0, cv::INTER_CUBIC);
    EXPECT_EQ(maxDiff(resizeImagePyramidal(src, cv::Size(200, 160), 0, 0, cv::INTER_CUBIC), once), 0);
    EXPECT_TRUE(log.contains(kScaleUp, google::GLOG_WARNING));
}

TEST(PyramidalResize, BadArgumentsFailChecks) {
    const cv::Mat src = smoothImage(10, 10);
    EXPECT_CHECK_FAILURE(resizeImagePyramidal(cv::Mat(), cv::Size(5, 5)),
                         "Check failed: srcImage.rows >= 1 && srcImage.cols >= 1 ");
    // One zero side doesn't count as an omitted size; the factors are used when both sides are
    // zero.
    EXPECT_CHECK_FAILURE(resizeImagePyramidal(src, cv::Size(100, 0)),
                         "Check failed: finalSize.width == 0 && finalSize.height == 0 ");
    EXPECT_CHECK_FAILURE(resizeImagePyramidal(src, cv::Size(-5, 5)),
                         "Check failed: finalSize.width >= 1 && finalSize.height >= 1 ");
    EXPECT_CHECK_FAILURE(resizeImagePyramidal(src, cv::Size(5, 5), 0.5, 0),
                         "fx and fy must be zero when dst size is positive.");
    EXPECT_CHECK_FAILURE(resizeImagePyramidal(src, cv::Size(), 0.5, 0),
                         "fx and fy must be positive when dst size is zero.");
    // 10 pixels times 0.01 is 0.1, less than one pixel, so there is no valid size to resize to.
    EXPECT_CHECK_FAILURE(resizeImagePyramidal(src, cv::Size(), 0.01, 0.01), "out of range");
}

TEST(PyramidalResize, IfNecessarySharesOrResizesBicubically) {
    const cv::Mat src = smoothImage(40, 60);
    cv::Mat dst;
    korvilan::resizeImagePyramidalIfNecessary(src, dst, cv::Size(60, 40));
    // With the size already right, dst becomes another header on src's pixels, so writing into one
    // changes the other.
    EXPECT_EQ(dst.data, src.data);
    korvilan::resizeImagePyramidalIfNecessary(src, dst, cv::Size(20, 10));
    EXPECT_EQ(maxDiff(dst, resizeImagePyramidal(src, cv::Size(20, 10), 0, 0, cv::INTER_CUBIC)), 0);
}

// Builds the 2 x 3 matrix [sR | t] in doubles, the depth the warp insists on; the angle is in
// radians.
cv::Mat similarity(double scale, double angle, double tx, double ty) {
    return (cv::Mat_<double>(2, 3) << scale * std::cos(angle), -scale * std::sin(angle), tx,
            scale * std::sin(angle), scale * std::cos(angle), ty);
}

TEST(SimilarityWarp, IdentityCopiesAndScaleRunsThroughTheHalvingResize) {
    const cv::Mat src = smoothImage(400, 400);
    const cv::Mat identity = similarity(1, 0, 0, 0);
    const cv::Mat copy = applySimilarityToImage(src, identity, cv::Size(), cv::Scalar(), cv::INTER_LINEAR);
    // Even when nothing has to change the result has its own pixels, unlike
    // resizeImagePyramidalIfNecessary.
    EXPECT_NE(copy.data, src.data);
    EXPECT_EQ(maxDiff(copy, src), 0);

    // Warp at 400x400, halve to 200x200, resize to 100x100.
    const cv::Mat quarter = applySimilarityToImage(src, similarity(0.25, 0, 0, 0), cv::Size(), cv::Scalar(),
                                                   cv::INTER_LINEAR);
    cv::Mat chain;
    cv::resize(src, chain, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
    cv::resize(chain, chain, cv::Size(100, 100), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(maxDiff(quarter, chain), 0);
}

TEST(SimilarityWarp, CloseToOneWarpAffine) {
    const cv::Mat src = smoothImage(300, 400);
    const cv::Mat sRT = similarity(0.5, 0.3, 40, -20);
    const cv::Size dstSize(180, 150);
    // The pixel checked at the end, x 0 and y 149, maps back to about (23, 347), below the 300
    // rows of src, so it must show this colour.
    const cv::Scalar border(0, 0, 255);
    const cv::Mat result = applySimilarityToImage(src, sRT, dstSize, border, cv::INTER_LINEAR);
    cv::Mat reference;
    cv::warpAffine(src, reference, sRT, dstSize, cv::INTER_LINEAR, cv::BORDER_CONSTANT, border);
    ASSERT_EQ(result.size(), dstSize);
    ASSERT_EQ(result.type(), src.type());
    // Away from the image's edge the two differ by the resize's half-pixel convention only.
    cv::Mat inside;
    cv::warpAffine(cv::Mat(src.size(), CV_8UC1, cv::Scalar(255)), inside, sRT, dstSize, cv::INTER_NEAREST);
    // Three passes of the default 3 x 3 kernel trim about three pixels off the mask's edge, where
    // interpolation mixes in the border colour.
    cv::erode(inside, inside, cv::Mat(), cv::Point(-1, -1), 3);
    // An empty mask would make the masked norms 0, and the comparison would pass without comparing
    // anything.
    ASSERT_GT(cv::countNonZero(inside), 5000);
    cv::Mat diff;
    cv::absdiff(result, reference, diff);
    cv::Mat perChannel[3];
    cv::split(diff, perChannel);
    for (const cv::Mat& c : perChannel) EXPECT_LE(cv::norm(c, cv::NORM_INF, inside), 3);
    // Outside the warped image: the border colour.
    EXPECT_EQ(result.at<cv::Vec3b>(149, 0), cv::Vec3b(0, 0, 255));
}

TEST(SimilarityWarp, PadsOrCropsToTheDestinationSize) {
    const cv::Mat src = smoothImage(20, 30);
    // Scale 2: the warp runs at (25, 20) and is doubled to (50, 40), cropped to (40, 50).
    const cv::Mat big = applySimilarityToImage(src, similarity(2, 0, 0, 0), cv::Size(40, 50), cv::Scalar(1, 2, 3),
                                               cv::INTER_LINEAR);
    ASSERT_EQ(big.size(), cv::Size(40, 50));
    // Row 45 lies past the 40 scaled rows, so it was padded; the width was cut from 50 to 40 in
    // the same call.
    EXPECT_EQ(big.at<cv::Vec3b>(45, 0), cv::Vec3b(1, 2, 3));
    EXPECT_NE(big.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
}

TEST(SimilarityWarp, BadArgumentsFailChecks) {
    const cv::Mat src = smoothImage(10, 10);
    EXPECT_CHECK_FAILURE(applySimilarityToImage(cv::Mat(), similarity(1, 0, 0, 0), cv::Size()),
                         "Check failed: !srcImage.empty() ");
    EXPECT_CHECK_FAILURE(applySimilarityToImage(src, cv::Mat::eye(3, 3, CV_64F), cv::Size()),
                         "Check failed: sRT.rows == 2 && sRT.cols == 3 ");
    cv::Mat floatMatrix;
    similarity(1, 0, 0, 0).convertTo(floatMatrix, CV_32F);
    EXPECT_CHECK_FAILURE(applySimilarityToImage(src, floatMatrix, cv::Size()), "Check failed: sRT.type() == CV_64FC1 ");
    // The rows (1, 0.5) and (0, 1) differ in length and are not perpendicular, so no scale and
    // rotation can give them.
    const cv::Mat sheared = (cv::Mat_<double>(2, 3) << 1, 0.5, 0, 0, 1, 0);
    EXPECT_CHECK_FAILURE(applySimilarityToImage(src, sheared, cv::Size()), "This is not similarity matrix.");
    // Zero rows are equal in length and perpendicular, yet a scale of 0 has to be refused too.
    EXPECT_CHECK_FAILURE(applySimilarityToImage(src, cv::Mat::zeros(2, 3, CV_64F), cv::Size(5, 5)),
                         "This is not similarity matrix.");
    EXPECT_CHECK_FAILURE(applySimilarityToImage(src, similarity(1, 0, 0, 0), cv::Size(5, 0)),
                         "Check failed: dstSize.width > 0 && dstSize.height > 0 ");
}

}  // namespace
