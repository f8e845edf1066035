/*
 * Reads and writes VRML as lines of text rather than through a grammar. Loading scans for keyword
 * lines, hands each bracketed list to a token reader, and gathers the raw result in one
 * VrmlContent. Face indices are checked against the vertex count before any output is touched;
 * texture coordinates are then matched to the faces corner by corner. Saving validates its input
 * while building the text in memory and puts brackets on lines of their own, which is the layout
 * the list reader relies on. Texture v is flipped in both directions, so the flips cancel.
 */
#include "io/formats/vrml_files.h"

#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/string_utils.h"
#include "io/formats/flat_arrays.h"
#include "io/formats/text_tokens.h"
#include "io/model_file_helpers.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace morvane {
namespace {

using Polygons = std::vector<std::vector<long long>>;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    CV_Error(cv::Error::StsParseError, "Error: " + path + ": " + what);
}

void wrongFile() { LOG(ERROR) << "Wrong VRML file!"; }

// Hands every token of the bracketed list that starts at the keyword line `line` to `take`.
void readList(std::istream& file, std::string line, size_t& lineNumber,
              const std::function<void(const std::string&, size_t)>& take) {
    // The bracket may be on the keyword line or on a later one. If the file ends first, the list
    // is simply empty. `line` is a copy, while `lineNumber` is the caller's counter and must
    // advance with every getline, as error messages quote it.
    while (line.find('[') == std::string::npos) {
        if (!std::getline(file, line)) return;
        ++lineNumber;
    }
    // A list opened and closed on one line gives no tokens. Without this return the loop below
    // would read on to the next closing bracket and take in unrelated lines.
    if (line.find(']', line.find('[')) != std::string::npos) return;
    while (std::getline(file, line)) {
        ++lineNumber;
        if (line.find(']') != std::string::npos) return;
        // Drops a trailing comment. find gives npos when there is no '#', and erase would throw on
        // that position; min turns it into the line's end, where erase does nothing.
        line.erase(std::min(line.find('#'), line.size()));
        for (const std::string& token : korvilan::splitString(line, " \t\r,")) take(token, lineNumber);
    }
}

std::vector<float> readNumbers(std::istream& file, const std::string& line, size_t& lineNumber) {
    std::vector<float> values;
    readList(file, line, lineNumber,
             [&](const std::string& token, size_t) { values.push_back(float(std::atof(token.c_str()))); });
    return values;
}

// An index list as polygons, each closed by -1; an unclosed last one is kept.
Polygons readPolygons(std::istream& file, const std::string& line, size_t& lineNumber, const std::string& path) {
    // The last element is always the polygon being filled, so back() is valid from the first token
    // on. "0 1 2 -1 3 4 5 -1" gives {0,1,2}, {3,4,5} and an empty one that is removed at the end.
    Polygons polygons(1);
    readList(file, line, lineNumber, [&](const std::string& token, size_t at) {
        long long index = 0;
        if (!formats::parseInteger(token, index)) {
            fail(path, "line " + std::to_string(at) + ": " + token + " is not an index");
        }
        // Only -1 closes a polygon. Other negative numbers are stored as they are and dealt with
        // later, by checkedFaces for faces and by cornerCoordinates for texture faces.
        if (index != -1) {
            polygons.back().push_back(index);
        } else if (!polygons.back().empty()) {
            // Reached only when the current polygon has corners, so repeated -1 entries do not
            // create empty faces.
            polygons.emplace_back();
        }
    });
    if (!polygons.back().empty()) {
        wrongFile();
    } else {
        polygons.pop_back();
    }
    return polygons;
}

// Raw contents of one file before validation. The has flags record that a keyword was met, which
// an empty list alone could not tell: a list that is present but empty still replaces its output
// with an empty one.
struct VrmlContent {
    std::vector<float> points, texturePoints;
    Polygons faces, textureFaces;
    bool hasPoints = false, hasFaces = false, hasTexturePoints = false, hasTextureFaces = false;
    std::string url;
    bool unitsSeen = false;
    PhysicalUnits units = PHYSICAL_UNITS_UNKNOWN;
};

