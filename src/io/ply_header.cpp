#include "io/ply_header.h"

#include "foundation/check.h"
#include "io/model_file_helpers.h"

#include <opencv2/core.hpp>

#include <cerrno>
#include <cstdlib>
#include <istream>
#include <sstream>

namespace {

enum class Element { None, Vertex, Face, Other };

bool has(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

std::string afterLastSpace(const std::string& line) {
    const size_t space = line.find_last_of(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

size_t readCount(const std::string& line) {
    const std::string text = afterLastSpace(line);
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < 0 || errno == ERANGE) {
        CV_Error(cv::Error::StsParseError, "Error: invalid PLY element count: " + line);
    }
    return static_cast<size_t>(value);
}

}  // namespace

std::string textureBaseName(const std::string& name) {
    const size_t separator = name.find_last_of("/\\");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

void parsePlyHeader(std::istream& input, std::vector<std::string>& textureNames, bool& existVertices,
                    bool& existVerticesNormals, bool& existExtraValue, bool& existVerticesColors,
                    bool& existVerticesWeights, bool& existFaces, bool& existUvMapping,
                    bool& existFacesTextureIndices, size_t& vertexCount, size_t& faceCount,
                    PhysicalUnits* units, PlyHeaderDetails* details) {
    static const std::string textureTag = "comment TextureFile ";
    bool unitsSeen = false;
    Element element = Element::None;
    std::string line;
    while (std::getline(input, line)) {
        if (units && !unitsSeen && has(line, "Physical units:")) {
            *units = string2physicalUnits(afterLastSpace(line));
            unitsSeen = true;
        } else if (has(line, textureTag.c_str())) {
            // Only the base name: a header never sends the reader into other directories.
            textureNames.push_back(textureBaseName(line.substr(line.find(textureTag) + textureTag.size())));
        } else if (has(line, "element vertex ")) {
            vertexCount = readCount(line);
            element = Element::Vertex;
        } else if (has(line, "property float x")) {
            existVertices = true;
        } else if (has(line, "property float nx")) {
            existVerticesNormals = true;
        } else if (has(line, "property int flags") || has(line, "property float value")) {
            if (element == Element::Face && has(line, "property int flags")) {
                if (details) details->existFacesFlags = true;
            } else {
                existExtraValue = true;
            }
        } else if (has(line, "property uchar red")) {
            existVerticesColors = true;
        } else if (has(line, "property float w")) {
            existVerticesWeights = true;
        } else if (has(line, "element face ")) {
            faceCount = readCount(line);
            element = Element::Face;
        } else if (has(line, "property list uchar int vertex_indices")) {
            existFaces = true;
        } else if (has(line, "property list uchar float texcoord")) {
            existUvMapping = true;
        } else if (has(line, "property int texnumber")) {
            existFacesTextureIndices = true;
        } else if (has(line, "end_header")) {
            break;
        } else if (line.compare(0, 8, "element ") == 0) {
            element = Element::Other;
        } else if (details && line.compare(0, 7, "format ") == 0) {
            std::istringstream words(line.substr(7));
            words >> details->format;
        }
    }
    if (units && !unitsSeen) *units = static_cast<PhysicalUnits>(0);
}

std::string dumpPlyHeader(const std::vector<std::string>& textureNames, bool vertices, bool normals,
                          bool faces, bool uvMapping, bool facesFlags, bool facesTextureIndices,
                          bool binary, size_t vertexCount, size_t faceCount,
                          const std::vector<std::string>* comments, PhysicalUnits units,
                          bool verticesColors, bool verticesWeights) {
    std::ostringstream out;
    out << "ply\n";
    out << (binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n");
    out << "comment " << getLabel() << "\n";
    out << "comment Physical units: " << physicalUnits2string(units) << "\n";
    if (comments) {
        for (const std::string& comment : *comments) out << "comment " << comment << "\n";
    }
    for (const std::string& name : textureNames) {
        if (name.empty()) continue;
        const std::string base = textureBaseName(name);
        if (!base.empty()) out << "comment TextureFile " << base << "\n";
    }
    if (vertices || normals || verticesColors || verticesWeights) out << "element vertex " << vertexCount << "\n";
    if (vertices) out << "property float x\nproperty float y\nproperty float z\n";
    if (normals) out << "property float nx\nproperty float ny\nproperty float nz\n";
    if (verticesColors) {
        out << "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";
    }
    if (verticesWeights) out << "property float w\n";
    if (faces || uvMapping || facesTextureIndices || facesFlags) out << "element face " << faceCount << "\n";
    if (faces) out << "property list uchar int vertex_indices\n";
    if (uvMapping) out << "property list uchar float texcoord\n";
    if (facesTextureIndices) out << "property int texnumber\n";
    if (facesFlags) out << "property int flags\n";
    out << "end_header\n";
    return out.str();
}
