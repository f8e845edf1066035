/*
 * Runs a convolution either through the dnn module's own layer, held in inner_, or through the
 * kernel behind fast_conv_op. The constructor checks the blobs and chooses which weights inner_
 * gets to see; finalize decides from the actual shapes which of the two computes and sets
 * useFast_, which forward then follows. Where an activation goes depends on the same flag, so
 * setActivation relies on finalize having run before it. Fusing weights through tryFuse hands the
 * computation back to inner_.
 */
#include "nn/dnn/fast_convolution_layer.h"

#include "nn/dnn/activation_helpers.h"
#include "nn/dnn/fast_ops.h"
#include "nn/dnn/weight_packing.h"

#include <algorithm>
#include <climits>

namespace korvilan {

FastConvolutionLayer::FastConvolutionLayer(const cv::dnn::LayerParams& params) {
    setParamsFrom(params);
    // A negative slope means none, so that 0, a plain ReLU, remains a usable value.
    reluSlopeParam_ = params.get<float>("relu_slope", -1.f);
    dataFormat_ = params.get<int>("data_format", 0);
    columnBlock_ = params.get<int64_t>("xbl", 0);
    fastPath_ = params.has(kFastPathKey) && fast_ops_disabled == 0;
    // With neither the fast path, a special format, column blocks nor more than weights and bias,
    // the module's layer can take the parameters as they are, and the stricter checks below do not
    // apply.
    delegateOnly_ = !fastPath_ && dataFormat_ == 0 && columnBlock_ == 0 && blobs.size() <= 2;

    // The module's layer reads the bias as floats whatever its type.
    CV_Assert(blobs.size() < 2 || blobs[1].type() == CV_32F);
    // The module's layer divides by the group count here, and by the weights' input channels
    // when it sizes its output.
    CV_Assert(params.get<int>("group", 1) > 0);
    CV_Assert(blobs.empty() || (blobs[0].dims >= 2 && blobs[0].size[1] > 0));
    cv::dnn::LayerParams innerParams = params;
    innerParams.erase(kFastPathKey);
    if (!delegateOnly_) {
        CV_Assert(blobs.size() >= 1 && blobs.size() <= 4);
        CV_Assert(dataFormat_ >= 0 && dataFormat_ <= 3);
        const cv::Mat& w = blobs[0];
        // Format 2 stores the weights as bytes and format 3 as 16-bit values; formats 0 and 1 are
        // floats.
        const int depth = dataFormat_ == 2 ? CV_8U : dataFormat_ == 3 ? CV_16U : CV_32F;
        CV_Assert(w.type() == depth && w.isContinuous() && w.dims == 4);
        const int cout = w.size[0];
        // Format 1 exists only packed; packed weights come in whole groups of 8 channels.
        CV_Assert(dataFormat_ != 1 || columnBlock_ > 0);
        CV_Assert(columnBlock_ >= 0 && columnBlock_ <= INT_MAX && (columnBlock_ == 0 || cout % 8 == 0));
        if (blobs.size() >= 2) CV_Assert(blobs[1].type() == CV_32F && (int)blobs[1].total() == cout);
        if (dataFormat_ >= 2) {
            // The range is the last blob and never the bias.
            CV_Assert(blobs.size() >= 3 && blobs.back().type() == CV_32F && blobs.back().total() >= 2);
            // This pointer and scalesData_ borrow from the blobs without copying, so the blob data
            // has to stay alive while they are in use.
            quantRange_ = blobs.back().ptr<float>();
        }
        const int s = scaleBlobIndex(blobs.size(), dataFormat_);
        if (s >= 0) {
            CV_Assert(blobs[s].type() == CV_32F && (int)blobs[s].total() == cout);
            scalesData_ = blobs[s].ptr<float>();
        }
        CV_Assert(dataFormat_ != 0 || columnBlock_ == 0);
        // The module's layer sees weights and bias only: plain floats when it may compute or
        // fold with them, else the stored blob, which serves its shape rules until finalize
        // knows which path runs.
        innerPlain_ = !fastPath_ || dataFormat_ == 0;
        // For example, format 2 without the fast path is expanded to floats here, while with the
        // fast path the bytes stay until finalize finds that the kernel cannot run. Format 0
        // weights that come with scales are always converted, because inner_ is not given the
        // scales.
        const bool asStored = !innerPlain_ || (dataFormat_ == 0 && scalesData_ == nullptr);
        innerParams.blobs.assign(1, asStored ? w : plainWeights(blobs, dataFormat_, columnBlock_, true));
        if (blobs.size() >= 2) innerParams.blobs.push_back(blobs[1]);
    }
    inner_ = cv::dnn::ConvolutionLayer::create(innerParams);
    // The module's layer may hold its blobs differently from the parameters, so this layer shows
    // the ones inner_ really uses.
    if (delegateOnly_) blobs = inner_->blobs;
    copyGeometry();
}

cv::Ptr<cv::dnn::Layer> FastConvolutionLayer::create(cv::dnn::LayerParams& params) {
    return cv::Ptr<cv::dnn::Layer>(new FastConvolutionLayer(params));
}

// Mirrors the geometry parsed by the module's layer into this layer's public fields, which
// finalize and forward read. It has to be repeated after inner_ is finalized, since pads for a
// named pad mode are worked out there from the input size.
void FastConvolutionLayer::copyGeometry() {
    const auto& base = *inner_.dynamicCast<cv::dnn::BaseConvolutionLayer>();
    kernel_size = base.kernel_size;
    strides = base.strides;
    dilations = base.dilations;
    pads_begin = base.pads_begin;
    pads_end = base.pads_end;
    adjust_pads = base.adjust_pads;
    padMode = base.padMode;
    numOutput = base.numOutput;
}

void FastConvolutionLayer::finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) {
    // Net::setParam replaces this layer's blobs; the module's layer reads its own in finalize.
    if (delegateOnly_) inner_->blobs = blobs;
    inner()->finalize(inputs, outputs);
    copyGeometry();
    // Decided anew at each finalize, because new input shapes can change which path fits.
    useFast_ = false;
    if (!fastPath_) return;

    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    const cv::Mat& w = blobs[0];
    // Equal channel counts in the input and in the weights' second size mean a single group, which
    // run insists on. Packed formats qualify only with a column block, while format 0 needs none.
    bool fast = preferableTarget == cv::dnn::DNN_TARGET_CPU && in.size() == 1 && out.size() == 1 &&
                kernel_size.size() == 2 && in[0].dims == 4 && out[0].dims == 4 && in[0].type() == CV_32F &&
                in[0].size[1] == w.size[1] && (dataFormat_ == 0 || columnBlock_ > 0);
    for (size_t d : dilations) fast = fast && d == 1;
    if (fast) {
        const bool valid = padMode == "VALID";
        // An empty padMode, as with explicit pads, is measured by the same rule as "SAME", so such
        // a layer goes fast only if its output size agrees with it. For a 3x3 kernel the column
        // block must be a multiple of 3 * 3 * 8 = 72; block 0 means unpacked and is exempt.
        const unsigned long kh = kernel_size[0], kw = kernel_size[1];
        // The kernel writes its own output plane; it must be the blob's.
        fast = conv_output_size(in[0].size[3], kw, strides[1], valid) == (unsigned long)out[0].size[3] &&
               conv_output_size(in[0].size[2], kh, strides[0], valid) == (unsigned long)out[0].size[2] &&
               (columnBlock_ == 0 || columnBlock_ % static_cast<int64_t>(kw * kh * 8) == 0);
    }
    useFast_ = fast;
    // inner_ has only seen the stored blob so far. It gets float weights now and is finalized a
    // second time, as it prepares its computation from the blobs there. innerPlain_ makes this
    // conversion happen once.
    if (!useFast_ && !innerPlain_) {
        inner_->blobs[0] = plainWeights(blobs, dataFormat_, columnBlock_, true);
        innerPlain_ = true;
        inner()->finalize(inputs, outputs);
    }
    const int cout = w.size[0];
    // Two slots beyond the channels repeat the last bias: with 8 channels, slots 8 and 9 equal
    // slot 7. Without a bias blob all of them are zero.
    biasvec_.assign(cout + 2, 0.f);
    if (blobs.size() >= 2) std::copy_n(blobs[1].ptr<float>(), cout, biasvec_.begin());
    biasvec_[cout] = biasvec_[cout + 1] = biasvec_[cout - 1];
}

