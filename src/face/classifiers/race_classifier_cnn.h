// The race seen in a photo: a network of the binary format ("race_classification/network/
// model_rounded.bin") over a 256 x 256 crop aligned on the 68 landmarks with the head
// canonical set, scoring "white", "black" and "asian" in that order.
//
// An instance is used by one thread at a time: a run sets its network's input.
#pragma once

#include "nn/dnn/dnn_net.h"

#include <json/json.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace korvilan {

class RaceClassifierCNN {
public:
    RaceClassifierCNN();
    // The network from the resource store (fromResources) or the file `cnnPath`; one that
    // cannot be read fails a check naming it.
    RaceClassifierCNN(const std::string& cnnPath, bool fromResources);

    // The index in getClassNames() of the CV_8UC3 BGR photo's class, from its 68 landmarks
    // (photo pixels). `imageROI` receives the aligned crop; `scores`, when it holds a matrix,
    // the network's 1 x 3 CV_32F outputs; `transform`, when it holds one, the 2x3 CV_64F
    // photo-to-crop similarity. Another landmark count, an empty or other photo fail checks.
    int predict(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                cv::Ptr<cv::Mat> scores, cv::Ptr<cv::Mat> transform);
    // The same on an aligned 256 x 256 CV_8UC3 crop. The largest score wins, the first of
    // equal ones; an output of another shape or not all finite fails a check. OpenCV runs on
    // one thread meanwhile and gets its count back however the run ends.
    int predictROI(const cv::Mat& imageROI, cv::Ptr<cv::Mat> scores);

    const cv::Mat& getCanonicLandmarks() const { return canonicLandmarks; }
    int getResolution() const { return 256; }
    const std::vector<std::string>& getClassNames() const { return classNames; }

private:
    cv::Mat canonicLandmarks;  // 68 x 2 CV_32F in the crop
    DnnNet net;
    std::vector<std::string> classNames;
};

// Classifies with the resource store's network and sets "race" to the class name and
// "race_confidences"/<name> to each class's output; other members stay. A failed check
// leaves `json` as it was.
void classifyRace(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value& json);

}  // namespace korvilan
