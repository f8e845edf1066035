// Writes the seed inputs of the layer-record reader's fuzz target with the network generator:
// a haircut classifier (8-bit codes) and a hair segmenter (floats) of small widths with random
// weights, a block whose offsets are pixel-blocked (16-bit codes), and a run of single records
// of unusual geometry (a 1 x 3 kernel with strides, two offset groups, 13 outputs, a dense
// record in 8-bit codes).
#include "network_fixtures/hair_network_fixtures.h"

#include "foundation/file_system.h"

#include <cstdio>

using namespace network_fixtures;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_layer_record_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    makeDirectoryWithParents(folder);

    Network classifier = classifierNetwork(uniformClassifierWidths(2, 32, 3));
    fillRandom(classifier, 1);
    writeNetwork(folder + "/classifier.bin", classifier, 1);

    Network segmenter = segmenterNetwork(uniformSegmenterWidths(2, 64));
    fillRandom(segmenter, 2);
    writeNetwork(folder + "/segmenter.bin", segmenter, 0);

    Network block;
    appendBlock(block, 32, 3, 6, 5, 3, 1, 1, 1, 1);
    fillRandom(block, 3);
    writeNetwork(folder + "/block.bin", block, 2);

    Network records;
    appendStage(records, 4, 13, 7, 5, 3, 2, 1, 2);
    records.push_back(convolution(3, 13, 9, 4, 3, 2, 0));
    reshape(records.back(), 1, 3, 2, 0);
    records.push_back(dense(12, 5));
    fillRandom(records, 4);
    writeNetwork(folder + "/records.bin", records, 1);
    return 0;
}
