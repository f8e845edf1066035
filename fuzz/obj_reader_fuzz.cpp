// Fuzz target of the OBJ reader; the same bytes also serve as its material library.
#include "fuzz_file.h"
#include "io/model_file.h"

// Stores the input under two names in the fuzz folder, loads the model by path, and then checks
// that the faces index existing vertices and that any texture coordinates match the faces corner
// by corner.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_file::write("model.obj", data, size);
    fuzz_file::write("model.obj.mtl", data, size);
    fuzz_file::attempt([&] {
        std::vector<cv::Point3f> v, n;
        std::vector<std::vector<size_t>> f;
        std::vector<std::vector<cv::Point2d>> uv;
        std::string textureName;
        PhysicalUnits units;
        morvane::loadModelFromOBJ(path, &v, &n, &f, &uv, nullptr, &textureName, &units);
        fuzz_file::require(fuzz_file::indicesInRange(f, v.size()));
        fuzz_file::require(uv.empty() || uv.size() == f.size());
        // The size check above has to come first, because this loop indexes f with positions from
        // uv.
        for (size_t i = 0; i < uv.size(); ++i) fuzz_file::require(uv[i].size() == f[i].size());
    });
    return 0;
}
