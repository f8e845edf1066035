// Hair segmentation (44 records) and haircut classification (16 records) networks of any
// channel width, in the topology their call sequences fix, for a square crop of `size`.
#pragma once

#include "network_fixtures/network_fixtures.h"

namespace network_fixtures {

struct SegmenterWidths {
    int size = 64;                           // crop side, a multiple of 64
    int down[8] = {4, 4, 4, 4, 4, 4, 4, 4};  // blocks 0 to 21 (block 21 keeps block 18's size)
    int up[6] = {4, 4, 4, 4, 4, 4};          // blocks 24 to 39
    int mixKernel = 1;
};
SegmenterWidths uniformSegmenterWidths(int width, int size);
Network segmenterNetwork(const SegmenterWidths& widths);
// The mask becomes the constant `value` (a linear output stage).
void setSegmenterConstant(Network& net, float value);
// Carries the crop's first plane (red of a BGR image) through the full-resolution skip path:
// the mask becomes gain*(x + 1) for each input value x.
void setSegmenterWiring(Network& net, float gain);

struct ClassifierWidths {
    int size = 64;                  // crop side, a multiple of 32
    int blocks[5] = {4, 4, 4, 4, 4};  // blocks 0 to 12, each halving the size
    int outputs = 6;                // haircuts scored
    int mixKernel = 1;
};
ClassifierWidths uniformClassifierWidths(int width, int size, int outputs);
Network classifierNetwork(const ClassifierWidths& widths);
// The scores become the leaky ReLU of `scores` (one per output).
void setClassifierConstant(Network& net, const std::vector<float>& scores);
// Carries each of the four input planes (red, green, blue, mask) to score c: the average of
// the plane over the pixels the strided blocks sample (every 32nd in each direction), leaky
// ReLU applied. Needs 4 channels in every block and 4 outputs.
void setClassifierWiring(Network& net);

}  // namespace network_fixtures
