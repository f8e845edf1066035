// The two hair networks on the CPU network engine. The segmenter: eight deformable blocks
// down, six up joined by skip connections, one output stage, giving a one-channel mask at the
// crop's resolution (44 layer records). The classifier: five deformable blocks over the crop
// and its hair mask, a global average and one dense layer scoring a fixed list of haircuts
// (16 layer records). Both pad every block's input by one replicated pixel.
#pragma once

#include "nn/engine/layer_record.h"
#include "nn/engine/tensor.h"

#include <opencv2/core.hpp>

#include <istream>
#include <string>

namespace korvilan {

constexpr uint64_t kSegmenterRecords = 44;
constexpr uint64_t kClassifierRecords = 16;
// Floats reserved for each of the segmenter's two working tensors.
constexpr uint64_t kSegmenterWorkingFloats = 36774464;

// Segments the hair of image (CV_8UC3, the size its network file was made for) with the
// network `path` of the resource store. mask gets the image's size: CV_32FC1 holding the raw
// stage output when floatMask, else CV_8UC1 of output*255 rounded to nearest (ties to even)
// and held to 0..255. referenceDir (or null) is the developer reference folder. A resource
// that is not good, an image of another type and a file that does not hold this network's
// records fail checks, as does a failed reservation of the working tensors.
void mxnet_segment_haircut(const std::string& path, const cv::Mat& image, cv::Mat& mask,
                           bool floatMask, const char* referenceDir);
void segmentHaircut(std::istream& network, const cv::Mat& image, cv::Mat& mask, bool floatMask,
                    const char* referenceDir);

// Scores image (CV_8UC3) with its hairMask (CV_8UC1, one byte per pixel) against the haircut
// list of the network `path`: scores becomes CV_32FC1, 1 row, one column per output of the
// dense layer (leaky ReLU applied). Failures as for the segmenter.
void mxnet_classify_haircut(const std::string& path, const cv::Mat& image, const cv::Mat& hairMask,
                            cv::Mat& scores, const char* referenceDir);
void classifyHaircut(std::istream& network, const cv::Mat& image, const cv::Mat& hairMask,
                     cv::Mat& scores, const char* referenceDir);

}  // namespace korvilan
