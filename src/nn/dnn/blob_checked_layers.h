#pragma once

#include <opencv2/dnn.hpp>

namespace korvilan {

// The dnn module's batch normalisation, scale and channel slope layers, made only once their
// blobs are floats of the counts these layers read (the module's own constructors and passes
// read some of them as floats unchecked), a scale's axis is not negative, and sized only with
// an input.
cv::Ptr<cv::dnn::Layer> createCheckedBatchNorm(cv::dnn::LayerParams& params);
cv::Ptr<cv::dnn::Layer> createCheckedScale(cv::dnn::LayerParams& params);
cv::Ptr<cv::dnn::Layer> createCheckedChannelsPReLU(cv::dnn::LayerParams& params);

}  // namespace korvilan
