/*
 * Turns a frame number into a capture file name and a file name back into its frame number. Both
 * directions go through parseFrameMask, which accepts or rejects the mask and records where its
 * single conversion lies and how wide it is. Printing then hands the checked mask to snprintf,
 * while scanning walks the literal text up to the conversion and reads the digits by hand. A
 * rejected mask raises an error when printing but only gives false when scanning. Loading the unit
 * also registers the dataset file-name setter.
 */
#include "capture/names/capture_filenames.h"

#include "capture/names/dataset_filenames_setter.h"
#include "core/dataset_filenames.h"
#include "foundation/cv_assert.h"

#include <cctype>
#include <climits>
#include <cstdio>

namespace {

// Registered here, in the unit that every capture reader links, so that the start-up runs the
// setter also in programs that link the capture library statically.
const bool g_setterRegistered = (registerDatasetFilenamesSetter(&setDatasetFilenames), true);

constexpr size_t kNameBufferSize = 512;

// The flags printf defines for "d" ('#' is undefined there).
bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '0'; }

// One "%[flags][width]d" of a mask; width 0 when none is given.
struct Conversion {
    // npos also means that no conversion has been found yet, which parseFrameMask uses to spot a
    // second one.
    size_t begin = std::string::npos;  // position of its '%'
    size_t end = 0;                    // one past its 'd'
    int width = 0;
};

// Parses the mask; false for a mask that is not a valid frame mask.
bool parseFrameMask(const std::string& mask, Conversion& conversion) {
    conversion = Conversion();
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != '%') continue;
        const size_t start = i++;
        // A "%%" is literal text; the loop's own increment then steps past its second '%'.
        if (i < mask.size() && mask[i] == '%') continue;
        // A second conversion would make snprintf read an argument that is never passed.
        if (conversion.begin != std::string::npos) return false;
        while (i < mask.size() && isFlag(mask[i])) ++i;
        // Leading zeros are already consumed as flags, so "%05d" arrives here at '5' and gets
        // width 5.
        int width = 0;
        for (int digits = 0; i < mask.size() && std::isdigit(static_cast<unsigned char>(mask[i])); ++i) {
            if (++digits > 3) return false;  // no name of that width fits the buffer anyway
            width = 10 * width + (mask[i] - '0');
        }
        if (i >= mask.size() || mask[i] != 'd') return false;
        conversion.begin = start;
        conversion.end = i + 1;
        conversion.width = width;
    }
    return true;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

TODBaseImporterParams::TODBaseImporterParams()
    : bgrCameraFilename(capture_names::kBgrCamera),
      depthCameraFilename(capture_names::kDepthCamera),
      extrinsicsFilename(capture_names::kExtrinsicsDepth2Bgr),
      bgrImageFilenamesMask(capture_names::kBgrImageMask),
      depthFilenamesMask(capture_names::kDepthMask),
      maskObjectFilenamesMask(capture_names::kMaskObjectMask),
      maskSupportPlaneFilenamesMask(capture_names::kMaskSupportPlaneMask),
      normalsFilenamesMask("normals_%05d.xml.gz"),
      poseFilenamesMask(capture_names::kPoseMask),
      planeFilename(capture_names::kPlaneCoeffs),
      faceFilename(capture_names::kBaseFace),
      clientInfoFilename(capture_names::kClientInfo),
      bundleInfoFilename(capture_names::kBundleInfo) {}

void checkFrameMask(const std::string& mask) {
    Conversion conversion;
    if (!parseFrameMask(mask, conversion)) {
        cv::error(cv::Error::StsBadArg,
                  "Unsupported file name mask (literal text, \"%%\" and one \"%05d\" at most): " + mask,
                  "checkFrameMask", __FILE__, __LINE__);
    }
}

std::string getFilenameFromMask(const std::string& filenamesMask, size_t index, const std::string& path) {
    CV_Assert(!filenamesMask.empty());
    CV_Assert(!path.empty());
    checkFrameMask(filenamesMask);
    // Checked before the cast to int below, which could otherwise turn a large index into a wrong
    // or negative number.
    if (index > static_cast<size_t>(INT_MAX)) {
        cv::error(cv::Error::StsOutOfRange, "Frame index beyond 32 bits: " + std::to_string(index),
                  "getFilenameFromMask", __FILE__, __LINE__);
    }
    char name[kNameBufferSize];
    // The mask holds one "%d" at most (checked above), so it takes the one int argument.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(name, sizeof(name), filenamesMask.c_str(), static_cast<int>(index));
#pragma GCC diagnostic pop
    CV_Assert(n > 0);
    // snprintf returns the full length without the terminator, so 511 characters still fit and 512
    // would be cut.
    if (static_cast<size_t>(n) >= sizeof(name)) {
        cv::error(cv::Error::StsOutOfRange,
                  "File name too long: mask " + filenamesMask + ", frame " + std::to_string(index),
                  "getFilenameFromMask", __FILE__, __LINE__);
    }
    return path + "/" + name;
}

std::string frameFilename(const std::string& mask, int index, const std::string& path) {
    // Without this a negative number would wrap to a huge size_t and be reported as out of range
    // instead.
    CV_Assert(index >= 0);
    return getFilenameFromMask(mask, static_cast<size_t>(index), path);
}

bool scanFrameNumber(const std::string& name, const std::string& mask, int& number) {
    Conversion conversion;
    if (!parseFrameMask(mask, conversion) || conversion.begin == std::string::npos) return false;
    size_t at = 0;
    for (size_t m = 0; m < conversion.begin; ++m) {
        if (isSpace(mask[m])) {
            while (at < name.size() && isSpace(name[at])) ++at;
            continue;
        }
        if (mask[m] == '%') {  // "%%": white space, then one '%'
            ++m;
            while (at < name.size() && isSpace(name[at])) ++at;
        }
        if (at >= name.size() || name[at] != mask[m]) return false;
        ++at;
    }
    while (at < name.size() && isSpace(name[at])) ++at;
    // The width caps the characters read, sign included. For "depth_00012.png" under
    // "depth_%05d.png" the number starts at 6 and the limit is 11, so 12 is read and ".png" is
    // ignored.
    const size_t limit = conversion.width > 0 ? at + static_cast<size_t>(conversion.width) : name.size();
    const size_t end = limit < name.size() ? limit : name.size();
    bool negative = false;
    if (at < end && (name[at] == '-' || name[at] == '+')) negative = name[at++] == '-';
    long long value = 0;
    bool digits = false;
    for (; at < end && std::isdigit(static_cast<unsigned char>(name[at])); ++at) {
        digits = true;
        value = 10 * value + (name[at] - '0');
        // Stopping here keeps value from overflowing on long digit runs; the one extra step above
        // INT_MAX lets -2147483648 through, and the range test after the sign rejects the positive
        // 2147483648.
        if (value > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (!digits) return false;
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return false;
    number = static_cast<int>(value);
    return true;
}
