/*
 * Turns a 512 x 512 colour crop into a head texture, two geometry maps, a hair mask and hair
 * multipliers. Both public predict functions check the crop, load the layer records and go through
 * predictLoaded, which runs runHeadLayers and has headOutputs convert the seven result planes. In
 * runHeadLayers, a holds a block's input and b its result; swapping them passes data on without a
 * copy, while results needed later are copied to skip0, skip1 or t. A failed working reservation
 * returns -1 and leaves the output images untouched.
 */
#include "nn/networks/head_network.h"

#include "foundation/check.h"
#include "nn/channel_relayout.h"
#include "nn/engine/layer_runners.h"
#include "nn/networks/network_input.h"

#include <opencv2/imgproc.hpp>

namespace korvilan {

namespace {

constexpr int kRoiSize = 512;
constexpr int kGeometrySize = 256;

// 2 x 2 means of the three input planes (512 -> 256), summed in a fixed order.
void poolInput(const Tensor& input, Tensor& out) {
    out.shape(3, kGeometrySize, kGeometrySize);
    for (int c = 0; c < 3; ++c) {
        const float* p = input.data() + uint64_t(c) * kRoiSize * kRoiSize;
        float* o = out.data() + uint64_t(c) * kGeometrySize * kGeometrySize;
        for (int y = 0; y < kGeometrySize; ++y)
            for (int x = 0; x < kGeometrySize; ++x) {
                // Output x = 3, y = 5 averages input columns 6 and 7 of rows 10 and 11. The order
                // of the sum matters because float addition is not associative: another grouping
                // can change the last bits.
                const float* q = p + uint64_t(2 * y) * kRoiSize + 2 * x;
                o[y * kGeometrySize + x] = (((q[0] + q[1]) + q[kRoiSize]) + q[kRoiSize + 1]) * 0.25f;
            }
    }
}

// first's planes, then second's, of one plane size.
void concatChannels(const Tensor& first, const Tensor& second, Tensor& out) {
    CHECK(first.width == second.width && first.height == second.height)
        << "the head network joins a " << first.width << " x " << first.height << " tensor with a "
        << second.width << " x " << second.height << " one";
    // out must be neither first nor second, since emptying it would drop their values before they
    // are read. Planes lie one after another, so appending the second tensor joins along the
    // channels.
    out.values.resize(0);
    CHECK(out.values.append(first.data(), first.size()) && out.values.append(second.data(), second.size()))
        << "Unable to allocate memory for the head network";
    out.channels = first.channels + second.channels;
    out.width = first.width;
    out.height = first.height;
}

}  // namespace

int runHeadLayers(const LayerList& net, const Tensor& input, Tensor& d) {
    CHECK(net.size() == kHeadNetworkRecords)
        << "the head network has " << kHeadNetworkRecords << " layer records, its file holds " << net.size();
    CHECK(input.channels == 3 && input.width == kRoiSize && input.height == kRoiSize)
        << "the head network takes 3 planes of 512 x 512";
    Tensor a, b, s, skip0, skip1, t[6];
    if (!a.reserveWorking(kHeadWorkingFloats) || !b.reserveWorking(kHeadWorkingFloats)) return -1;

    // Full resolution, then the encoder.
    a.copyFrom(input);
    runDeformableBlock(net, 0, a, s, b);
    // Kept until the join before record 54, which needs this full-resolution result.
    skip0.copyFrom(b);
    a.copyFrom(skip0);
    runDeformableBlock(net, 3, a, s, b);
    a.swap(b);
    runDeformableBlock(net, 6, a, s, b);
    a.swap(b);
    // The swap has put the latest result in a, and poolInput overwrites a next, so it must be
    // copied here.
    skip1.copyFrom(a);
    // The half-resolution branch, joined with the main one.
    poolInput(input, a);
    runDeformableBlock(net, 9, a, s, b);
    t[0].copyFrom(b);
    a.swap(b);
    runDeformableBlock(net, 12, a, s, b);
    // skip1's planes come first; record 15's filters depend on this channel order.
    concatChannels(skip1, b, a);
    skip1.release();
    runConvolution(net[15], a, b, 1);
    t[1].copyFrom(b);
    a.swap(b);
    // Runs records 16, 19, 22, 25 and 28. After each swap the result is in a; the first four are
    // kept as t[2] to t[5], and the fifth goes on to record 31.
    for (int i = 0; i < 5; ++i) {
        runDeformableBlock(net, 16 + 3 * i, a, s, b);
        a.swap(b);
        if (i < 4) t[i + 2].copyFrom(a);
    }
    // The loop leaves its last result in a, which the padding below writes to, so the result moves
    // back to b first.
    a.swap(b);
    padForRecord(net[31], b, a, kBorderWrap);
    runDeformableBlock(net, 31, a, s, b);
    // The decoder.
    runDecoder(net, 34, t, 6, a, s, b, kBorderWrap);
    // The half-resolution stage, and the full-resolution join of the decoder, that stage
    // and the first block's output.
    runDeformableStage(net, 52, b, s, d, 3);
    CHECK(net[53].filter_count == d.channels)
        << "layer record 53 has " << net[53].filter_count << " filters and " << d.channels << " outputs";
    CHECK(skip0.channels == 12) << "the head network's first block gives 12 channels, not " << skip0.channels;
    // b and d must both stay intact up to this join; after it, record 54 reuses b and the stage at
    // record 57 reuses d.
    joinUpsampled(net[54], {&b, &d}, skip0, a, kBorderWrap);
    runDeformableBlock(net, 54, a, s, b);
    runDeformableStage(net, 57, b, s, d, 3);
    CHECK(d.channels == 7 && d.width == kRoiSize && d.height == kRoiSize)
        << "the head network gives 7 planes of 512 x 512, not " << d.channels << " of " << d.width
        << " x " << d.height;
    return 0;
}

// Expects at least seven planes of one size: 0 to 2 hold the colour, 3 the multipliers, 4 the
// mask, 5 the bald geometry and 6 the hair's offset over it.
void headOutputs(const Tensor& planes, cv::Mat& texture, cv::Mat& baldGeometry,
                 cv::Mat& fullGeometry, cv::Mat& hairMask, cv::Mat& hairMultipliers) {
    const int rows = static_cast<int>(planes.height), cols = static_cast<int>(planes.width);
    const uint64_t n = uint64_t(rows) * uint64_t(cols);
    const float* D[7];
    for (int k = 0; k < 7; ++k) D[k] = planes.data() + k * n;
    cv::Mat tex(rows, cols, CV_8UC3), mask(rows, cols, CV_32FC1), mult(rows, cols, CV_32FC1);
    cv::Mat bald(rows, cols, CV_32FC1), full(rows, cols, CV_32FC1);
    uint8_t* px = tex.ptr<uint8_t>();
    float* m = mask.ptr<float>();
    float* h = mult.ptr<float>();
    float* g = bald.ptr<float>();
    float* f = full.ptr<float>();
    for (uint64_t j = 0; j < n; ++j) {
        // Maps -1..1 to 0..255: -1 gives 0, 0 gives 127.49999 and so 127, and 1 gives 255; values
        // beyond are clamped. Plane 0 goes to the pixel's last byte, so the colour order is
        // reversed.
        px[3 * j + 2] = cv::saturate_cast<uint8_t>((D[0][j] + 1.f) * 127.49999f);
        px[3 * j + 1] = cv::saturate_cast<uint8_t>((D[1][j] + 1.f) * 127.49999f);
        px[3 * j + 0] = cv::saturate_cast<uint8_t>((D[2][j] + 1.f) * 127.49999f);
        m[j] = (D[4][j] + 1.f) * 0.5f;
        // A plane value of 0 gives a multiplier of 1, -1 gives 0 and 1 gives 2.
        h[j] = D[3][j] + 1.f;
        g[j] = (D[5][j] + 1.f) * 0.5f;
        // Uses m[j] and g[j], so both must be set first. With a mask of 1, g = 0.5 and a plane 6
        // value of -1, the result is 0.003 + 0.5 = 0.503; with a mask of 0 it is the bald geometry
        // alone.
        f[j] = ((D[6][j] + 1.f) * 0.5f + 0.003f) * m[j] + g[j];
    }
    texture = tex;
    hairMask = mask;
    hairMultipliers = mult;
    // From 512 to 256, nearest sampling takes every second pixel of every second row and blends
    // nothing. Unlike the assignments above, resize writes in place when the destination already
    // has this size and type, so data shared with it changes.
    cv::resize(bald, baldGeometry, cv::Size(kGeometrySize, kGeometrySize), 0, 0, cv::INTER_NEAREST);
    cv::resize(full, fullGeometry, cv::Size(kGeometrySize, kGeometrySize), 0, 0, cv::INTER_NEAREST);
}

namespace {

void checkRoi(const cv::Mat& roi) {
    CHECK(roi.type() == CV_8UC3 && roi.rows == kRoiSize && roi.cols == kRoiSize)
        << "the head network takes a 512 x 512 colour crop, not " << roi.cols << " x " << roi.rows
        << " of type " << roi.type();
}

int predictLoaded(LayerList& net, const cv::Mat& roi, cv::Mat& texture, cv::Mat& baldGeometry,
                  cv::Mat& fullGeometry, cv::Mat& hairMask, cv::Mat& hairMultipliers) {
    Tensor input, out;
    imagePlanes(roi, input);
    const int status = runHeadLayers(net, input, out);
    // Released before the status is examined, so the failing path frees the layer buffers too.
    releaseLayerBuffers(net);
    if (status != 0) return status;
    headOutputs(out, texture, baldGeometry, fullGeometry, hairMask, hairMultipliers);
    return 0;
}

}  // namespace

int predictHead(std::istream& network, const cv::Mat& roi, cv::Mat& texture, cv::Mat& baldGeometry,
                cv::Mat& fullGeometry, cv::Mat& hairMask, cv::Mat& hairMultipliers,
                const char* referenceDir) {
    const int64_t start = cv::getTickCount();
    // Checked before loading, so a wrong crop fails without the cost of reading the network.
    checkRoi(roi);
    LayerList net;
    loadNetwork(network, referenceDir, net, start);
    return predictLoaded(net, roi, texture, baldGeometry, fullGeometry, hairMask, hairMultipliers);
}

int mxnet_predict_head(const std::string& path, const cv::Mat& roi, cv::Mat& texture,
                       cv::Mat& baldGeometry, cv::Mat& fullGeometry, cv::Mat& hairMask,
                       cv::Mat& hairMultipliers, const char* referenceDir) {
    checkRoi(roi);
    LayerList net;
    loadNetworkResource(path, referenceDir, net);
    return predictLoaded(net, roi, texture, baldGeometry, fullGeometry, hairMask, hairMultipliers);
}

}  // namespace korvilan
