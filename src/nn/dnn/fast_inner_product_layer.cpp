/*
 * Multiplies an input row by a fully connected weight matrix, or passes that work on. The
 * constructor fixes the mode from dataFormat_: for 0 it builds the module's layer, which then does
 * most of the work; otherwise it checks the blobs, lays the codes out in padded rows and notes
 * where their range lies. forward() either runs the inner layer and applies the slope and a held
 * activation to its output, or calls run() for each input.
 */
#include "nn/dnn/fast_inner_product_layer.h"

#include "nn/dnn/activation_helpers.h"
#include "nn/dnn/fast_ops.h"

#include <opencv2/dnn/shape_utils.hpp>
#include "nn/gemva.h"

#include <cstring>

namespace korvilan {

namespace {

// Counts a negative axis from the end: -1 with 4 dimensions gives 3, while 4 or -5 fails the
// assertion.
int normalizedAxis(int axis, size_t dims) {
    const int a = axis < 0 ? axis + static_cast<int>(dims) : axis;
    CV_Assert(a >= 0 && a < static_cast<int>(dims));
    return a;
}

}  // namespace

FastInnerProductLayer::FastInnerProductLayer(const cv::dnn::LayerParams& params) {
    setParamsFrom(params);
    reluSlopeParam_ = params.get<float>("relu_slope", -1.f);
    dataFormat_ = params.get<int>("data_format", 0);
    fastPath_ = params.has(kFastPathKey) && fast_ops_disabled == 0;
    axis = params.get<int>("axis", 1);
    bias_ = params.get<bool>("bias_term", true);
    if (!blobs.empty()) {
        // The module's layer divides the weights by it before any check of its own.
        numOutput_ = params.get<int>("num_output");
        CV_Assert(numOutput_ > 0);
    }
    if (dataFormat_ == 0) {
        cv::dnn::LayerParams innerParams = params;
        innerParams.erase(kFastPathKey);
        // A third blob is dropped because the module's layer accepts only weights and bias.
        if (innerParams.blobs.size() == 3) innerParams.blobs.resize(2);
        inner_ = cv::dnn::InnerProductLayer::create(innerParams);
        blobs = inner_->blobs;
        return;
    }
    // A bare Layer stands in so that delegated calls this class does not override, such as
    // getScaleShift(), still have an object to go to.
    inner_ = cv::makePtr<cv::dnn::Layer>();
    CV_Assert(dataFormat_ >= 0 && dataFormat_ <= 3);
    CV_Assert(1 <= blobs.size() && blobs.size() <= 3);
    // The blob count has to be checked first: without blobs numOutput_ is still 0 and this would
    // divide by zero. The product check below catches a remainder: 5121 elements for 512 outputs
    // give 10, and 10 * 512 is only 5120.
    innerSize_ = (int)blobs[0].total() / numOutput_;
    CV_Assert(blobs[0].dims >= 2 && (size_t)(innerSize_ * numOutput_) == blobs[0].total());
    {
        // Named as the module's own check reads.
        const bool bias = bias_;
        const int numOutput = numOutput_;
        CV_Assert(!bias || ((blobs.size() == 2 || blobs.size() == 3) && (size_t)numOutput == blobs[1].total()));
    }
    CV_Assert(!bias_ || blobs[1].type() == CV_32F);
    if (dataFormat_ >= 2) {
        // Codes without their range cannot be decoded.
        CV_Assert(blobs.size() == 3 && blobs[2].type() == CV_32F && blobs[2].total() >= 2);
        CV_Assert(blobs[0].type() == (dataFormat_ == 2 ? CV_8U : CV_16U));
        // Points into blobs[2], so that blob's data has to stay in place as long as the layer
        // runs.
        quantRange_ = blobs[2].ptr<float>();
    }
    // Rows of whole groups of 8 elements: a padded copy in the blob's own element type when
    // the row length is not one.
    const cv::Mat w = blobs[0].reshape(1, numOutput_);
    // Rounds up to a multiple of 8: 10 inputs give 17 / 8 * 8 = 16, and 16 stays 16.
    const int aligned = (innerSize_ + 7) / 8 * 8;
    weightsMat_ = w;
    if (aligned != innerSize_ || !w.isContinuous()) {
        cv::Mat buffer = cv::Mat::zeros(numOutput_, aligned, w.type());
        w.copyTo(buffer.colRange(0, innerSize_));
        // The view is as wide as the real row yet keeps the buffer's step, from which run() learns
        // the padded length.
        weightsMat_ = buffer.colRange(0, innerSize_);
    }
    // Without a bias term a row of zeros lets run() check and add in the same way.
    biasMat_ = bias_ ? blobs[1].reshape(1, 1) : cv::Mat::zeros(1, numOutput_, CV_32F);
}

cv::Ptr<cv::dnn::Layer> FastInnerProductLayer::create(cv::dnn::LayerParams& params) {
    return cv::Ptr<cv::dnn::Layer>(new FastInnerProductLayer(params));
}

bool FastInnerProductLayer::getMemoryShapes(const Shapes& inputs, const int requiredOutputs, Shapes& outputs,
                                            Shapes& internals) const {
    if (dataFormat_ == 0) return inner()->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
    CV_CheckEQ(inputs.size(), (size_t)1, "");
    // Everything from the axis on folds into one dimension: an input of 1x512x7x7 with axis 1 and
    // 1000 outputs gives 1x1000.
    const int cAxis = normalizedAxis(axis, inputs[0].size());
    cv::dnn::MatShape outShape(inputs[0].begin(), inputs[0].begin() + cAxis);
    outShape.push_back(numOutput_);
    outputs.assign(1, outShape);
    return false;
}

void FastInnerProductLayer::finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) {
    if (dataFormat_ == 0) inner()->finalize(inputs, outputs);
}