bool FastConvolutionLayer::supportBackend(int backendId) {
    // The kernel works on plain CPU matrices, so a layer that may use it offers the OpenCV backend
    // only.
    if (!fastPath_) return inner()->supportBackend(backendId);
    return backendId == cv::dnn::DNN_BACKEND_OPENCV && inner()->supportBackend(backendId);
}

// Accepts one activation at a time; an empty pointer, with which the module detaches layers,
// clears both places it may be held in.
bool FastConvolutionLayer::setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) {
    if (layer.empty()) {
        activ_.release();
        innerActivated_ = false;
        inner()->setActivation(layer);
        return false;
    }
    if (!activ_.empty() || innerActivated_) return false;
    // inner_ can take the activation only if nothing of this layer has to run between the
    // convolution and it. With relu_slope set, another kind of activation must wait until the
    // slope is applied, so it is kept in activ_. A slope activation taken by inner_ replaces
    // relu_slope, which applySlopeAndActivation then skips.
    if (!useFast_ && (reluSlopeParam_ < 0 || isSlopeActivation(layer))) {
        innerActivated_ = inner()->setActivation(layer);
        return innerActivated_;
    }
    activ_ = layer;
    return true;
}

bool FastConvolutionLayer::tryFuse(cv::Ptr<cv::dnn::Layer>& top) {
    // In the other formats inner_ may still hold the stored blob, which is no set of plain float
    // weights to fold into.
    if (dataFormat_ != 0) return false;
    const bool fused = inner()->tryFuse(top);
    // The folded weights live in the module's layer.
    if (fused) useFast_ = false;
    return fused;
}

