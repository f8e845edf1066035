/*
 * Builds masks from element-wise comparisons, which write 255 where they hold and 0 elsewhere.
 */
#include "core/image/depth_masks.h"

#include "foundation/cv_assert.h"

#include <opencv2/imgproc.hpp>

cv::Mat getInvalidDepthMask(const cv::Mat& depthMat, const cv::Mat& registrationMask) {
    cv::Mat invalid;
    // Only NaN counts as missing in this branch; a float depth of 0 is taken as measured.
    if (depthMat.type() == CV_32FC1 || depthMat.type() == CV_64FC1) {
        // NaN is the only value that differs from itself.
        cv::compare(depthMat, depthMat, invalid, cv::CMP_NE);
    } else {
        cv::compare(depthMat, 0, invalid, cv::CMP_EQ);
    }
    // setTo treats an empty mask as no mask and would clear every pixel.
    CV_Assert(!registrationMask.empty());
    CV_Assert(registrationMask.size() == depthMat.size());
    CV_Assert(registrationMask.type() == CV_8UC1);
    invalid.setTo(0, registrationMask);
    return invalid;
}

void findDepthEdges(const cv::Mat& depth, float threshold, cv::Mat& edges) {
    cv::Mat derivative, smoothing;
    // The derivative kernel is -1, 0, 1; stood up as a column it differentiates along y, laid flat
    // along x. In a row 1.0, 1.0, 1.5 the middle pixel gets 1.5 - 1.0 = 0.5.
    cv::getDerivKernels(derivative, smoothing, 1, 0, 1, false, CV_32F);
    const cv::Mat column = derivative.reshape(1, 3), row = derivative.reshape(1, 1);
    cv::Mat dy, dx;
    cv::filter2D(depth, dy, CV_32F, column, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
    cv::filter2D(depth, dx, CV_32F, row, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
    edges = (cv::abs(dy) > threshold) | (cv::abs(dx) > threshold);
}

float depth2Confidence(float /*depth*/) { return 1.0f; }