bool FastInnerProductLayer::supportBackend(int backendId) {
    if (dataFormat_ == 0) return inner()->supportBackend(backendId);
    return backendId == cv::dnn::DNN_BACKEND_OPENCV;
}

bool FastInnerProductLayer::setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) {
    if (layer.empty()) {
        activ_.release();
        innerActivated_ = false;
        if (dataFormat_ == 0) inner()->setActivation(layer);
        return false;
    }
    // Without a slope of its own the module's layer applies the activation; with one the
    // slope comes first.
    if (dataFormat_ == 0 && reluSlopeParam_ < 0) {
        innerActivated_ = inner()->setActivation(layer);
        return innerActivated_;
    }
    // One activation can be held; refusing the next leaves it in the network as a layer of its
    // own.
    if (!activ_.empty()) return false;
    activ_ = layer;
    return true;
}

bool FastInnerProductLayer::tryFuse(cv::Ptr<cv::dnn::Layer>& top) {
    return dataFormat_ == 0 && inner()->tryFuse(top);
}

bool FastInnerProductLayer::tryQuantize(const std::vector<std::vector<float>>& scales,
                                        const std::vector<std::vector<int>>& zeropoints,
                                        cv::dnn::LayerParams& params) {
    // The slope is applied outside the inner layer, so the module's integer version would lack it.
    return dataFormat_ == 0 && reluSlopeParam_ < 0 && inner()->tryQuantize(scales, zeropoints, params);
}

int64 FastInnerProductLayer::getFLOPS(const Shapes& inputs, const Shapes& outputs) const {
    if (dataFormat_ == 0) return inner()->getFLOPS(inputs, outputs);
    int64 flops = 0;
    for (const cv::dnn::MatShape& out : outputs) flops += CV_BIG_INT(3) * innerSize_ * cv::dnn::total(out);
    return flops;
}

