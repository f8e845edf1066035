// The dnn module's "Convolution" with a fast path on the installed convolution kernel.
//
// Parameters beyond the module's: "relu_slope" (absent: -1; a slope >= 0 makes the output a
// leaky ReLU of that slope), "data_format" and "xbl" (weight storage, layer_record.h) and the
// reader's fast-path mark. Blobs: weights, bias, optionally one scale per output channel, and
// for 8/16-bit codes the range last.
//
// Layers without the mark and with plain weights are the module's own layer (plus the slope):
// every operation goes to it. A bias that is not float fails an assertion on every path. A marked layer runs each forward pass as one kernel call, with
// bias, scale and slope in the kernel's post-processing, when the kernels were installed when
// it was created, the input has one group, the dilation is 1 and the kernel's output plane is
// the blob's; otherwise it runs the module's own code on the plain float equivalent of its
// weights. A marked layer given a batch of more than one image fails
// "!(new_mode && input.size[0] != 1)".
#pragma once

#include "nn/dnn/layer_delegate.h"

#include <opencv2/dnn/all_layers.hpp>

#include <cstdint>
#include <vector>

namespace korvilan {

class FastConvolutionLayer : public LayerDelegate<cv::dnn::ConvolutionLayer> {
public:
    explicit FastConvolutionLayer(const cv::dnn::LayerParams& params);
    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params);

    void finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) override;
    void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                 cv::OutputArrayOfArrays internals) override;
    bool supportBackend(int backendId) override;
    // On the fast path any activation is taken: ReLU and ChannelsPReLU become the kernel's
    // slopes (over "relu_slope"), others run after the kernel. On the module's path an
    // activation other than those two follows the slope when "relu_slope" is set.
    bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override;
    // Declines whenever "data_format" is not 0, so packed or quantised weights are never
    // rescaled; otherwise folds as the module does (leaving the fast path).
    bool tryFuse(cv::Ptr<cv::dnn::Layer>& top) override;
    bool tryQuantize(const std::vector<std::vector<float>>& scales, const std::vector<std::vector<int>>& zeropoints,
                     cv::dnn::LayerParams& params) override;

    // True when the last finalize chose the fast path.
    bool usesFastPath() const { return useFast_; }

private:
    // Planes widened so that the kernel's output rows are whole groups of 8 pixels, its fast
    // layout; kept between passes.
    struct WidenedPlanes {
        std::vector<float> input, output;
    };

    // One kernel call for the whole convolution.
    static void run(const cv::Mat& input, cv::Mat& output, const cv::Mat& weights, bool new_mode, int wformat,
                    const float* scales, const float* range, int64_t columnBlock, const std::vector<float>& biasvec,
                    const std::vector<float>& slopes, cv::Size kernel, cv::Size pad, int padModeCode, cv::Size stride,
                    cv::Size dilation, int ngroups, WidenedPlanes& widened);
    void copyGeometry();
    void applySlopeAndActivation(cv::OutputArrayOfArrays outputs) const;

    float reluSlopeParam_;
    int dataFormat_;
    int64_t columnBlock_;
    bool fastPath_;
    bool delegateOnly_;
    const float* scalesData_ = nullptr;
    const float* quantRange_ = nullptr;
    bool innerPlain_ = false;
    bool useFast_ = false;
    bool innerActivated_ = false;
    cv::Ptr<cv::dnn::ActivationLayer> activ_;
    std::vector<float> biasvec_;
    std::vector<float> slopes_;
    WidenedPlanes widened_;
};

}  // namespace korvilan
