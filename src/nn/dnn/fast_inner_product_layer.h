// The dnn module's "InnerProduct" (fully connected) with 8- and 16-bit weights.
//
// Parameters beyond the module's: "relu_slope" (absent: -1; a slope >= 0 makes every output not
// above 0 that times the slope, before any fused activation), "data_format" (0 float, 2 8-bit
// codes, 3 16-bit codes, one row of codes per output in the module's order) and the reader's
// fast-path mark. Blobs: weights, bias, and for codes the range {lo, hi} third.
//
// Float weights are the module's own layer (plus the slope). Codes are multiplied directly
// for a single input row, 8-bit ones by the installed matrix-vector kernel, 16-bit ones by a
// dot product accumulated in double; the result is decoded with one multiply-add per output:
// out[r] = lo*sum(x) + y[r]*(hi - lo)/L + bias[r]. A quantised layer given several rows fails
// "srcMat.rows == 1", one given a row longer than the weights fails "srcMat.cols <=
// innerSize", and codes without the fast-path mark fail "wformat == 0".
#pragma once

#include "nn/dnn/layer_delegate.h"

#include <opencv2/dnn/all_layers.hpp>

#include <vector>

namespace korvilan {

class FastInnerProductLayer : public LayerDelegate<cv::dnn::InnerProductLayer> {
public:
    explicit FastInnerProductLayer(const cv::dnn::LayerParams& params);
    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params);

    bool getMemoryShapes(const Shapes& inputs, const int requiredOutputs, Shapes& outputs,
                         Shapes& internals) const override;
    void finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) override;
    void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                 cv::OutputArrayOfArrays internals) override;
    bool supportBackend(int backendId) override;
    bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override;
    bool tryFuse(cv::Ptr<cv::dnn::Layer>& top) override;
    bool tryQuantize(const std::vector<std::vector<float>>& scales, const std::vector<std::vector<int>>& zeropoints,
                     cv::dnn::LayerParams& params) override;
    int64 getFLOPS(const Shapes& inputs, const Shapes& outputs) const override;

private:
    static void run(const cv::Mat& srcMat, const cv::Mat& weights, const cv::Mat& biasMat, cv::Mat& dstMat,
                    const cv::dnn::ActivationLayer* activ, float reluSlope, bool fastPath, int wformat,
                    const float* quantRange, int innerSize);

    float reluSlopeParam_;
    int dataFormat_;
    bool fastPath_;
    int numOutput_ = 0;
    int innerSize_ = 0;
    bool bias_ = true;
    const float* quantRange_ = nullptr;
    cv::Mat weightsMat_;
    cv::Mat biasMat_;
    bool innerActivated_ = false;
    cv::Ptr<cv::dnn::ActivationLayer> activ_;
};

}  // namespace korvilan
