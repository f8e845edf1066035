// The head network: from a 512 x 512 colour crop of a face, one pass of an encoder-decoder of
// deformable blocks with skip connections, a half-resolution branch and two output stages
// gives the texture, the bald and full geometry images, the hair mask and the hair
// multipliers. The topology is the call sequence in head_network.cpp; the file holds its 59
// layer records in that order.
#pragma once

#include "nn/engine/layer_record.h"
#include "nn/engine/tensor.h"

#include <opencv2/core.hpp>

#include <istream>
#include <string>

namespace korvilan {

constexpr uint64_t kHeadNetworkRecords = 59;
// Floats reserved for each of the two working tensors (280 channels of 514 x 514, and 64).
constexpr uint64_t kHeadWorkingFloats = 73974944;

// Runs the network file `path` of the resource store on roi (CV_8UC3, 512 x 512). Outputs,
// each created anew: texture CV_8UC3 of roi's size; baldGeometry and fullGeometry CV_32FC1,
// 256 x 256; hairMask and hairMultipliers CV_32FC1 of roi's size. referenceDir (or null) is
// the developer reference folder. Returns 0, or -1 (outputs untouched) when the working
// tensors cannot be reserved. A resource that is not good, a roi of another size or type and
// a file that does not hold this network's records fail checks.
int mxnet_predict_head(const std::string& path, const cv::Mat& roi, cv::Mat& texture,
                       cv::Mat& baldGeometry, cv::Mat& fullGeometry, cv::Mat& hairMask,
                       cv::Mat& hairMultipliers, const char* referenceDir);
// The same on a network file already open.
int predictHead(std::istream& network, const cv::Mat& roi, cv::Mat& texture, cv::Mat& baldGeometry,
                cv::Mat& fullGeometry, cv::Mat& hairMask, cv::Mat& hairMultipliers,
                const char* referenceDir);

// The layers alone: input (3 x 512 x 512 planes) through the loaded records to the 7 output
// planes in out. -1 when the working tensors cannot be reserved, else 0.
int runHeadLayers(const LayerList& net, const Tensor& input, Tensor& out);
// The five images from the 7 output planes.
void headOutputs(const Tensor& planes, cv::Mat& texture, cv::Mat& baldGeometry,
                 cv::Mat& fullGeometry, cv::Mat& hairMask, cv::Mat& hairMultipliers);

}  // namespace korvilan
