// What the race, age and gender classifiers share: their networks read from the resource
// store or from files, the landmark-aligned crop and one run of a network over it.
#pragma once

#include "nn/dnn/dnn_net.h"

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

namespace korvilan {
namespace classifier_detail {

// The network `cnnPath` of the resource store (fromResources) or of the file system; bytes
// or a file that form no network fail "net.read(...)" with "Could not load the net from ".
void readNetwork(DnnNet& net, const std::string& cnnPath, bool fromResources);

// The network and the canonical landmarks of a classifier of input side `resolution`: the
// landmark table (69 x 2 numbers, read before the network is parsed) holds the frame's width
// and height (rounded; equal and positive) and the 68 points in it, rescaled to `resolution`.
void readNetworkAndLandmarks(DnnNet& net, cv::Mat& canonicLandmarks, const std::string& cnnPath,
                             const std::string& landmarksPath, bool fromResources, int resolution);

// The resolution x resolution crop of the CV_8UC3 photo aligned (bicubic) by the similarity
// from `landmarks` onto `canonicLandmarks`, which is returned (2x3 CV_64F).
cv::Mat alignedCrop(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, const cv::Mat& canonicLandmarks,
                    int resolution, cv::Mat& imageROI);

// The colour classifiers' check on their normalised crop: three channels.
void checkColorChannels(const cv::Mat& imageROINormalized);

// One run over the CV_8UC3 BGR crop: checks its size and type, feeds it as RGB, v / 127.5 - 1,
// to the input "input_1" with OpenCV on one thread (put back however the run ends) and
// returns the column of the largest score (the first of equal ones). `checkChannels` and
// `checkScores` make the classifier's own checks on the normalised crop and on the 1 x N
// scores; `scores` receives a copy of them. Scores that are not all finite fail a check.
int runOnCrop(DnnNet& net, const cv::Mat& imageROI, int resolution,
              const std::function<void(const cv::Mat& imageROINormalized)>& checkChannels,
              const std::function<void(const cv::Mat& scores)>& checkScores, cv::Mat& scores);

// predict after its checks: the crop, predictROI into the fresh holder `local`, then the
// caller's holder and transform when they hold objects.
template <typename Holder, typename PredictROI>
int predictOnAlignedCrop(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks,
                         const cv::Mat& canonicLandmarks, int resolution, cv::Mat& imageROI,
                         const cv::Ptr<Holder>& scores, const cv::Ptr<cv::Mat>& transform, cv::Ptr<Holder> local,
                         PredictROI&& predictROI) {
    const cv::Mat similarity = alignedCrop(image, landmarks, canonicLandmarks, resolution, imageROI);
    const int index = predictROI(imageROI, local);
    if (scores) *scores = *local;
    if (transform) *transform = similarity;
    return index;
}

}  // namespace classifier_detail
}  // namespace korvilan