void FastInnerProductLayer::forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                                    cv::OutputArrayOfArrays internals) {
    if (dataFormat_ == 0) {
        inner()->forward(inputs, outputs, internals);
        const bool slope = reluSlopeParam_ >= 0 && !innerActivated_;
        if (!slope && activ_.empty()) return;
        forEachOutputPlaneSet(outputs, [&](float* data, int channels, size_t plane) {
            if (slope) leakyRelu(data, static_cast<size_t>(channels) * plane, reluSlopeParam_);
            if (!activ_.empty()) activ_->forwardSlice(data, data, (int)plane, plane, 0, channels);
        });
        return;
    }
    std::vector<cv::Mat> input, output;
    inputs.getMatVector(input);
    outputs.getMatVector(output);
    CV_Assert(input.size() == output.size());
    for (size_t i = 0; i < input.size(); ++i) {
        const int axisCan = normalizedAxis(axis, static_cast<size_t>(input[i].dims));
        // Dimensions before the axis become rows and the rest columns: 1x512x7x7 with axis 1 is
        // one row of 25088. reshape() makes views, so run() writes straight into the output blob.
        const int outerSize = static_cast<int>(input[i].total(0, axisCan));
        const cv::Mat srcMat = input[i].reshape(1, outerSize);
        cv::Mat dstMat = output[i].reshape(1, outerSize);
        run(srcMat, weightsMat_, biasMat_, dstMat, activ_.get(), reluSlopeParam_, fastPath_, dataFormat_,
            quantRange_, innerSize_);
    }
}

void FastInnerProductLayer::run(const cv::Mat& srcMat, const cv::Mat& weights, const cv::Mat& biasMat,
                                cv::Mat& dstMat, const cv::dnn::ActivationLayer* activ, float reluSlope,
                                bool fastPath, int wformat, const float* quantRange, int innerSize) {
    CV_Assert(srcMat.dims == 2 && dstMat.rows == srcMat.rows && dstMat.cols == weights.rows && srcMat.type() == 5 &&
              (biasMat.empty() || (biasMat.type() == srcMat.type() && biasMat.isContinuous() &&
                                   (int)biasMat.total() == dstMat.cols)));
    // Float weights run on the module's layer; only codes on the fast path come here.
    if (!(wformat >= 2 && fastPath)) CV_Assert(wformat == 0);
    CV_Assert(srcMat.rows == 1);
    CV_Assert(srcMat.cols <= innerSize);

    // The input row and zeros up to the padded row length: the kernel runs over whole rows.
    const size_t cols = weights.step1();
    const int rows = weights.rows;
    std::vector<float> x(cols, 0.f);
    const float* src = srcMat.ptr<float>();
    // The inputs are summed because a code c stands for lo + c * scale, so lo multiplies this one
    // sum for every output.
    double sum = 0;
    for (int i = 0; i < srcMat.cols; ++i) {
        x[i] = src[i];
        sum += src[i];
    }
    float* y = dstMat.ptr<float>();
    if (wformat == 2) {
        if (fast_gemva_op != nullptr)
            fast_gemva_op(y, weights.ptr<uint8_t>(), x.data(), rows, cols);
        else
            gemva(y, weights.ptr<uint8_t>(), x.data(), rows, cols);
    } else {
        for (int r = 0; r < rows; ++r) {
            const uint16_t* code = weights.ptr<uint16_t>(r);
            double acc = 0;
            for (int i = 0; i < srcMat.cols; ++i) acc += static_cast<float>(code[i]) * x[i];
            y[r] = static_cast<float>(acc);
        }
    }
    const float lo = quantRange[0], hi = quantRange[1];
    // With lo = -1 and hi = 1 an 8-bit step is 2 / 256 = 0.0078125. Code 128 against a single
    // input of 2 gives y = 256, decoded = 2 and lo * sum = -2, so the output is 0 plus the bias.
    const float scale = (hi - lo) / (wformat == 3 ? 65536.f : 256.f);
    const float* bias = biasMat.empty() ? nullptr : biasMat.ptr<float>();
    for (int r = 0; r < rows; ++r) {
        const float decoded = y[r] * scale;
        y[r] = static_cast<float>(static_cast<double>(lo) * sum + decoded + (bias != nullptr ? bias[r] : 0.0));
    }
    if (reluSlope >= 0) leakyRelu(y, static_cast<size_t>(rows), reluSlope);
    // Each output is passed as a channel of one element, so a per-channel activation can treat
    // each one separately.
    if (activ != nullptr) activ->forwardSlice(y, y, 1, 1, 0, rows);
}

}  // namespace korvilan
