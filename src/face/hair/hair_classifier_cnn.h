// The haircut seen in a hair crop: the haircut network of the CPU engine
// ("hair_resources/hair_classification") scores the crop and its hair mask against a list of
// haircut names. Nothing in the library calls it; it is exported for the hosts' tools.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace korvilan {

class PLENMOR_EXPORT HairClassifierCNN {
public:
    // "hair_resources/hair_classification/network/model.bin" and
    // "hair_resources/hair_classification/haircuts_list.txt".
    HairClassifierCNN();
    // Both are resource names. The dictionary is white-space separated words, word i naming
    // output i of the network; one without words fails "!haircutDictionary.empty()".
    HairClassifierCNN(const std::string& networkPath, const std::string& haircutDictionaryPath);

    // The name of the best-scoring haircut (the first of equal scores) for a 256 x 256 CV_8UC3
    // crop and its CV_8UC1 mask, as HairSegmenterCNN::segment makes them. `scoresOut`, when
    // it holds a matrix, receives the 1 x N CV_32FC1 softmax probabilities. A network whose
    // output count differs from the dictionary's, or whose scores are not all finite or too
    // large for their exponentials, fails a check. OpenCV's thread count is 1 during the run
    // and is put back however it ends.
    std::string classify(const cv::Mat& image, const cv::Mat& hairMask, cv::Ptr<cv::Mat> scoresOut) const;

    const std::vector<std::string>& getHaircutDictionary() const { return haircutDictionary; }

private:
    std::vector<std::string> haircutDictionary;
    std::string networkPath;
};

}  // namespace korvilan
