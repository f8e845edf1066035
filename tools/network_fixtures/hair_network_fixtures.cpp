/*
 * Builds hair segmentation and haircut classification networks as flat lists of records, then sets
 * a few weights so that the output can be worked out by hand. The setters address records by fixed
 * position, so both builders check the final count. Run one setter on a freshly built network,
 * since it leaves the weights it does not name as they were.
 */
#include "network_fixtures/hair_network_fixtures.h"

#include "foundation/check.h"

namespace network_fixtures {

SegmenterWidths uniformSegmenterWidths(int width, int size) {
    SegmenterWidths w;
    w.size = size;
    for (int& d : w.down) d = width;
    for (int& u : w.up) u = width;
    return w;
}

Network segmenterNetwork(const SegmenterWidths& w) {
    CHECK(w.size % 64 == 0 && w.size > 0) << "segmenter crop " << w.size;
    Network net;
    // Every block reads a bordered input through unpadded 3 x 3 kernels.
    int channels = 3, size = w.size;
    // Six of the eight blocks halve the size, so a crop of 64 reaches 1 x 1; hence the multiple of
    // 64.
    for (int i = 0; i < 8; ++i) {  // 0, 3, ..., 21
        const int stride = i == 0 || i == 7 ? 1 : 2;
        appendBlock(net, channels, w.down[i], size + 2, size + 2, 3, stride, 0, 1, w.mixKernel);
        channels = w.down[i];
        size = outW(net, net.size() - 1);
    }
    for (int i = 0; i < 6; ++i) {  // 24, ..., 39, joined with blocks 15, 12, ..., 0
        size *= 2;
        // Doubling first matches the skip's size: for a crop of 64, the first pass joins block 15
        // at 2 x 2.
        appendBlock(net, channels + w.down[5 - i], w.up[i], size + 2, size + 2, 3, 1, 0, 1, w.mixKernel);
        channels = w.up[i];
    }
    appendStage(net, channels, 1, size, size, 3, 1, 1, 1);  // 42
    CHECK(net.size() == 44) << net.size();
    return net;
}

void setSegmenterConstant(Network& net, float value) { net[43].bias[0] = value; }

void setSegmenterWiring(Network& net, float gain) {
    net[1].centre(0, 0) = 1.f;
    // Inputs down to -1 become non-negative, where a leaky ReLU changes nothing; x = 0.5 with gain
    // 2 gives 3.
    net[1].bias[0] = 1.f;
    net[2].centre(0, 0) = 1.f;
    // Block 39 joins (decoder, block 0's output): take block 0's first plane.
    net[40].centre(0, net[40].head.cin - net[2].head.cout) = 1.f;
    net[41].centre(0, 0) = 1.f;
    net[43].centre(0, 0) = gain;
}

ClassifierWidths uniformClassifierWidths(int width, int size, int outputs) {
    ClassifierWidths w;
    w.size = size;
    w.outputs = outputs;
    for (int& b : w.blocks) b = width;
    return w;
}

Network classifierNetwork(const ClassifierWidths& w) {
    CHECK(w.size % 32 == 0 && w.size > 0) << "classifier crop " << w.size;
    Network net;
    int channels = 4, size = w.size;
    for (int b : w.blocks) {
        appendBlock(net, channels, b, size + 2, size + 2, 3, 2, 0, 1, w.mixKernel);
        channels = b;
        size = outW(net, net.size() - 1);
    }
    net.push_back(dense(channels, w.outputs));
    CHECK(net.size() == 16) << net.size();
    return net;
}

void setClassifierConstant(Network& net, const std::vector<float>& scores) {
    for (size_t j = 0; j < scores.size(); ++j) net[15].bias[j] = scores[j];
}

void setClassifierWiring(Network& net) {
    for (size_t r = 0; r < 15; r += 3) {
        for (int c = 0; c < 4; ++c) {
            net[r + 1].centre(c, c) = 1.f;
            net[r + 2].centre(c, c) = 1.f;
        }
    }
    // x + 1 from the first block on, back to x in the dense layer.
    for (int c = 0; c < 4; ++c) {
        net[1].bias[c] = 1.f;
        // The diagonal of a table with cin weights per output: a plane averaging 0.25 arrives as
        // 1.25 and the bias returns it to 0.25.
        net[15].weights[size_t(c) * net[15].head.cin + c] = 1.f;
        net[15].bias[c] = -1.f;
    }
}

}  // namespace network_fixtures
