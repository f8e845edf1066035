// Fuzz target of the VRML reader.
#include "fuzz_file.h"
#include "io/model_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_file::write("model.wrl", data, size);
    fuzz_file::attempt([&] {
        std::vector<cv::Point3f> v;
        std::vector<std::vector<size_t>> f;
        std::vector<std::vector<cv::Point2d>> uv;
        std::string textureName;
        PhysicalUnits units;
        morvane::loadModelFromVRML(path, &v, &f, &uv, nullptr, &textureName, &units);
        // Every corner index must name a loaded vertex; with no vertices, no face may have a
        // corner.
        fuzz_file::require(fuzz_file::indicesInRange(f, v.size()));
        // A model may lack texture coordinates altogether. Otherwise the outer sizes must agree
        // first, because the loop below indexes f by positions in uv.
        fuzz_file::require(uv.empty() || uv.size() == f.size());
        for (size_t i = 0; i < uv.size(); ++i) fuzz_file::require(uv[i].size() == f[i].size());
    });
    return 0;
}