// Each list reader consumes lines up to the closing bracket, so this loop resumes behind the list.
// The searches are case-sensitive, which keeps the branches apart: "texCoordIndex" does not
// contain "coordIndex", nor does "texCoord TextureCoordinate" contain "coord Coordinate".
VrmlContent readVrml(std::istream& file, const std::string& path, bool wantFaces, bool wantCoordinates,
                     bool wantUnits) {
    VrmlContent vrml;
    std::string line;
    size_t lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        // Only the first units line counts. The word after its last space is taken, with tabs and
        // a carriage return trimmed off.
        if (wantUnits && !vrml.unitsSeen && line.find("Physical units:") != std::string::npos) {
            const std::string word = korvilan::trimString(line.substr(line.find_last_of(' ') + 1), " \t\r");
            vrml.units = string2physicalUnits(word);
            vrml.unitsSeen = true;
        } else if (line.find("coord Coordinate") != std::string::npos) {
            vrml.points = readNumbers(file, line, lineNumber);
            vrml.hasPoints = true;
        } else if (line.find("coordIndex") != std::string::npos) {
            // The list is not consumed here; its lines go through the outer loop, where plain
            // numbers match no keyword.
            if (!wantFaces) continue;
            vrml.faces = readPolygons(file, line, lineNumber, path);
            vrml.hasFaces = true;
        } else if (wantCoordinates && line.find("texCoord TextureCoordinate") != std::string::npos) {
            vrml.texturePoints = readNumbers(file, line, lineNumber);
            vrml.hasTexturePoints = true;
        } else if (wantCoordinates && line.find("texCoordIndex") != std::string::npos) {
            vrml.textureFaces = readPolygons(file, line, lineNumber, path);
            vrml.hasTextureFaces = true;
        } else if (line.find("texture ImageTexture") != std::string::npos) {
            const size_t open = line.find('"');
            if (open == std::string::npos) continue;
            const std::string rest = line.substr(open + 1);
            // Cuts at the last quote: from `url "a.png" }` the rest is `a.png" }` and the result
            // `a.png`. Without a closing quote the whole rest of the line is kept.
            vrml.url = rest.substr(0, rest.find_last_of('"'));
        }
    }
    return vrml;
}

// Converts signed indices to size_t and throws on the first one outside the vertices. The sign is
// tested before the cast, since a negative value would otherwise turn into a huge unsigned one.
std::vector<std::vector<size_t>> checkedFaces(const Polygons& polygons, size_t vertexCount, const std::string& path) {
    std::vector<std::vector<size_t>> faces(polygons.size());
    for (size_t f = 0; f < polygons.size(); ++f) {
        for (long long index : polygons[f]) {
            if (index < 0 || static_cast<unsigned long long>(index) >= vertexCount) {
                fail(path, "face " + std::to_string(f) + " names vertex " + std::to_string(index) + " of " +
                               std::to_string(vertexCount));
            }
            faces[f].push_back(static_cast<size_t>(index));
        }
    }
    return faces;
}

