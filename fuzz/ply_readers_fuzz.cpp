// Fuzz target of the PLY readers: binary, flat-array and text, over the same bytes. Any
// cv::Exception or failed check is an accepted answer to bad input; crashes, sanitizer reports,
// hangs and runaway allocations are not.
#include "io/model_file.h"

#include "fuzz_file.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using fuzz_file::attempt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        FLAGS_minloglevel = 3;
        return true;
    }();
    (void)quiet;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    attempt([&] {
        std::istringstream in(bytes);
        std::vector<cv::Point3f> v, n;
        std::vector<std::vector<size_t>> f;
        std::vector<std::vector<cv::Point2d>> uv;
        std::vector<cv::Vec4b> colors;
        std::vector<float> weights;
        std::vector<std::string> names;
        std::vector<int> indices;
        std::string name;
        PhysicalUnits units;
        morvane::loadModelFromBinPLY(in, &v, &n, &f, &uv, &name, &units, &colors, &weights, &names, &indices);
    });
    attempt([&] {
        std::istringstream in(bytes);
        std::vector<float> v, n, uv;
        std::vector<std::vector<size_t>> f;
        morvane::loadModelFromBinPLYinFloat(in, &v, &n, &f, &uv, nullptr, nullptr);
    });
    attempt([&] {
        std::istringstream in(bytes);
        std::vector<cv::Point3f> v, n;
        std::vector<std::vector<size_t>> f;
        std::vector<std::vector<cv::Point2d>> uv;
        std::vector<float> weights;
        PhysicalUnits units;
        morvane::loadModelFromTextPLY(in, "/nonexistent/fuzz.ply", &v, &n, &f, &uv, nullptr, nullptr, &units,
                                      &weights);
    });
    return 0;
}
