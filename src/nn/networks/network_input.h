// The input planes and the loading shared by the networks on the CPU network engine.
#pragma once

#include "nn/engine/layer_record.h"
#include "nn/engine/tensor.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <istream>
#include <string>

namespace korvilan {

// Three planes of a CV_8UC3 image (continuous or not): plane 0 from the third byte of every
// pixel, plane 1 from the second, plane 2 from the first (red, green, blue of a BGR image),
// each value byte*0.007843138 - 1. Fails a check for another type or an empty image.
void imagePlanes(const cv::Mat& image, Tensor& planes);
// Appends a fourth plane from a CV_8UC1 mask holding one byte per pixel of the planes, by
// the same formula. Fails a check for another type or pixel count.
void appendMaskPlane(const cv::Mat& mask, Tensor& planes);

// Loads a network's records from `network`; with referenceDir, each record's developer
// reference input comes from referenceDir/netin.bin when that file exists. Logs "loading
// neural network time: " with the seconds since startTicks (cv::getTickCount).
void loadNetwork(std::istream& network, const char* referenceDir, LayerList& net, int64_t startTicks);
// The same for the resource `path` of the process-wide resource store; a resource that is
// not good fails the check "networkResource->good() " followed by path.
void loadNetworkResource(const std::string& path, const char* referenceDir, LayerList& net);

}  // namespace korvilan