// Per face, the texture points of its texture face; empty when the texture faces do not match.
std::vector<std::vector<cv::Point_<double>>> cornerCoordinates(const VrmlContent& vrml) {
    std::vector<std::vector<cv::Point_<double>>> uvMapping;
    if (vrml.texturePoints.size() % 2 != 0) wrongFile();
    const size_t pointCount = vrml.texturePoints.size() / 2;
    bool outside = false;
    if (vrml.textureFaces.size() != vrml.faces.size()) {
        wrongFile();
        return uvMapping;
    }
    // The face counts are equal from here on, so `f` is valid in both lists.
    uvMapping.resize(vrml.textureFaces.size());
    for (size_t f = 0; f < vrml.textureFaces.size(); ++f) {
        if (vrml.textureFaces[f].size() != vrml.faces[f].size()) {
            wrongFile();
            return {};
        }
        for (long long index : vrml.textureFaces[f]) {
            // An index outside the texture points falls back to point 0. It is only noted here, so
            // that the error is logged once and not for every corner.
            size_t point = 0;
            if (index >= 0 && static_cast<unsigned long long>(index) < pointCount) {
                point = static_cast<size_t>(index);
            } else {
                outside = true;
            }
            // A list holding a single number is not empty yet makes no whole point, so pointCount
            // can be 0 here. Every corner then gets (0, 1).
            const float u = pointCount > 0 ? vrml.texturePoints[2 * point] : 0.0f;
            const float v = pointCount > 0 ? vrml.texturePoints[2 * point + 1] : 0.0f;
            // Moves v to the opposite vertical origin: a stored 0.25 becomes 0.75.
            uvMapping[f].emplace_back(double(u), 1.0 - double(v));
        }
    }
    if (outside) wrongFile();
    return uvMapping;
}

void missing(const char* part) { LOG(INFO) << "Error: " << part << " doesn't exist in mesh file."; }

}  // namespace

void loadModelFromVRML(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                       std::vector<std::vector<size_t>>* faces, std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                       cv::Mat* texture, std::string* textureName, PhysicalUnits* units) {
    std::ifstream file(path);
    if (!file.is_open()) {
        LOG(INFO) << "Error: can't load mesh from " << path;
        return;
    }
    // Faces are also read when only `uvMapping` is wanted, because the texture faces have to be
    // compared with them.
    const VrmlContent vrml = readVrml(file, path, faces || uvMapping, uvMapping != nullptr, units != nullptr);
    if (vrml.points.size() % 3 != 0) wrongFile();
    const size_t vertexCount = vrml.points.size() / 3;
    // Must stay ahead of every write to an output: a bad index throws here, while the caller's
    // data is still unchanged.
    std::vector<std::vector<size_t>> faceList = checkedFaces(vrml.faces, vertexCount, path);

    if (vertices && !vrml.hasPoints) missing("vertices");
    if (vertices && vrml.hasPoints) {
        vertices->resize(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) {
            (*vertices)[i] = cv::Point3_<float>(vrml.points[3 * i], vrml.points[3 * i + 1], vrml.points[3 * i + 2]);
        }
    }
    if (faces && !vrml.hasFaces) missing("faces");
    // Swapping avoids a copy. cornerCoordinates below still has its faces, since it reads the
    // signed ones in `vrml`.
    if (faces && vrml.hasFaces) faces->swap(faceList);
    if (uvMapping) {
        if (!vrml.hasTexturePoints || !vrml.hasTextureFaces || vrml.texturePoints.empty() ||
            vrml.textureFaces.empty()) {
            missing("uvMapping");
        } else {
            std::vector<std::vector<cv::Point_<double>>> corners = cornerCoordinates(vrml);
            // The texture faces are known to be non-empty, so an empty result means a mismatch
            // with the faces; the caller's mapping is then left as it was.
            if (!corners.empty()) uvMapping->swap(corners);
        }
    }
    if (units) *units = vrml.unitsSeen ? vrml.units : PHYSICAL_UNITS_UNKNOWN;
    loadTexture(path, vrml.url, texture, textureName);
}