bool FastConvolutionLayer::tryQuantize(const std::vector<std::vector<float>>& scales,
                                       const std::vector<std::vector<int>>& zeropoints,
                                       cv::dnn::LayerParams& params) {
    if (!delegateOnly_) return false;
    return inner()->tryQuantize(scales, zeropoints, params);
}

// Finishes the output of inner_ in place: first the layer's own slope, then the activation kept in
// activ_, an order that matters as the activation expects the sloped values.
void FastConvolutionLayer::applySlopeAndActivation(cv::OutputArrayOfArrays outputs) const {
    const bool slope = reluSlopeParam_ >= 0 && !innerActivated_;
    if (!slope && activ_.empty()) return;
    forEachOutputPlaneSet(outputs, [&](float* data, int channels, size_t plane) {
        if (slope) leakyRelu(data, static_cast<size_t>(channels) * plane, reluSlopeParam_);
        if (!activ_.empty()) activ_->forwardSlice(data, data, (int)plane, plane, 0, channels);
    });
}

void FastConvolutionLayer::forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                                   cv::OutputArrayOfArrays internals) {
    if (!useFast_) {
        inner()->forward(inputs, outputs, internals);
        applySlopeAndActivation(outputs);
        return;
    }
    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    CV_Assert(in.size() == 1 && out.size() == 1);
    const int cout = blobs[0].size[0];
    // Rebuilt on every pass because activationSlopes may overwrite the entries. The vector has the
    // same two extra slots as biasvec_.
    slopes_.clear();
    if (reluSlopeParam_ >= 0) slopes_.assign(cout + 2, reluSlopeParam_);
    const bool kernelSlopes = !activ_.empty() && activationSlopes(activ_, cout, slopes_);
    // run only tells code 1 from the rest: -1 and 0 both give valid = 0.
    const int padModeCode = padMode.empty() ? -1 : padMode == "SAME" ? 0 : 1;
    run(in[0], out[0], blobs[0], true, dataFormat_, scalesData_, quantRange_, columnBlock_, biasvec_, slopes_,
        cv::Size((int)kernel_size[1], (int)kernel_size[0]), cv::Size((int)pads_begin[1], (int)pads_begin[0]),
        padModeCode, cv::Size((int)strides[1], (int)strides[0]), cv::Size((int)dilations[1], (int)dilations[0]),
        in[0].size[1] / blobs[0].size[1], widened_);
    // An activation that could not be expressed as slopes is applied here in place, after the
    // kernel has added the bias and any relu_slope.
    if (!activ_.empty() && !kernelSlopes) {
        const size_t plane = static_cast<size_t>(out[0].size[2]) * out[0].size[3];
        activ_->forwardSlice(out[0].ptr<float>(), out[0].ptr<float>(), (int)plane, plane, 0, cout);
    }
}

