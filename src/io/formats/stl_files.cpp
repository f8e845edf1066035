/*
 * Converts between indexed triangles and binary STL, where each facet carries its own three
 * corners. Loading reads the whole file into memory, proves that the facet count fits the bytes
 * present, and only then replaces the outputs and copies facets by fixed offsets. Saving goes the
 * other way: faces are looked up in the vertex list and expanded into an in-memory stream, which
 * is handed to the file at the end. A shared vertex is therefore repeated on saving and comes back
 * as separate vertices on loading.
 */
#include "io/formats/stl_files.h"

#include "core/mesh/mesh.h"
#include "foundation/check.h"
#include "io/model_file_helpers.h"
#include "io/ply_body.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace morvane {
namespace {

constexpr size_t kHeaderBytes = 80;
constexpr size_t kFacetBytes = 50;

// Needs 12 readable bytes at `p`. memcpy is used because facets are 50 bytes long, so their floats
// are often not aligned: facet 1 starts at byte 134. The host's byte order is kept.
cv::Point3_<float> pointAt(const char* p) {
    float xyz[3];
    std::memcpy(xyz, p, sizeof(xyz));
    return cv::Point3_<float>(xyz[0], xyz[1], xyz[2]);
}

void writePoint(std::ostream& out, const cv::Point3_<float>& p) {
    const float xyz[3] = {p.x, p.y, p.z};
    out.write(reinterpret_cast<const char*>(xyz), sizeof(xyz));
}

}  // namespace

void loadModelFromBinSTL(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                         std::vector<cv::Point3_<float>>* normals, std::vector<std::vector<size_t>>* faces) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        LOG(INFO) << "Error: can't load mesh from " << path;
        return;
    }
    // Read with istream::read: a folder opened as a file fails the read instead of throwing.
    const std::string bytes = ply::readRemaining(file);
    if (bytes.size() < kHeaderBytes + 4) {
        CV_Error(cv::Error::StsParseError, "Error: " + path + " is too short for a binary STL file");
    }
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + kHeaderBytes, 4);
    // The length check above keeps this subtraction from wrapping. Division rounds down, so 184
    // bytes have room for 2 facets and 183 for only 1. Bytes after the counted facets are ignored.
    const size_t room = (bytes.size() - kHeaderBytes - 4) / kFacetBytes;
    // Must come before the outputs are sized: it bounds the allocations by the real file size and
    // keeps every facet pointer below inside `bytes`.
    if (count > room) {
        CV_Error(cv::Error::StsParseError,
                 "Error: " + path + " counts " + std::to_string(count) + " facets but holds " + std::to_string(room));
    }
    const size_t n = count;
    if (vertices) vertices->assign(3 * n, cv::Point3_<float>());
    if (normals) normals->assign(n, cv::Point3_<float>());
    if (faces) faces->assign(n, std::vector<size_t>());
    for (size_t i = 0; i < n; ++i) {
        // Within a facet the normal is at byte 0, the corners at 12, 24 and 36, and the two
        // attribute bytes, which are not read, at 48.
        const char* facet = bytes.data() + kHeaderBytes + 4 + i * kFacetBytes;
        if (normals) (*normals)[i] = pointAt(facet);
        if (vertices) {
            for (size_t k = 0; k < 3; ++k) (*vertices)[3 * i + k] = pointAt(facet + 12 * (k + 1));
        }
        // Facet 2, for example, becomes the face (6, 7, 8).
        if (faces) (*faces)[i] = {3 * i, 3 * i + 1, 3 * i + 2};
    }
}

void saveModelToBinSTL(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                       const std::vector<cv::Point3_<float>>* normals, const std::vector<std::vector<size_t>>* faces) {
    // CV_Assert puts its expression into the error text, so these names are part of the message a
    // caller sees.
    const bool saveVertices = vertices != nullptr, saveFaces = faces != nullptr;
    CV_Assert(saveVertices);
    CV_Assert(saveFaces);
    CV_Assert(faces->size() <= std::numeric_limits<uint32_t>::max());
    CV_Assert(!normals || normals->size() == faces->size());

    // Collecting everything in memory means that a face failing its check halfway through leaves
    // the target file untouched.
    std::stringstream out;
    char header[kHeaderBytes] = {};
    const std::string label = getLabel();
    // The header starts zeroed, so a short label is padded with zeros and a long one is cut at 80
    // bytes without a terminator.
    std::memcpy(header, label.data(), std::min(label.size(), kHeaderBytes));
    out.write(header, kHeaderBytes);
    const uint32_t count = static_cast<uint32_t>(faces->size());
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (size_t i = 0; i < faces->size(); ++i) {
        const std::vector<size_t>& face = (*faces)[i];
        // computeFaceNormal checks the corners itself; given normals need the same checks here.
        const cv::Point3_<float> normal = normals ? (*normals)[i] : korvilan::computeFaceNormal(*vertices, face);
        CV_Assert(face.size() == 3);
        for (size_t index : face) CV_Assert(index < vertices->size());
        writePoint(out, normal);
        for (size_t index : face) writePoint(out, (*vertices)[index]);
        const uint16_t attributes = 0;
        out.write(reinterpret_cast<const char*>(&attributes), 2);
    }
    saveStreamToFile(out, path, false);
}

}  // namespace morvane
