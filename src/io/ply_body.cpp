/*
 * Reads the rest of a stream into one string and checks a binary PLY body against the layout its
 * header declares. Validation has to come before forEachRecord, which walks the records without an
 * end to stop at. The pointers that validation returns lead into the body string, so that string
 * must stay alive and unchanged while they are used. Malformed input raises a parse error that
 * names the element or record at fault.
 */
#include "io/ply_body.h"

#include "foundation/check.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>

namespace morvane {
namespace ply {
namespace {

[[noreturn]] void fail(const std::string& message) { CV_Error(cv::Error::StsParseError, "Error: " + message); }

template <typename T>
T load(const unsigned char* p) {
    // Values can start at any byte offset, so they are copied out; reading through a cast pointer
    // could be misaligned. The bytes are taken in the host's order, which must therefore be
    // little-endian.
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

void requireBinaryLittleEndian(const Layout& layout, const char* function) {
    if (layout.header.format == "ascii") {
        fail(std::string("the PLY file is ascii; ") + function + " reads binary PLY only");
    }
    // An empty format, from a header without a usable format line, passes as little-endian binary.
    if (!layout.header.format.empty() && layout.header.format != "binary_little_endian") {
        fail("unsupported PLY format " + layout.header.format);
    }
}

std::string readRemaining(std::istream& input) {
    // Sized by what the stream says is left, so that one read usually takes it all; but only
    // up to a bound, and only once a first small read has shown bytes behind the claim, since a
    // directory opened as a file claims an absurd size and holds nothing.
    const size_t sizeBound = size_t(1) << 30;
    const size_t probe = size_t(1) << 16;
    size_t expected = 0;
    const std::istream::pos_type start = input.tellg();
    if (start != std::istream::pos_type(-1)) {
        if (input.seekg(0, std::ios::end)) {
            const std::istream::pos_type end = input.tellg();
            if (end != std::istream::pos_type(-1) && end > start) {
                expected = static_cast<size_t>(std::min<std::streamoff>(end - start, sizeBound));
            }
        }
        // A failed seek to the end leaves a fail bit that would block both the seek back and the
        // reads below.
        input.clear();
        input.seekg(start);
    }
    // One spare byte lets the read that takes the last byte meet the end.
    std::string bytes(std::min(expected, probe) + 1, '\0');
    size_t size = 0;
    for (;;) {
        // Grows only when full. With 200000 bytes expected, the first read fills 65537, then the
        // buffer becomes max(131074, 200001) = 200001 and the second read meets the end at the
        // spare byte. Streams beyond the size bound go on by doubling.
        if (size == bytes.size()) bytes.resize(std::max(2 * bytes.size(), expected + 1));
        input.read(&bytes[size], static_cast<std::streamsize>(bytes.size() - size));
        size += static_cast<size_t>(input.gcount());
        if (!input) break;
    }
    bytes.resize(size);
    return bytes;
}

// int64_t holds every integer type here without loss: a UInt32 of 4294967295 stays positive and an
// Int32 of -1 stays negative, so callers can test the sign.
int64_t readInteger(const unsigned char* p, Type type) {
    switch (type) {
        case Type::Int8: return load<int8_t>(p);
        case Type::UInt8: return *p;
        case Type::Int16: return load<int16_t>(p);
        case Type::UInt16: return load<uint16_t>(p);
        case Type::Int32: return load<int32_t>(p);
        case Type::UInt32: return load<uint32_t>(p);
        case Type::Float32:
        case Type::Float64: break;  // the header mapping admits integer types only
    }
    return 0;
}

double readNumber(const unsigned char* p, Type type) {
    switch (type) {
        case Type::Float32: return load<float>(p);
        case Type::Float64: return load<double>(p);
        default: return static_cast<double>(readInteger(p, type));
    }
}

// Neither bounds nor signs are checked here, so the record must come from a body whose faces were
// validated. The vector is resized to the corner count, which lets one vector serve many faces.
void readFaceIndices(const Layout& layout, const Record& record, std::vector<size_t>& face) {
    const size_t corners = record.count[VertexIndices];
    face.resize(corners);
    const unsigned char* p = record.at[VertexIndices];
    const Type type = layout.type(VertexIndices);
    // Int32 indices get a loop without the per-value type switch; the result is the same as on the
    // general path below.
    if (type == Type::Int32) {
        for (size_t k = 0; k < corners; ++k, p += 4) {
            int32_t v;
            std::memcpy(&v, p, 4);
            face[k] = static_cast<size_t>(static_cast<int64_t>(v));
        }
        return;
    }
    const size_t size = typeSize(type);
    for (size_t k = 0; k < corners; ++k, p += size) face[k] = static_cast<size_t>(readInteger(p, type));
}

namespace detail {

void recordOverrun(const Element& element, size_t index) {
    fail("the PLY body ends inside " + element.name + " " + std::to_string(index));
}

void negativeListCount(const Element& element, size_t index) {
    fail(element.name + " " + std::to_string(index) + " has a negative list count");
}

}  // namespace detail

BinaryBody validateBinaryBody(const Layout& layout, const std::string& body, bool walkFaces) {
    const auto* begin = reinterpret_cast<const unsigned char*>(body.data());
    const unsigned char* end = begin + body.size();
    BinaryBody result;
    result.vertices = result.faces = begin;
    const bool checkFaces = walkFaces && layout.faceElement != Layout::none;
    // The last element to walk. With vertices at 0 and faces at 2, element 1 is walked too, since
    // its length decides where the faces start; without the face check the walk ends at the
    // vertices.
    size_t last = layout.vertexElement;
    if (checkFaces && (last == Layout::none || layout.faceElement > last)) last = layout.faceElement;
    if (last == Layout::none) return result;

    const unsigned char* p = begin;
    for (size_t e = 0; e <= last; ++e) {
        const Element& element = layout.header.elements[e];
        if (e == layout.vertexElement) result.vertices = p;
        if (e == layout.faceElement) result.faces = p;
        // An element without properties takes no bytes, and its minimumSize of 0 would be the
        // divisor below.
        if (element.properties.empty() || element.count == 0) continue;
        size_t fixedSize = 0, minimumSize = 0;
        bool fixed = true;
        for (const Property& property : element.properties) {
            // A list is counted by its count field alone, the least it takes when it is empty.
            const size_t size = typeSize(property.isList ? property.countType : property.type);
            minimumSize += size;
            fixedSize += size;
            fixed = fixed && !property.isList;
        }
        // Dividing avoids the overflow that multiplying a huge declared count could cause. With
        // 100 bytes left and 12 per record, 100 / 12 is 8, so 9 records are refused. For
        // fixed-size records this also proves that the jump below stays inside the body.
        if (element.count > static_cast<size_t>(end - p) / minimumSize) {
            const std::string what = e == layout.vertexElement ? "vertices"
                                     : e == layout.faceElement ? "faces"
                                                               : element.name + " records";
            fail("the PLY body is too short for its " + std::to_string(element.count) + " " + what);
        }
        if (fixed) {
            p += element.count * fixedSize;
            continue;
        }
        // Other elements with lists are walked as well, but only to find their end; the visitor
        // then ignores their values.
        const bool faces = checkFaces && e == layout.faceElement;
        const size_t indices = layout.property[VertexIndices], texcoord = layout.property[TexCoord];
        const Type indexType = faces && layout.existFaces ? layout.type(VertexIndices) : Type::Int32;
        const size_t indexSize = typeSize(indexType);
        for (size_t i = 0; i < element.count; ++i) {
            size_t corners = 0, uvValues = 0;
            p = walkRecord(element, i, p, end, [&](size_t property, size_t count, const unsigned char* values) {
                if (!faces) return;
                if (property == indices) {
                    corners = count;
                    for (size_t k = 0; k < count; ++k) {
                        const int64_t index = readInteger(values + k * indexSize, indexType);
                        // With 8 vertices, indices 0 to 7 pass. The sign is tested before the
                        // cast, which would turn a negative index into a huge one.
                        if (index < 0 || static_cast<uint64_t>(index) >= layout.vertexCount) {
                            fail("face " + std::to_string(i) + " names vertex " + std::to_string(index) + " of " +
                                 std::to_string(layout.vertexCount));
                        }
                    }
                } else if (property == texcoord) {
                    uvValues = count;
                }
            });
            // Compared only after the whole record, as the two lists can come in either order. A
            // triangle needs 6 values: 8 pass, 4 are refused.
            if (faces && layout.existUvMapping && uvValues < 2 * corners) {
                fail("face " + std::to_string(i) + " has " + std::to_string(uvValues) + " texture coordinates for " +
                     std::to_string(corners) + " corners");
            }
        }
    }
    return result;
}

}  // namespace ply
}  // namespace morvane
