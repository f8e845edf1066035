// Fuzz target of the capture frame list (testImages.txt): no hang, and only frame numbers.
#include "capture/import/tod_base_importer.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_file::write("testImages.txt", data, size);
    fuzz_file::attempt([&] {
        std::vector<int> indices;
        TODBaseImporter(fuzz_file::folder()).importTestIndices(indices, "");
        for (int index : indices) fuzz_file::require(index >= 0);
        fuzz_file::require(indices.size() <= size / 1 + 1);
    });
    return 0;
}
