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
using fuzz_file::require;

namespace {

// What a reader returns as success matches itself: faces name the vertices read and every
// face has one coordinate per corner.
void requireConsistent(const std::vector<cv::Point3f>& v, const std::vector<std::vector<size_t>>& f,
                       const std::vector<std::vector<cv::Point2d>>& uv) {
    require(v.empty() || fuzz_file::indicesInRange(f, v.size()));
    require(uv.empty() || f.empty() || uv.size() == f.size());
    for (size_t i = 0; i < uv.size() && i < f.size(); ++i) require(uv[i].size() == f[i].size());
}

}  // namespace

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
        requireConsistent(v, f, uv);
        require(indices.empty() || indices.size() == f.size());
    });
    attempt([&] {
        std::istringstream in(bytes);
        std::vector<float> v, n, uv;
        std::vector<std::vector<size_t>> f;
        morvane::loadModelFromBinPLYinFloat(in, &v, &n, &f, &uv, nullptr, nullptr);
        require(v.size() % 3 == 0 && (v.empty() || fuzz_file::indicesInRange(f, v.size() / 3)));
        require(uv.empty() || f.empty() || uv.size() == 6 * f.size());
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
        requireConsistent(v, f, uv);
    });
    return 0;
}
