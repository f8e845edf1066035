// Activation handling shared by the library's dnn layers.
#pragma once

#include <opencv2/dnn/all_layers.hpp>

#include <cstddef>
#include <functional>
#include <vector>

namespace korvilan {

// True for the activations a convolution kernel applies as per-channel slopes: ReLU
// (including leaky) and ChannelsPReLU.
bool isSlopeActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer);

// For a slope activation, replaces `slopes` by channels + 2 values (the last channel's slope
// repeated twice) and returns true; otherwise leaves them and returns false.
bool activationSlopes(const cv::Ptr<cv::dnn::ActivationLayer>& layer, int channels, std::vector<float>& slopes);

// Every value not above 0 becomes value * slope.
void leakyRelu(float* data, size_t count, float slope);

// Calls fn(first value, channels, plane size) for each image of each float output blob (N x C
// x ...): the planes of one image are adjacent.
void forEachOutputPlaneSet(cv::OutputArrayOfArrays outputs, const std::function<void(float*, int, size_t)>& fn);

}  // namespace korvilan
