/*
 * Builds the head network as a flat list of 59 records and gives it weights that make its output
 * predictable. The width helpers choose the channel counts, and headNetwork turns them into
 * records whose input channels match what earlier blocks produce. setHeadConstant and
 * setHeadWiring then write into fixed record numbers, so they depend on the exact order in which
 * headNetwork appends. Both expect a network whose other weights are still zero.
 */
#include "network_fixtures/head_network_fixture.h"

#include "foundation/check.h"

#include <algorithm>

namespace network_fixtures {

namespace {

constexpr int kCrop = 512;

}  // namespace

HeadWidths uniformHeadWidths(int width) {
    HeadWidths w;
    // mixKernel is not touched and keeps its default of 1.
    w.encoder256 = w.encoder128 = w.half256 = w.half128 = w.join128 = w.bottom = w.stage = w.full = width;
    for (int& d : w.down) d = width;
    for (int& u : w.up) u = width;
    return w;
}

HeadWidths fullHeadWidths() {
    HeadWidths w;
    w.encoder256 = 32;
    w.encoder128 = 64;
    w.half256 = 32;
    w.half128 = 64;
    w.join128 = 128;
    const int down[5] = {128, 192, 256, 256, 256};
    const int up[6] = {256, 256, 192, 128, 96, 64};
    std::copy(down, down + 5, w.down);
    w.bottom = 256;
    std::copy(up, up + 6, w.up);
    w.stage = 32;
    w.full = 32;
    w.mixKernel = 3;
    return w;
}

Network headNetwork(const HeadWidths& w) {
    Network net;
    const int mix = w.mixKernel;
    // Unbordered inputs: 3 x 3 kernels padded by 1; strides 2 halve the size.
    appendBlock(net, 3, 12, kCrop, kCrop, 3, 1, 1, 1, mix);                     // 0
    // A block adds three records: offsets, deformable, mix. The numbers at the right are the index
    // of each block's first record.
    appendBlock(net, 12, w.encoder256, kCrop, kCrop, 3, 2, 1, 1, mix);          // 3
    appendBlock(net, w.encoder256, w.encoder128, 256, 256, 3, 2, 1, 1, mix);   // 6
    appendBlock(net, 3, w.half256, 256, 256, 3, 1, 1, 1, mix);                  // 9
    appendBlock(net, w.half256, w.half128, 256, 256, 3, 2, 1, 1, mix);         // 12
    // Joins blocks 6 and 12, which both end at 128 x 128.
    net.push_back(convolution(w.encoder128 + w.half128, w.join128, 128, 128, mix, 1, (mix - 1) / 2));
    int channels = w.join128, size = 128;
    for (int d : w.down) {  // 16, 19, 22, 25, 28
        appendBlock(net, channels, d, size, size, 3, 2, 1, 1, mix);
        channels = d;
        size /= 2;
    }
    // Bordered inputs from here on: unpadded 3 x 3 kernels.
    appendBlock(net, channels, w.bottom, size + 2, size + 2, 3, 1, 0, 1, mix);  // 31
    channels = w.bottom;
    // Skips run deepest first: the 8 x 8 step joins down[3], the 256 x 256 step joins block 9.
    // With full widths the first step reads 256 + 256 = 512 channels.
    const int skips[6] = {w.down[3], w.down[2], w.down[1], w.down[0], w.join128, w.half256};
    for (int i = 0; i < 6; ++i) {  // 34 ... 49
        size *= 2;
        appendBlock(net, channels + skips[i], w.up[i], size + 2, size + 2, 3, 1, 0, 1, mix);
        channels = w.up[i];
    }
    appendStage(net, channels, w.stage, 256, 256, 3, 1, 1, 1);                        // 52
    appendBlock(net, channels + w.stage + 12, w.full, kCrop + 2, kCrop + 2, 3, 1, 0, 1, mix);  // 54
    appendStage(net, w.full, 7, kCrop, kCrop, 3, 1, 1, 1);                           // 57
    CHECK(net.size() == 59) << net.size();
    return net;
}

void setHeadConstant(Network& net, const float (&planeBias)[7]) {
    for (int c = 0; c < 7; ++c) net[58].bias[c] = planeBias[c];
}

void setHeadWiring(Network& net, const float (&geometryBias)[4]) {
    CHECK(net[56].head.cout >= 3) << "the wiring needs 3 channels in block 54";
    // The first block keeps x + 1 (never negative, so the leaky ReLUs pass it unchanged).
    for (int c = 0; c < 3; ++c) {
        net[1].centre(c, c) = 1.f;
        net[1].bias[c] = 1.f;
        net[2].centre(c, c) = 1.f;
    }
    // Block 54 picks those planes out of its join (decoder, stage, first block's 12).
    const int skip0 = net[55].head.cin - 12;
    // With all widths 3, block 54 reads 3 + 3 + 12 = 18 channels, so skip0 is 6. The bias of -1
    // takes back the 1 added in the first block.
    for (int c = 0; c < 3; ++c) {
        net[55].centre(c, skip0 + c) = 1.f;
        net[56].centre(c, c) = 1.f;
        net[58].centre(c, c) = 1.f;
        net[58].bias[c] = -1.f;
    }
    for (int c = 0; c < 4; ++c) net[58].bias[3 + c] = geometryBias[c];
}

}  // namespace network_fixtures
