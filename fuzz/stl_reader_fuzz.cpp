// Fuzz target of the binary STL reader.
#include "fuzz_file.h"
#include "io/model_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_file::write("model.stl", data, size);
    fuzz_file::attempt([&] {
        std::vector<cv::Point3f> v, n;
        std::vector<std::vector<size_t>> f;
        morvane::loadModelFromBinSTL(path, &v, &n, &f);
        // The reader yields three unshared vertices and one normal per facet.
        fuzz_file::require(v.size() == 3 * f.size() && n.size() == f.size());
        // 80 header bytes, a 4-byte count and 50 per facet: two facets need 184.
        fuzz_file::require(84 + 50 * f.size() <= size);
    });
    return 0;
}