void saveModelToVRML(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                     const std::vector<std::vector<size_t>>* faces,
                     const std::vector<std::vector<cv::Point_<double>>>* uvMapping, const std::string& textureName,
                     const cv::Mat* texture, const std::vector<std::string>* comments, PhysicalUnits units,
                     bool encrypt) {
    if (uvMapping) {
        CV_Assert(faces && faces->size() == uvMapping->size());
        for (size_t f = 0; f < faces->size(); ++f) CV_Assert((*faces)[f].size() == (*uvMapping)[f].size());
    }
    if (faces) {
        // Without vertices the count is 0, so any face that has a corner fails the check.
        const size_t vertexCount = vertices ? vertices->size() : 0;
        for (const std::vector<size_t>& face : *faces) {
            for (size_t index : face) CV_Assert(index < vertexCount);  // a face names vertices of this file
        }
    }
    std::stringstream out;
    // Nine significant digits are enough to restore a float exactly, so vertices survive a round
    // trip; the double texture coordinates are rounded.
    out.precision(10);
    out << "#VRML V2.0 utf8\n";
    out << "# " << getLabel() << "\n";
    out << "# Physical units: " << physicalUnits2string(units) << "\n";
    if (comments) {
        for (const std::string& comment : *comments) {
            CV_Assert(isOneLine(comment));  // a line break would start a line of the model
            out << "# " << comment << "\n";
        }
    }
    out << "NavigationInfo {type [ \"EXAMINE\", \"ANY\" ]}\n";
    out << "Transform {\nscale 1 1 1\ntranslation 0 0 0\nchildren\n[\nShape\n{\ngeometry IndexedFaceSet\n{\n"
           "creaseAngle .5\nsolid FALSE\ncoord Coordinate\n";
    if (vertices) {
        out << "{\npoint\n[\n";
        for (size_t i = 0; i < vertices->size(); ++i) {
            if (i % 4 == 0) out << "\n";
            const cv::Point3_<float>& v = (*vertices)[i];
            out << double(v.x) << " " << double(v.y) << " " << double(v.z) << ", ";
        }
        out << "\n]\n}\n";
    }
    if (uvMapping) {
        out << "texCoord TextureCoordinate\n{\npoint\n[\n";
        for (size_t f = 0; f < uvMapping->size(); ++f) {
            if (f % 4 == 0) out << "\n";
            // Every corner writes its own point, without merging equal ones, in the order in which
            // the index list below counts them.
            for (const cv::Point_<double>& uv : (*uvMapping)[f]) out << uv.x << " " << 1.0 - uv.y << " ";
        }
        out << "\n]\n}\n";
        out << "texCoordIndex\n[\n";
        // Runs on across faces, so two triangles give "0 1 2 -1 3 4 5 -1".
        size_t corner = 0;
        for (size_t f = 0; f < uvMapping->size(); ++f) {
            if (f % 4 == 0) out << "\n";
            for (size_t k = 0; k < (*uvMapping)[f].size(); ++k) out << corner++ << " ";
            out << "-1 ";
        }
        out << "\n]\n";
    }
    if (faces) {
        out << "coordIndex\n[\n";
        for (size_t f = 0; f < faces->size(); ++f) {
            if (f % 6 == 0) out << "\n";
            for (size_t index : (*faces)[f]) out << index << " ";
            out << "-1 ";
        }
        out << "\n]\n";
    }
    out << "}\nappearance Appearance\n{\nmaterial Material\n{\nambientIntensity 0.2\ndiffuseColor 0.9 0.9 0.9\n"
           "specularColor .1 .1 .1\nshininess .5\n}\n";
    // The reference depends on `uvMapping`, while writing the image below depends on `texture`.
    if (uvMapping) out << "texture ImageTexture { url \"" << pathToFilename(textureName) << "\" }\n";
    out << "}\n}\n]\n}\n";
    saveStreamToFile(out, path, encrypt);
    if (texture) cv::imwrite(textureName, *texture);
}

void saveFloatModelToVRML(const std::string& path, const std::vector<float>* vertices,
                          const std::vector<std::vector<size_t>>* faces, const std::vector<float>* uvMapping,
                          const std::string& textureName, const cv::Mat* texture,
                          const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt) {
    // `plain` has to stay in scope during the call, which works on pointers obtained from it.
    const formats::PlainArrays plain = formats::unflatten(vertices, faces, uvMapping);
    saveModelToVRML(path, plain.verticesOrNull(), faces, plain.uvMappingOrNull(), textureName, texture, comments, units,
                    encrypt);
}

}  // namespace morvane
