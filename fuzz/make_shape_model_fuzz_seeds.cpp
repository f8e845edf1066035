// Writes the seed inputs of the compact shape-model reader's fuzz target: a model without
// cascades, one whose single splitless tree shifts every point, and two cascades of six depth-2
// trees over feature pixels anchored across the face.
#include "compact_model_fixture.h"
#include "foundation/file_system.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace shape_model_fixture;

bool write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_shape_model_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    makeDirectoryWithParents(folder);
    bool written = write(folder + "/initial.bin", bytes(initialOnly()));
    written = write(folder + "/shift.bin", bytes(constantShift())) && written;
    written = write(folder + "/cascades.bin", bytes(patternModel())) && written;
    return written ? 0 : 1;
}
