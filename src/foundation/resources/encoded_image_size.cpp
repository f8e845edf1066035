#include "foundation/resources/encoded_image_size.h"

#include <cstring>

namespace korvilan {
namespace {

uint32_t bigEndian(const unsigned char* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

bool pngSize(const unsigned char* p, size_t size, int64_t& width, int64_t& height) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The signature, then the IHDR chunk's length and type, width and height.
    if (size < 24 || std::memcmp(p, signature, 8) != 0 || std::memcmp(p + 12, "IHDR", 4) != 0) return false;
    width = bigEndian(p + 16, 4);
    height = bigEndian(p + 20, 4);
    return true;
}

bool jpegSize(const unsigned char* p, size_t size, int64_t& width, int64_t& height) {
    if (size < 4 || p[0] != 0xff || p[1] != 0xd8) return false;
    size_t at = 2;
    for (;;) {
        // As the decoder does: stray bytes are skipped up to a marker, then its fill bytes.
        while (at < size && p[at] != 0xff) ++at;
        while (at < size && p[at] == 0xff) ++at;
        if (at >= size) return false;
        const unsigned char marker = p[at++];
        if (marker == 0x00) continue;  // a stuffed zero, no marker
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;  // no length
        if (marker == 0xd9 || marker == 0xda) return false;  // image end or scan before a frame
        if (at + 2 > size) return false;
        const size_t length = bigEndian(p + at, 2);
        if (length < 2) return false;
        // Start of frame, any coding but the table markers C4, C8 and CC that share the range.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            if (length < 7 || at + 7 > size) return false;
            height = bigEndian(p + at + 3, 2);
            width = bigEndian(p + at + 5, 2);
            return true;
        }
        at += length;
    }
}

}  // namespace

bool encodedImageSize(const void* data, size_t size, int64_t& width, int64_t& height) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (p == nullptr) return false;
    return pngSize(p, size, width, height) || jpegSize(p, size, width, height);
}

}  // namespace korvilan
