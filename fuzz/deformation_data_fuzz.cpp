// Fuzz target of the precomputed deformation data: the reader and the transfer over what it
// read, for a mesh of the vertex count the data claims (up to 512) following a 16-vertex head.
// A failed check is an accepted answer to bad data; crashes, sanitizer reports, hangs and
// runaway allocations are not.
#include "fitting/deformation_data/deformation_data.h"

#include "fuzz_file.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const cv::Mat field = [] {
        FLAGS_minloglevel = 3;
        cv::Mat f(4 * 16, 1, CV_32FC3);
        for (int r = 0; r < f.rows; ++r) f.at<cv::Vec3f>(r) = cv::Vec3f(0.001f * float(r % 5), -0.002f, 0.0005f * float(r % 3));
        return f;
    }();
    int32_t claimed = 0;
    if (size >= sizeof claimed) std::memcpy(&claimed, data, sizeof claimed);
    const size_t m = claimed >= 0 && claimed <= 512 ? size_t(claimed) : 0;
    std::vector<cv::Point3f> vertices(m);
    std::vector<float> weights(m);
    const float pattern[4] = {1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 2.0f};
    for (size_t i = 0; i < m; ++i) {
        vertices[i] = cv::Point3f(0.01f * float(i % 7), 0.01f * float(i / 7), 0.001f * float(i % 3));
        weights[i] = pattern[i % 4];
    }
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<cv::Mat> transforms;
    fuzz_file::attempt([&] {
        transferTransform(in, field, vertices, weights, &transforms);
        fuzz_file::require(transforms.size() == m);
    });
    return 0;
}
