// A face mask refined by GrabCut: eroded mask sure face, the mask probable face, its dilation
// probable background, the rest background.
//
// Based on: C. Rother, V. Kolmogorov, A. Blake. "GrabCut": interactive foreground extraction
// using iterated graph cuts. SIGGRAPH 2004.
#include "face/segmentation/face_segmentation.h"

#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

void postProcessSegmentation(const cv::Mat& image, cv::Mat& mask) {
    CHECK(!image.empty() && image.type() == CV_8UC3) << "the photo must be 8-bit with three channels";
    CHECK(mask.type() == CV_8UC1 && mask.size() == image.size())
        << "the mask must be 8-bit single-channel of the photo's size";
    cv::Mat dilated, eroded;
    cv::dilate(mask, dilated, cv::Mat(), cv::Point(-1, -1), 10, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::erode(mask, eroded, cv::Mat(), cv::Point(-1, -1), 10, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::Mat labels(image.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    labels.setTo(cv::GC_PR_BGD, dilated != 0);
    labels.setTo(cv::GC_PR_FGD, mask != 0);
    labels.setTo(cv::GC_FGD, eroded != 0);
    cv::Mat background, foreground;
    cv::grabCut(image, labels, cv::Rect(), background, foreground, 10, cv::GC_INIT_WITH_MASK);
    mask = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
}
