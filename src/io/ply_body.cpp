#include "io/ply_body.h"

#include "foundation/check.h"

#include <opencv2/core.hpp>

#include <algorithm>

namespace morvane {
namespace ply {
namespace {

[[noreturn]] void fail(const std::string& message) { CV_Error(cv::Error::StsParseError, "Error: " + message); }

}  // namespace

Layout readLayout(std::istream& input, PhysicalUnits* units) {
    Layout l;
    parsePlyHeader(input, l.textureNames, l.existVertices, l.existVerticesNormals, l.existExtraValue,
                   l.existVerticesColors, l.existVerticesWeights, l.existFaces, l.existUvMapping,
                   l.existFacesTextureIndices, l.vertexCount, l.faceCount, units, &l.details);
    return l;
}

void requireBinaryLittleEndian(const Layout& layout, const char* function) {
    if (layout.details.format == "ascii") {
        fail(std::string("the PLY file is ascii; ") + function + " reads binary PLY only");
    }
    if (!layout.details.format.empty() && layout.details.format != "binary_little_endian") {
        fail("unsupported PLY format " + layout.details.format);
    }
}

std::string readRemaining(std::istream& input) {
    // Sized by what the stream says is left, so that one read usually takes it all; but only
    // up to a bound, since a directory opened as a file claims an absurd size and holds nothing.
    const size_t sizeBound = size_t(1) << 30;
    size_t expected = 0;
    const std::istream::pos_type start = input.tellg();
    if (start != std::istream::pos_type(-1)) {
        if (input.seekg(0, std::ios::end)) {
            const std::istream::pos_type end = input.tellg();
            if (end != std::istream::pos_type(-1) && end > start) {
                expected = static_cast<size_t>(std::min<std::streamoff>(end - start, sizeBound));
            }
        }
        input.clear();
        input.seekg(start);
    }
    std::string bytes(expected + 1, '\0');  // one spare byte lets the first read meet the end
    size_t size = 0;
    for (;;) {
        if (size == bytes.size()) bytes.resize(2 * bytes.size());
        input.read(&bytes[size], static_cast<std::streamsize>(bytes.size() - size));
        size += static_cast<size_t>(input.gcount());
        if (!input) break;
    }
    bytes.resize(size);
    return bytes;
}

BinaryBody validateBinaryBody(const Layout& layout, const std::string& body, bool walkFaces) {
    const size_t size = body.size();
    const auto* begin = reinterpret_cast<const unsigned char*>(body.data());
    BinaryBody result;
    result.vertices = begin;

    const size_t recordBytes = layout.vertexSlots() * 4;
    size_t offset = 0;
    if (recordBytes > 0 && layout.vertexCount > 0) {
        if (layout.vertexCount > size / recordBytes) {
            fail("the PLY body is too short for its " + std::to_string(layout.vertexCount) + " vertices");
        }
        offset = layout.vertexCount * recordBytes;
    }
    result.faces = begin + offset;
    if (!walkFaces || !layout.existFaces || layout.faceCount == 0) return result;

    const size_t fixedFaceBytes = 1 + (layout.existUvMapping ? 1 : 0) + (layout.existFacesTextureIndices ? 4 : 0) +
                                  (layout.details.existFacesFlags ? 4 : 0);
    if (layout.faceCount > (size - offset) / fixedFaceBytes) {
        fail("the PLY body is too short for its " + std::to_string(layout.faceCount) + " faces");
    }
    const unsigned char* p = begin + offset;
    const unsigned char* end = begin + size;
    for (size_t i = 0; i < layout.faceCount; ++i) {
        if (end - p < 1) fail("the PLY body ends inside face " + std::to_string(i));
        const size_t n = *p++;
        if (static_cast<size_t>(end - p) < 4 * n) fail("the PLY body ends inside face " + std::to_string(i));
        for (size_t k = 0; k < n; ++k) {
            const int32_t index = readInt32(p);
            if (index < 0 || static_cast<size_t>(index) >= layout.vertexCount) {
                fail("face " + std::to_string(i) + " names vertex " + std::to_string(index) + " of " +
                     std::to_string(layout.vertexCount));
            }
        }
        if (layout.existUvMapping) {
            if (end - p < 1) fail("the PLY body ends inside face " + std::to_string(i));
            const size_t m = *p++;
            if (m < 2 * n) {
                fail("face " + std::to_string(i) + " has " + std::to_string(m) + " texture coordinates for " +
                     std::to_string(n) + " corners");
            }
            if (static_cast<size_t>(end - p) < 4 * m) fail("the PLY body ends inside face " + std::to_string(i));
            p += 4 * m;
        }
        const size_t trailing = (layout.existFacesTextureIndices ? 4 : 0) + (layout.details.existFacesFlags ? 4 : 0);
        if (static_cast<size_t>(end - p) < trailing) fail("the PLY body ends inside face " + std::to_string(i));
        p += trailing;
    }
    return result;
}

}  // namespace ply
}  // namespace morvane
