#include "nn/dnn/blob_checked_layers.h"

#include "nn/dnn/layer_delegate.h"

#include <opencv2/dnn/all_layers.hpp>

namespace korvilan {

namespace {

void checkFloatBlobs(const std::vector<cv::Mat>& blobs) {
    for (const cv::Mat& b : blobs) CV_Assert(b.type() == CV_32F && b.isContinuous());
}

// The module's layer made from the parameters, whose blobs this layer shows; the module's
// layers take their first input's shape without asking whether there is one.
template <typename Module>
class InputCheckedLayer : public LayerDelegate<Module> {
public:
    using typename LayerDelegate<Module>::Shapes;

    bool getMemoryShapes(const Shapes& inputs, const int requiredOutputs, Shapes& outputs,
                         Shapes& internals) const override {
        CV_Assert(!inputs.empty());
        return this->inner()->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
    }

protected:
    const Module& adopt(const cv::dnn::LayerParams& params) {
        this->setParamsFrom(params);
        this->inner_ = Module::create(params);
        this->blobs = this->inner_->blobs;
        return *this->inner_.template dynamicCast<Module>();
    }
};

// The module's batch normalisation reads one mean, variance, weight and bias per input channel,
// whatever its blobs hold.
class ChannelCheckedBatchNorm : public InputCheckedLayer<cv::dnn::BatchNormLayer> {
public:
    explicit ChannelCheckedBatchNorm(const cv::dnn::LayerParams& params) {
        const cv::dnn::BatchNormLayer& module = adopt(params);
        hasWeights = module.hasWeights;
        hasBias = module.hasBias;
        epsilon = module.epsilon;
        channels_ = blobs[0].total();
    }

    bool getMemoryShapes(const Shapes& inputs, const int requiredOutputs, Shapes& outputs,
                         Shapes& internals) const override {
        for (const cv::dnn::MatShape& in : inputs)
            CV_Assert(in.size() < 2 || static_cast<size_t>(in[1]) == channels_);
        return InputCheckedLayer::getMemoryShapes(inputs, requiredOutputs, outputs, internals);
    }

    void forwardSlice(const float* src, float* dst, int len, size_t outPlaneSize, int cn0,
                      int cn1) const override {
        CV_Assert(0 <= cn0 && cn0 <= cn1 && static_cast<size_t>(cn1) <= channels_);
        inner_.dynamicCast<cv::dnn::ActivationLayer>()->forwardSlice(src, dst, len, outPlaneSize, cn0, cn1);
    }

private:
    size_t channels_ = 0;
};

class InputCheckedScale : public InputCheckedLayer<cv::dnn::ScaleLayer> {
public:
    explicit InputCheckedScale(const cv::dnn::LayerParams& params) {
        const cv::dnn::ScaleLayer& module = adopt(params);
        hasBias = module.hasBias;
        axis = module.axis;
        mode = module.mode;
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
