/*
 * Runs the hair segmenter and the haircut classifier on a network read from a stream or from the
 * resource store. Each public function loads the layer records into its own list and passes it to
 * segmentLoaded or classifyLoaded, which check the record count, lay the image out as planes, run
 * the blocks and convert the result to a cv::Mat. Tensor a takes each block's padded input and b
 * its result, which feeds the next block.
 */
#include "nn/networks/hair_networks.h"

#include "foundation/check.h"
#include "nn/channel_relayout.h"
#include "nn/engine/layer_runners.h"
#include "nn/networks/network_input.h"

#include <algorithm>
#include <cmath>

namespace korvilan {

namespace {

// The runners are given fixed record indices, so a file with another count has to fail before the
// first one is used.
void expectRecords(const LayerList& net, uint64_t count, const char* network) {
    CHECK(net.size() == count) << "the " << network << " has " << count
                               << " layer records, its file holds " << net.size();
}

// Pads `current` for record r into a, then runs the block on r; the result is in b.
void padAndBlock(const LayerList& net, uint64_t r, const Tensor& current, Tensor& a, Tensor& s, Tensor& b) {
    // current may be b itself, because its values are padded into a before the block overwrites b.
    padForRecord(net[r], current, a, kBorderReplicate);
    runDeformableBlock(net, r, a, s, b);
}

void leakyRelu(Tensor& t) {
    float* v = t.data();
    // The negated test also sends NaN through the multiplication, where it stays NaN; -1 becomes
    // -0.2.
    for (uint64_t i = 0; i < t.size(); ++i)
        if (!(v[i] > 0.f)) v[i] *= 0.2f;
}

void segmentLoaded(LayerList& net, const cv::Mat& image, cv::Mat& mask, bool floatMask) {
    expectRecords(net, kSegmenterRecords, "hair segmentation network");
    Tensor planes;
    imagePlanes(image, planes);
    Tensor a, b, s, d, t[6];
    a.reserveWorking(kSegmenterWorkingFloats);
    b.reserveWorking(kSegmenterWorkingFloats);
    // Named as the failure messages name them.
    const struct { const float* data; } input{a.data()}, output{b.data()};
    CHECK(input.data) << "Unable to allocate memory";
    CHECK(output.data) << "Unable to allocate memory";

    padAndBlock(net, 0, planes, a, s, b);
    t[0].copyFrom(b);
    // Blocks are three records apart: i = 0 runs record 3 and i = 5 runs record 18. t[0] to t[5]
    // keep the results of records 0 to 15 for the decoder; record 18's result is only passed on,
    // as t has no seventh place.
    for (int i = 0; i < 6; ++i) {
        padAndBlock(net, 3 + 3 * i, b, a, s, b);
        if (i < 5) t[i + 1].copyFrom(b);
    }
    padAndBlock(net, 21, b, a, s, b);
    runDecoder(net, 24, t, 6, a, s, b, kBorderReplicate);
    runDeformableStage(net, 42, b, s, d, 0);
    releaseLayerBuffers(net);
    // The copies below read image.total() floats from d, so its shape must match the image first.
    CHECK(d.channels == 1 && d.width == image.cols && d.height == image.rows)
        << "the hair segmentation network gives " << d.channels << " planes of " << d.width << " x "
        << d.height << " for a " << image.cols << " x " << image.rows << " image";

    const uint64_t n = image.total();
    if (floatMask) {
        cv::Mat out(image.rows, image.cols, CV_32FC1);
        std::copy(d.data(), d.data() + n, out.ptr<float>());
        // Assignment points mask at new data; a buffer the caller held behind it is not written.
        mask = out;
        return;
    }
    cv::Mat out(image.rows, image.cols, CV_8UC1);
    uint8_t* m = out.ptr<uint8_t>();
    for (uint64_t j = 0; j < n; ++j) {
        // An output of 0.5 gives 127.5, which rounds to the even 128, and 1.2 gives 306, held to
        // 255. The range is tested before the cast because converting an out-of-range float to
        // uint8_t is undefined.
        const float v = d.data()[j] * 255.f;
        // Not a number counts as below 0.
        m[j] = !(v >= 0.f) ? 0 : v > 255.f ? 255 : static_cast<uint8_t>(std::nearbyint(v));
    }
    mask = out;
}

void classifyLoaded(LayerList& net, const cv::Mat& image, const cv::Mat& hairMask, cv::Mat& scores) {
    expectRecords(net, kClassifierRecords, "haircut classification network");
    Tensor input;
    imagePlanes(image, input);
    appendMaskPlane(hairMask, input);
    Tensor a, b, s;
    // Runs records 0, 3, 6, 9 and 12; the first block reads the image and mask planes, the later
    // ones the previous result.
    for (uint64_t r = 0; r <= 12; r += 3) padAndBlock(net, r, r == 0 ? input : b, a, s, b);

    // Global average over the plane the last block wrote.
    const uint64_t C = static_cast<uint64_t>(b.channels);
    const uint64_t P = static_cast<uint64_t>(b.width) * static_cast<uint64_t>(b.height);
    // a can be reshaped to one value per channel because b still holds the planes being averaged.
    // For 4 x 4 planes P is 16 and inv is 0.0625.
    a.shape(b.channels, 1, 1);
    const float inv = 1.f / static_cast<float>(P);
    for (uint64_t c = 0; c < C; ++c) {
        float sum = 0.f;
        for (uint64_t i = 0; i < P; ++i) sum += b.data()[c * P + i];
        a.data()[c] = sum * inv;
    }
    leakyRelu(a);
    runFullyConnected(net[15], a, b);
    leakyRelu(b);
    releaseLayerBuffers(net);
    cv::Mat out(1, static_cast<int>(b.size()), CV_32FC1);
    std::copy(b.data(), b.data() + b.size(), out.ptr<float>());
    scores = out;
}

}  // namespace

void segmentHaircut(std::istream& network, const cv::Mat& image, cv::Mat& mask, bool floatMask,
                    const char* referenceDir) {
    const int64_t start = cv::getTickCount();
    LayerList net;
    loadNetwork(network, referenceDir, net, start);
    segmentLoaded(net, image, mask, floatMask);
}

void mxnet_segment_haircut(const std::string& path, const cv::Mat& image, cv::Mat& mask,
                           bool floatMask, const char* referenceDir) {
    LayerList net;
    loadNetworkResource(path, referenceDir, net);
    segmentLoaded(net, image, mask, floatMask);
}

void classifyHaircut(std::istream& network, const cv::Mat& image, const cv::Mat& hairMask,
                     cv::Mat& scores, const char* referenceDir) {
    const int64_t start = cv::getTickCount();
    LayerList net;
    loadNetwork(network, referenceDir, net, start);
    classifyLoaded(net, image, hairMask, scores);
}

void mxnet_classify_haircut(const std::string& path, const cv::Mat& image, const cv::Mat& hairMask,
                            cv::Mat& scores, const char* referenceDir) {
    // The records live for this call alone, so each classification loads the network again.
    LayerList net;
    loadNetworkResource(path, referenceDir, net);
    classifyLoaded(net, image, hairMask, scores);
}

}  // namespace korvilan
