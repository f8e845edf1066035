// Fuzz target of the SMD reader, with every output wanted.
#include "fuzz_file.h"
#include "io/model_file.h"

// Stores the input as a file, since the loader takes a path, and then checks that the outputs
// agree: normals and bone links per vertex, coordinates and a material per face.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_file::write("model.smd", data, size);
    fuzz_file::attempt([&] {
        std::vector<cv::Point3f> v, n;
        std::vector<std::vector<size_t>> f;
        std::vector<std::vector<cv::Point2d>> uv;
        korvilan::MaterialData materials;
        korvilan::BonesData bones;
        std::string skeleton;
        morvane::loadModelFromSMD(path, &v, &n, &f, &uv, &materials, &bones, &skeleton);
        fuzz_file::require(fuzz_file::indicesInRange(f, v.size()));
        fuzz_file::require(n.size() == v.size() && bones.links.size() == v.size() && uv.size() == f.size());
        fuzz_file::require(materials.faceMaterials.size() == f.size());
        // Material indices are signed, so the sign is tested before the cast to size_t; with 2
        // names, 0 and 1 pass.
        for (int16_t m : materials.faceMaterials) fuzz_file::require(m >= 0 && size_t(m) < materials.names.size());
    });
    return 0;
}
