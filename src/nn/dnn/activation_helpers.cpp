/*
 * Turns ReLU and ChannelsPReLU layers into per-channel slope tables, applies a single slope to a
 * run of floats, and walks output blobs image by image. The type test and the table builder accept
 * the same two layer classes, so a layer that passes the first also gets a table from the second.
 */
#include "nn/dnn/activation_helpers.h"

#include <algorithm>

namespace korvilan {

bool isSlopeActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) {
    return !layer.dynamicCast<cv::dnn::ReLULayer>().empty() ||
           !layer.dynamicCast<cv::dnn::ChannelsPReLULayer>().empty();
}

bool activationSlopes(const cv::Ptr<cv::dnn::ActivationLayer>& layer, int channels, std::vector<float>& slopes) {
    const cv::Ptr<cv::dnn::ReLULayer> relu = layer.dynamicCast<cv::dnn::ReLULayer>();
    if (!relu.empty()) {
        slopes.assign(static_cast<size_t>(channels) + 2, relu->negativeSlope);
        return true;
    }
    if (layer.dynamicCast<cv::dnn::ChannelsPReLULayer>().empty()) return false;
    const cv::Mat& m = layer->blobs.at(0);
    CV_Assert(m.isContinuous() && m.type() == CV_32F && (int)m.total() == channels);
    const float* s = m.ptr<float>();
    // Slopes a, b, c for three channels become a, b, c, c, c.
    slopes.assign(s, s + channels);
    slopes.push_back(s[channels - 1]);
    slopes.push_back(s[channels - 1]);
    return true;
}

void leakyRelu(float* data, size_t count, float slope) {
    for (size_t i = 0; i < count; ++i)
        if (!(data[i] > 0.f)) data[i] *= slope;
}

void forEachOutputPlaneSet(cv::OutputArrayOfArrays outputs, const std::function<void(float*, int, size_t)>& fn) {
    auto visit = [&](cv::Mat& m) {
        CV_Assert(m.type() == CV_32F && m.isContinuous() && m.dims >= 2);
        const int images = m.size[0], channels = m.size[1];
        if (images == 0 || channels == 0) return;
        // The early return above keeps this divisor from being zero. A 2 x 3 x 4 x 5 blob has 120
        // / 6 = 20 values per plane, and image 1 starts at value 60.
        const size_t plane = m.total() / (static_cast<size_t>(images) * channels);
        for (int n = 0; n < images; ++n) fn(m.ptr<float>() + static_cast<size_t>(n) * channels * plane, channels, plane);
    };
    if (outputs.isUMatVector()) {
        std::vector<cv::UMat> umats;
        outputs.getUMatVector(umats);
        for (cv::UMat& u : umats) {
            // The Mat maps the UMat's memory, and changes reach the UMat once the mapping is
            // released, so it must not outlive this iteration.
            cv::Mat m = u.getMat(cv::ACCESS_RW);
            visit(m);
        }
        return;
    }
    std::vector<cv::Mat> mats;
    outputs.getMatVector(mats);
    for (cv::Mat& m : mats) visit(m);
}

}  // namespace korvilan
