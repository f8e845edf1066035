// The hair around a face: a 256 x 256 crop of the photo aligned on the face's 68 landmarks,
// segmented by the hair network of the CPU engine ("hair_resources/hair_segmentation").
//
//   korvilan::HairSegmenterCNN segmenter;
//   cv::Mat roi, mask;
//   segmenter.segment(photo, landmarks, roi, mask, nullptr, false);
//   cv::Scalar hair = korvilan::estimateHairColor(roi, mask, true);
//
// The network is read from the resource store at every call, not kept. OpenCV's thread count
// is 1 while it runs and is put back however the run ends.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace korvilan {

class HairSegmenterCNN {
public:
    // "hair_resources/hair_segmentation/network/model.bin" and
    // "hair_resources/hair_segmentation/canonic_landmarks.csv".
    HairSegmenterCNN();
    // Both are resource names. The landmark file holds 69 rows of two numbers: the frame's
    // width and height (truncated; they must be equal), then the 68 points in that frame,
    // rescaled here to 256. A file that ends early fails "stream.good()".
    HairSegmenterCNN(const std::string& networkPath, const std::string& canonicLandmarksPath);

    // Warps the CV_8UC3 BGR photo by the similarity from its landmarks (photo pixels, as many
    // as the canonical set) onto the canonical ones into the 256 x 256 `imageROI` (bicubic) and
    // segments it (segmentROI). `transform`, when it holds a matrix, receives the 2x3 CV_64F
    // photo-to-crop similarity.
    void segment(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                 cv::Mat& maskROI, cv::Ptr<cv::Mat> transform, bool floatMask) const;
    // The hair mask of an aligned 256 x 256 CV_8UC3 crop: the network's score per pixel as
    // CV_32FC1 with `floatMask`, else CV_8UC1 of 255 * score, rounded and held to 0..255.
    void segmentROI(const cv::Mat& imageROI, cv::Mat& maskROI, bool floatMask) const;

    const cv::Mat& getCanonicLandmarks() const { return canonicLandmarks; }
    int getResolution() const { return 256; }

private:
    cv::Mat canonicLandmarks;  // 68 x 2 CV_32F in the 256 x 256 crop
    std::string networkPath;
};

}  // namespace korvilan
