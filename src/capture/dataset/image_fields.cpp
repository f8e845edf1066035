// Colour images, masks and the two forms of the depth map, one image file per frame.
#include "capture/dataset/field_access.h"
#include "capture/dataset/regular_file.h"
#include "core/geometry/pose_conversions.h"
#include "foundation/resources/resource_image.h"

#include <opencv2/imgcodecs.hpp>

#include <cstring>

namespace {

// The file decoded unchanged (IMREAD_UNCHANGED); empty when it is missing or undecodable. Only
// regular files are read, and a PNG or JPEG claiming more than maxDecodedImagePixels() fails
// before it is decoded.
cv::Mat decodeImageFile(const std::string& fileName) {
    std::string bytes;
    // An empty file ends here as an empty image, so imdecode is not handed a buffer of zero bytes.
    // Both callers turn the empty result into an error.
    if (!readRegularFile(fileName, bytes) || bytes.empty()) return cv::Mat();
    // A small compressed file can claim huge dimensions, so this has to come before imdecode,
    // which allocates the full pixel buffer.
    korvilan::checkEncodedImageSize(fileName, bytes.data(), bytes.size());
    // The matrix header wraps the string's bytes without copying them, so the string must stay
    // alive and unchanged until imdecode returns. The narrowing to int holds because
    // readRegularFile accepts only sizes below INT_MAX.
    const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1, &bytes[0]);
    return cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
}

void readImage(const std::string& fileName, cv::Mat& value) {
    // The assignment precedes the test, so when nothing is decoded the caller's image is emptied
    // as well as the exception raised.
    value = decodeImageFile(fileName);
    if (value.empty()) {
        LOG(ERROR) << "cannot read image from " << fileName;
        throw FieldReadError(fileName, "no image decoded");
    }
}

// Failure shows in two ways: false when the file cannot be written, a cv::Exception when no
// encoder fits the extension.
bool writeImage(const std::string& fileName, const cv::Mat& value) { return cv::imwrite(fileName, value); }

}  // namespace

