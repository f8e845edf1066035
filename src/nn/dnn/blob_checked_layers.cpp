#include "nn/dnn/blob_checked_layers.h"

#include "nn/dnn/layer_delegate.h"

#include <opencv2/dnn/all_layers.hpp>

namespace korvilan {

namespace {

void checkFloatBlobs(const std::vector<cv::Mat>& blobs) {
    for (const cv::Mat& b : blobs) CV_Assert(b.type() == CV_32F && b.isContinuous());
}

// The module's batch normalisation reads one mean, variance, weight and bias per input channel,
// whatever its blobs hold.
class ChannelCheckedBatchNorm : public LayerDelegate<cv::dnn::BatchNormLayer> {
public:
    explicit ChannelCheckedBatchNorm(const cv::dnn::LayerParams& params) {
        setParamsFrom(params);
        inner_ = cv::dnn::BatchNormLayer::create(params);
        const auto& module = *inner_.dynamicCast<cv::dnn::BatchNormLayer>();
        hasWeights = module.hasWeights;
        hasBias = module.hasBias;
        epsilon = module.epsilon;
        blobs = inner_->blobs;
        channels_ = blobs[0].total();
    }

    bool getMemoryShapes(const Shapes& inputs, const int requiredOutputs, Shapes& outputs,
                         Shapes& internals) const override {
        CV_Assert(!inputs.empty());
        for (const cv::dnn::MatShape& in : inputs)
            CV_Assert(in.size() < 2 || static_cast<size_t>(in[1]) == channels_);
        return inner()->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
    }

    void forwardSlice(const float* src, float* dst, int len, size_t outPlaneSize, int cn0,
                      int cn1) const override {
        CV_Assert(0 <= cn0 && cn0 <= cn1 && static_cast<size_t>(cn1) <= channels_);
        inner_.dynamicCast<cv::dnn::ActivationLayer>()->forwardSlice(src, dst, len, outPlaneSize, cn0, cn1);
    }

private:
    size_t channels_ = 0;
};

// The module's scale layer takes its first input's shape without asking whether it has one.
class InputCheckedScale : public LayerDelegate<cv::dnn::ScaleLayer> {
public:
    explicit InputCheckedScale(const cv::dnn::LayerParams& params) {
        setParamsFrom(params);
        inner_ = cv::dnn::ScaleLayer::create(params);
        const auto& module = *inner_.dynamicCast<cv::dnn::ScaleLayer>();
        hasBias = module.hasBias;
        axis = module.axis;
        mode = module.mode;
        blobs = inner_->blobs;
    }

    bool getMemoryShapes(const Shapes& inputs, const int requiredOutputs, Shapes& outputs,
                         Shapes& internals) const override {
        CV_Assert(!inputs.empty());
        return inner()->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
    }
};

}  // namespace

cv::Ptr<cv::dnn::Layer> createCheckedBatchNorm(cv::dnn::LayerParams& params) {
    const std::vector<cv::Mat>& blobs = params.blobs;
    checkFloatBlobs(blobs);
    CV_Assert(blobs.size() >= 2);
    const size_t n = blobs[0].total();
    // The indices as the module's layer takes them: it checks the weights twice, never the
    // bias, and reads the variance factor without a size check.
    const bool both = params.get<bool>("scale_bias", false);
    const bool hasWeights = both || params.get<bool>("has_weight", false);
    const bool hasBias = both || params.get<bool>("has_bias", false);
    if (hasBias) CV_Assert(blobs.back().total() == n);
    if (!hasWeights && !hasBias && blobs.size() > 2 && params.get<bool>("use_global_stats", true))
        CV_Assert(blobs.size() == 3 && blobs[2].total() >= 1);
    return cv::makePtr<ChannelCheckedBatchNorm>(params);
}

cv::Ptr<cv::dnn::Layer> createCheckedScale(cv::dnn::LayerParams& params) {
    checkFloatBlobs(params.blobs);
    // The module's layer does not count a negative axis from the end: it walks past its input.
    CV_Assert(params.get<int>("axis", 1) >= 0);
    return cv::makePtr<InputCheckedScale>(params);
}

cv::Ptr<cv::dnn::Layer> createCheckedChannelsPReLU(cv::dnn::LayerParams& params) {
    checkFloatBlobs(params.blobs);
    return cv::dnn::ChannelsPReLULayer::create(params);
}

}  // namespace korvilan
