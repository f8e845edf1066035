// Head networks of any channel width, in the topology the head network's call sequence fixes
// (59 records; 12 channels out of the first block, 7 output planes), for a 512 x 512 crop.
#pragma once

#include "network_fixtures/network_fixtures.h"

namespace network_fixtures {

// Channels of each block's output, in record order, and the kernel of the convolution that
// ends each block (and of record 15): 1 or 3.
struct HeadWidths {
    int encoder256 = 8, encoder128 = 8;  // blocks 3 and 6
    int half256 = 8, half128 = 8;        // blocks 9 and 12, on the pooled input
    int join128 = 8;                     // record 15
    int down[5] = {8, 8, 8, 8, 8};       // blocks 16 to 28: 64 x 64 down to 4 x 4
    int bottom = 8;                      // block 31
    int up[6] = {8, 8, 8, 8, 8, 8};      // blocks 34 to 49: 8 x 8 up to 256 x 256
    int stage = 8;                       // the half-resolution output stage (52, 53)
    int full = 8;                        // block 54
    int mixKernel = 1;
};
// Every width the same.
HeadWidths uniformHeadWidths(int width);
// A full-size network: widening to 256 channels at 16 x 16 and below, 64 channels plus the 12
// of the first block and the 32 of the half-resolution stage at full resolution, 3 x 3 mixing.
HeadWidths fullHeadWidths();

// The 59 records with zero weights and biases.
Network headNetwork(const HeadWidths& widths);

// The final stage's biases: the 7 output planes become tanh(bias), whatever the crop.
void setHeadConstant(Network& net, const float (&planeBias)[7]);

// Carries the crop through the full-resolution skip path to the texture planes, which become
// tanh(x) of each input value x; planes 3 to 6 (multipliers, mask, bald and full geometry)
// become tanh(geometryBias). Needs widths.full of at least 3.
void setHeadWiring(Network& net, const float (&geometryBias)[4]);

}  // namespace network_fixtures