namespace field {

template <>
void read<BgrImage>(const std::string& fileName, cv::Mat& value) {
    readImage(fileName, value);
}
// Under a .jpg name the compression is lossy, so the pixels read back can differ from those
// written.
template <>
bool write<BgrImage>(const std::string& fileName, const cv::Mat& value) {
    return writeImage(fileName, value);
}
template <>
void read<OriginalBgrImage>(const std::string& fileName, cv::Mat& value) {
    readImage(fileName, value);
}
template <>
bool write<OriginalBgrImage>(const std::string& fileName, const cv::Mat& value) {
    return writeImage(fileName, value);
}
template <>
void read<MaskObject_depthCam>(const std::string& fileName, cv::Mat& value) {
    readImage(fileName, value);
}
// Masks go to .png names, which keep every value exactly; a lossy format would smear values along
// the mask edges.
template <>
bool write<MaskObject_depthCam>(const std::string& fileName, const cv::Mat& value) {
    return writeImage(fileName, value);
}
template <>
void read<MaskSupportPlane_depthCam>(const std::string& fileName, cv::Mat& value) {
    readImage(fileName, value);
}
template <>
bool write<MaskSupportPlane_depthCam>(const std::string& fileName, const cv::Mat& value) {
    return writeImage(fileName, value);
}
template <>
void read<MaskObject_bgrCam>(const std::string& fileName, cv::Mat& value) {
    readImage(fileName, value);
}
template <>
bool write<MaskObject_bgrCam>(const std::string& fileName, const cv::Mat& value) {
    return writeImage(fileName, value);
}
template <>
void read<MaskVolume_depthCam>(const std::string& fileName, cv::Mat& value) {
    readImage(fileName, value);
}
template <>
bool write<MaskVolume_depthCam>(const std::string& fileName, const cv::Mat& value) {
    return writeImage(fileName, value);
}
template <>
void read<MaskNearBottom_depthCam>(const std::string& fileName, cv::Mat& value) {
    readImage(fileName, value);
}
template <>
bool write<MaskNearBottom_depthCam>(const std::string& fileName, const cv::Mat& value) {
    return writeImage(fileName, value);
}

// Unlike readImage, this assigns the result only after the decoded type is accepted, so a failed
// check leaves the caller's image as it was.
template <>
void read<Depth16U>(const std::string& fileName, cv::Mat& value) {
    const cv::Mat rawDepth = decodeImageFile(fileName);
    CHECK(!rawDepth.empty()) << "cannot read depth from " << fileName;
    if (rawDepth.type() == CV_16UC1) {
        value = rawDepth;
    } else if (rawDepth.type() == CV_8UC1) {
        // 16-bit depth stored as byte pairs, low byte first, in an image of double width.
        CHECK(rawDepth.cols % 2 == 0);
        // The single memcpy below needs rows without padding between them.
        CHECK(rawDepth.isContinuous());
        // Two bytes make one depth, so the width halves: an 8-bit image of 1280x480 becomes a
        // 16-bit one of 640x480, both 614400 bytes.
        value.create(rawDepth.rows, rawDepth.cols / 2, CV_16UC1);
        // total() counts pixels, which equals bytes only because the source has one 8-bit channel.
        // The bytes 0x34 0x12 become 0x1234 (4660) on a little-endian host; a big-endian one would
        // need a swap.
        std::memcpy(value.data, rawDepth.data, rawDepth.total());
    } else {
        CHECK(false) << "Unknown depth format";
    }
}
template <>
bool write<Depth16U>(const std::string& fileName, const cv::Mat& value) {
    return writeImage(fileName, value);
}

// The file has the same form as Depth16U, so precision below a millimetre is lost: 0.5004 is
// stored as 500, and 70 gives 70000, which saturates to 65535.
template <>
bool write<Depth32F>(const std::string& fileName, const cv::Mat& value) {
    return writeImage(fileName, depth2ushort(value));
}

}  // namespace field

// Index and useSubset pass through unchanged, so both depth forms refer to the same frame. A
// stored 1500 comes back as 1.5.
template <>
void CachedDataset::get<field::Depth32F>(size_t index, cv::Mat& value, bool useSubset) {
    cv::Mat depth16U;
    get<field::Depth16U>(index, depth16U, useSubset);
    value = depth2float(depth16U);
}

// The specialised get above has to stay ahead of these lines, since a specialisation must be
// declared before any use that would instantiate the general template.
template void CachedDataset::get<field::Depth32F>(cv::Mat&);
template bool CachedDataset::write<field::Depth32F>(size_t, bool, const std::string&);
template size_t CachedDataset::writeAll<field::Depth32F>(bool, const std::string&);
PLENMOR_CACHED_FIELD_GET_ALL(field::Depth32F);

PLENMOR_CACHED_FIELD(field::BgrImage);
PLENMOR_CACHED_FIELD(field::OriginalBgrImage);
PLENMOR_CACHED_FIELD(field::Depth16U);
PLENMOR_CACHED_FIELD(field::MaskObject_depthCam);
PLENMOR_CACHED_FIELD(field::MaskSupportPlane_depthCam);
PLENMOR_CACHED_FIELD(field::MaskObject_bgrCam);
PLENMOR_CACHED_FIELD(field::MaskVolume_depthCam);
PLENMOR_CACHED_FIELD(field::MaskNearBottom_depthCam);
PLENMOR_CACHED_FIELD_GET_ALL(field::BgrImage);
PLENMOR_CACHED_FIELD_GET_ALL(field::OriginalBgrImage);
PLENMOR_CACHED_FIELD_GET_ALL(field::Depth16U);
PLENMOR_CACHED_FIELD_GET_ALL(field::MaskObject_depthCam);
PLENMOR_CACHED_FIELD_GET_ALL(field::MaskSupportPlane_depthCam);
PLENMOR_CACHED_FIELD_GET_ALL(field::MaskObject_bgrCam);
