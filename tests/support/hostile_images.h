// Encoded images whose headers claim far more pixels than their bytes hold: what a decoder
// would allocate for is the claim.
#pragma once

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

inline void putBigEndian(std::string& bytes, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (size - 1 - i)));
}

// An 8 x 8 image encoded with `extension` (".png", ".jpg") and `params`, its header then
// made to claim width x height (a JPEG's at most 65535 each), the PNG's header checksum
// mended, so that the header reads as valid.
inline std::string imageClaiming(const std::string& extension, uint32_t width, uint32_t height,
                                 const std::vector<int>& params = {}) {
    std::vector<unsigned char> encoded;
    EXPECT_TRUE(cv::imencode(extension, cv::Mat(8, 8, CV_8UC3, cv::Scalar(40, 80, 120)), encoded, params));
    std::string bytes(encoded.begin(), encoded.end());
    if (extension == ".png") {
        putBigEndian(bytes, 16, width, 4);
        putBigEndian(bytes, 20, height, 4);
        const auto* ihdr = reinterpret_cast<const Bytef*>(bytes.data() + 12);
        putBigEndian(bytes, 29, static_cast<uint32_t>(crc32(0, ihdr, 17)), 4);
        return bytes;
    }
    // The first start-of-frame segment: marker, length, precision, height, width.
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        const unsigned char m = static_cast<unsigned char>(bytes[i + 1]);
        if (static_cast<unsigned char>(bytes[i]) == 0xff && (m == 0xc0 || m == 0xc1 || m == 0xc2)) {
            putBigEndian(bytes, i + 5, height, 2);
            putBigEndian(bytes, i + 7, width, 2);
            return bytes;
        }
    }
    ADD_FAILURE() << "no frame header in the encoded JPEG";
    return bytes;
}

}  // namespace testing_support