// Calls the kernel once for a batch of one image, directly into the output or through widened
// buffers. All state comes in as arguments, and widened is scratch memory whose capacity is reused
// between passes.
void FastConvolutionLayer::run(const cv::Mat& input, cv::Mat& output, const cv::Mat& weights, bool new_mode,
                               int wformat, const float* scales, const float* range, int64_t columnBlock,
                               const std::vector<float>& biasvec, const std::vector<float>& slopes,
                               cv::Size kernel, cv::Size pad, int padModeCode, cv::Size stride, cv::Size dilation,
                               int ngroups, WidenedPlanes& widened) {
    CV_Assert(!(new_mode && input.size[0] != 1));
    CV_Assert(dilation.area() == 1 && ngroups == 1 && input.size[0] == 1 && wformat >= 0);
    const int valid = padModeCode == 1 ? 1 : 0;
    const unsigned long width = input.size[3], height = input.size[2], cin = input.size[1],
                        cout = output.size[1];
    // The kernel derives its output size from the input and writes through a bare pointer, so a
    // blob of another size would be overrun or left partly unset.
    CV_Assert(fast_conv_op != nullptr && input.isContinuous() && output.isContinuous() &&
              output.type() == CV_32F && output.size[0] == 1 &&
              conv_output_size(width, kernel.width, stride.width, valid == 1) == (unsigned long)output.size[3] &&
              conv_output_size(height, kernel.height, stride.height, valid == 1) == (unsigned long)output.size[2]);
    // Empty vectors are passed as null pointers. The casts are needed because the struct's fields
    // are not const.
    postprocess_data post{slopes.empty() ? nullptr : const_cast<float*>(slopes.data()),
                          biasvec.empty() ? nullptr : const_cast<float*>(biasvec.data()),
                          const_cast<float*>(scales), 0};
    // The low part of mode is the weight format, and the flags are added to it as bits.
    int mode = wformat;
    if (packed_weights_mode) {
        if (cin > 7) mode |= kConvSmallBlocks;
        // The channel-blocked result is only written where it takes no more room than the
        // planar blob holds.
        if (!(width == 14 && stride.width == 2) && cout % 8 == 0) mode |= kConvBlockedOutput;
    }
    // For a 3x3 kernel the first value is 72. The block fits an int, as the constructor limits it
    // to INT_MAX, and without column blocks the kernel gets a null pointer instead.
    gemm_params hint{kernel.width * kernel.height * 8, static_cast<int>(columnBlock)};
    gemm_params* params = columnBlock == 0 ? nullptr : &hint;
    // The weights may really be bytes or 16-bit values; the format in mode tells the kernel how to
    // read them.
    const float* w = reinterpret_cast<const float*>(weights.data);
    const unsigned long outW = output.size[3], outH = output.size[2];
    // Output rows that are not whole groups of 8 pixels send the kernel down a slow path:
    // zero columns on the right give it rows of a multiple of 8, whose surplus outputs are
    // dropped. The real outputs read the same taps, those columns standing for the outside.
    const bool oneByOne = kernel.area() == 1 && stride.area() == 1 && pad.area() == 0;
    // Blocked output also has to go straight into the blob, since the copy back at the end works
    // on planar rows of outW8 values.
    if (outW % 8 == 0 || oneByOne || (mode & kConvBlockedOutput) != 0) {
        fast_conv_op(output.ptr<float>(), input.ptr<float>(), w, width, height, cin, cout, kernel.width,
                     kernel.height, pad.width, pad.height, valid, stride.width, stride.height, &post, mode, range,
                     params);
        return;
    }
    // Rounds up to a multiple of 8. With stride 2, no VALID padding and an input 26 wide, 13
    // outputs become 16 and wideW is 32, so six zero columns are added. With VALID, kernel 3,
    // stride 1 and width 15, 13 outputs again become 16 and wideW is 16 + 3 - 1 = 18.
    const unsigned long outW8 = (outW + 7) / 8 * 8;
    const unsigned long wideW = valid ? outW8 * stride.width + kernel.width - 1 : outW8 * stride.width;
    CV_Assert(conv_output_size(wideW, kernel.width, stride.width, valid == 1) == outW8);
    widened.input.resize(cin * height * wideW);
    widened.output.resize(cout * outH * outW8);
    const float* src = input.ptr<float>();
    // The data is planar, so the rows of all channels can be treated as one stack of cin * height
    // rows.
    for (unsigned long row = 0; row < cin * height; ++row) {
        float* wide = widened.input.data() + row * wideW;
        std::copy_n(src + row * width, width, wide);
        std::fill(wide + width, wide + wideW, 0.f);
    }
    fast_conv_op(widened.output.data(), widened.input.data(), w, wideW, height, cin, cout, kernel.width,
                 kernel.height, pad.width, pad.height, valid, stride.width, stride.height, &post, mode, range, params);
    // With 13 real outputs out of 16, row r is read from r * 16 and written to r * 13, leaving out
    // the last three values of each wide row.
    float* dst = output.ptr<float>();
    for (unsigned long row = 0; row < cout * outH; ++row)
        std::copy_n(widened.output.data() + row * outW8, outW, dst + row * outW);
}

}  // namespace korvilan
