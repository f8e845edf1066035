// Face-analysis networks in the binary network format whose weights give known outputs, and
// the small text files beside them (mean shapes, stage configurations, canonical landmarks),
// for the demo resource folder and the tests.
#pragma once

#include "nn/dnn/dnn_net.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace demo_resources {

// The bytes of a network as its file holds them.
std::string networkFileBytes(const korvilan::DnnNet& net);

// One detector output row: the confidence and the edges as fractions of the image.
struct DetectionRow {
    float confidence, left, top, right, bottom;
};

// A detector that outputs `rows` (at least one) whatever the image: global pooling, then an
// inner product with zero weights whose bias holds the rows, shaped 1 x 1 x N x 7.
std::string fixedBoxDetector(const std::vector<DetectionRow>& rows);

// A detector of the one box `box` (its confidence unused) whose confidence is
// gain * (mean of the top third - mean of the bottom third of its 300 x 300 input) / 255,
// averaged over the channels.
std::string bandDetector(const DetectionRow& box, float gain);

// A landmark stage: global average pooling of "Image" (and of "HeatMap" when `heatMapInput`),
// then an inner product to 136 offsets: `bias` (136 values; zero when empty) plus
// `imageWeights` (136 x 3; zero when empty) times the channel means of the normalised image.
std::string landmarkStage(bool heatMapInput, const cv::Mat& bias = cv::Mat(),
                          const cv::Mat& imageWeights = cv::Mat());

// The mean shape of a stage of input side `resolution`: the face canonical set scaled to it.
cv::Mat stageMeanShape(int resolution);
// 136 numbers, "x0 y0\nx1 y1\n...", as a mean-shape file holds them.
std::string meanShapeText(const cv::Mat& shape);
// {"resolution": resolution}
std::string stageConfig(int resolution);

// The six files of a landmark model, in the constructor's argument order.
struct LandmarkModelFiles {
    std::string stage0, meanShape0, config0, stage1, meanShape1, config1;
};
// Two stages whose zero offsets return their mean shapes (stageMeanShape).
LandmarkModelFiles zeroOffsetLandmarkModel(int resolution0 = 64, int resolution1 = 64);

// A race, age or gender classifier on the input "input_1": global average pooling of the
// 1 x 3 x R x R blob, then an inner product, so output i is outputs[i] plus row i of
// `channelWeights` (N x 3; zero when empty) times the crop's mean red, green and blue after
// the v / 127.5 - 1 normalisation.
std::string attributeClassifier(const std::vector<float>& outputs, const cv::Mat& channelWeights = cv::Mat());

// A canonical landmark file: the frame's width and height, then the 68 points.
std::string canonicLandmarksText(float width, float height, const cv::Mat& landmarks);

}  // namespace demo_resources
