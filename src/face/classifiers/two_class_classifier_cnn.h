// The age and gender classifiers, one design: a network of the binary format
// ("<folder>/network/model_rounded.bin") scoring two classes over a 128 x 128 crop aligned on
// the 68 landmarks with the classifier's own canonical set ("<folder>/canonic_landmarks.csv").
// Include age_classifier_cnn.h or gender_classifier_cnn.h for the two.
//
// An instance is used by one thread at a time: a run sets its network's input.
#pragma once

#include "nn/dnn/dnn_net.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace korvilan {

// What tells the two apart: resource folder, class names and the crop's channel check.
struct AgeClasses;
struct GenderClasses;

template <typename Classes>
class TwoClassClassifierCNN {
public:
    // The network and table of the class's folder in the resource store.
    TwoClassClassifierCNN();
    // The network and the canonical landmarks from the resource store (fromResources) or from
    // files. The landmark table is 69 rows of two numbers: the frame's width and height
    // (rounded; equal and positive), then the 68 points in it, rescaled to 128. A network or
    // a table that cannot be read fails a check.
    TwoClassClassifierCNN(const std::string& cnnPath, const std::string& landmarksPath, bool fromResources);

    // The index in getClassNames() of the CV_8UC3 BGR photo's class, from its 68 landmarks
    // (photo pixels). `imageROI` receives the aligned crop; `scores`, when it holds a pair,
    // the network's two outputs; `transform`, when it holds a matrix, the 2x3 CV_64F
    // photo-to-crop similarity. Another landmark count, an empty or other photo fail checks.
    int predict(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                cv::Ptr<cv::Vec2f> scores, cv::Ptr<cv::Mat> transform);
    // The same on an aligned 128 x 128 CV_8UC3 crop. The larger score wins, the first of equal
    // ones; an output of another shape or not all finite fails a check. OpenCV runs on one
    // thread meanwhile and gets its count back however the run ends.
    int predictROI(const cv::Mat& imageROI, cv::Ptr<cv::Vec2f> scores);

    const cv::Mat& getCanonicLandmarks() const { return canonicLandmarks; }
    int getResolution() const { return 128; }
    const std::vector<std::string>& getClassNames() const { return classNames; }

private:
    cv::Mat canonicLandmarks;  // 68 x 2 CV_32F in the crop
    DnnNet net;
    std::vector<std::string> classNames;
};

extern template class TwoClassClassifierCNN<AgeClasses>;
extern template class TwoClassClassifierCNN<GenderClasses>;

}  // namespace korvilan
