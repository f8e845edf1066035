/*
 * Reads and writes OBJ text together with its material library. Loading goes through readObj,
 * which gathers the lines into an ObjContent in one pass and checks the face indices once the
 * final counts are known; loadModelFromOBJ then hands out the wanted parts and follows the library
 * to the texture. Saving builds the whole text in memory, writes the library through saveMTL when
 * there are faces, and then stores the model. The v coordinate is flipped in both directions, and
 * the float-array form regroups its input and uses the same writer.
 */
#include "io/formats/obj_files.h"

#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/string_utils.h"
#include "io/formats/flat_arrays.h"
#include "io/formats/text_tokens.h"
#include "io/model_file_helpers.h"
#include "io/model_folder.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <sstream>

namespace morvane {
namespace {

const char* const kBlanks = " \t";

// Raises cv::Exception and never returns, so callers need no exit path after it.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    CV_Error(cv::Error::StsParseError, "Error: " + path + ": " + what);
}

// True when the line starts with the keyword followed by a blank or nothing.
bool hasKeyword(const std::string& line, const std::string& keyword) {
    // The comparison also fails for a line shorter than the keyword, which keeps the index after
    // it in range. Asking for a blank stops "v" from matching "vn 0 0 1".
    return line.compare(0, keyword.size(), keyword) == 0 &&
           (line.size() == keyword.size() || line[keyword.size()] == ' ' || line[keyword.size()] == '\t');
}

// The numbers after the keyword, each read as atof reads it.
std::vector<double> valuesAfter(const std::string& line, size_t keywordLength) {
    // A token that is no number gives 0 from atof and still counts towards the number of values
    // the caller tests.
    std::vector<double> values;
    for (const std::string& token : korvilan::splitString(line.substr(keywordLength), kBlanks)) {
        values.push_back(std::atof(token.c_str()));
    }
    return values;
}

// An OBJ index as a zero-based one: one-based when positive (checked against the final count
// later, as files may refer forward), relative to the `seen` lines so far when negative.
bool resolveIndex(const std::string& token, size_t seen, size_t& index) {
    long long value = 0;
    // OBJ counts from 1, so 0 names nothing.
    if (!formats::parseInteger(token, value) || value == 0) return false;
    if (value > 0) {
        index = static_cast<size_t>(value - 1);
        return true;
    }
    // Adding 1 before negating avoids overflow for the smallest long long. With 5 lines seen, -5
    // gives 4 and passes, while -6 gives 5 and is refused.
    if (static_cast<unsigned long long>(-(value + 1)) >= seen) return false;
    // With 5 lines seen, -1 becomes 4, the latest line, and -5 becomes 0.
    index = static_cast<size_t>(static_cast<long long>(seen) + value);
    return true;
}

// The text after the line's last space (the whole line without one).
std::string afterLastSpace(const std::string& line) { return line.substr(line.find_last_of(' ') + 1); }

// What one pass over the file collects. Parts the caller did not want stay empty, but faces is
// filled when either faces or coordinates are wanted.
struct ObjContent {
    std::vector<cv::Point3_<float>> vertices, normals;
    std::vector<cv::Point_<float>> texturePoints;
    std::vector<std::vector<size_t>> faces;
    // Runs parallel to faces when coordinates are wanted, otherwise has no entries.
    std::vector<std::vector<size_t>> faceTexturePoints;  // empty for a face without coordinates
    // Counted even when the values themselves are not stored, because face indices are resolved
    // and checked against these counts.
    size_t vertexLines = 0, texturePointLines = 0;
    std::string materialLibrary;
    bool unitsSeen = false;
    PhysicalUnits units = PHYSICAL_UNITS_UNKNOWN;
};

// Takes corners written as "1", "1/2", "1//3" or "1/2/3". The part after the second slash is not
// read. Relative indices count back from the lines read before this face, so faces must be handled
// in file order.
void readFace(const std::string& path, size_t lineNumber, const std::string& line, bool wantCoordinates,
              ObjContent& obj) {
    std::vector<size_t> face, points;
    bool everyCornerTextured = true;
    for (const std::string& corner : korvilan::splitString(line.substr(1), kBlanks)) {
        const size_t slash = corner.find('/');
        // Without a first slash the second is npos too; searching on from npos + 1 would start
        // again at position 0.
        const size_t secondSlash = slash == std::string::npos ? slash : corner.find('/', slash + 1);
        if (secondSlash != std::string::npos && corner.find('/', secondSlash + 1) != std::string::npos) {
            fail(path, "line " + std::to_string(lineNumber) + ": " + corner + " is not a face corner");
        }
        size_t index = 0;
        // Without a slash the length is npos, so the whole corner is taken as the vertex index.
        if (!resolveIndex(corner.substr(0, slash), obj.vertexLines, index)) {
            fail(path, "line " + std::to_string(lineNumber) + ": face corner " + corner + " names no vertex");
        }
        face.push_back(index);
        const std::string texturePart =
            slash == std::string::npos
                ? std::string()
                : corner.substr(slash + 1,
                                secondSlash == std::string::npos ? std::string::npos : secondSlash - slash - 1);
        // "5//7" has an empty texture part and counts as untextured, just like "5".
        if (texturePart.empty()) {
            everyCornerTextured = false;
        } else if (wantCoordinates) {
            // A texture index is looked at only when coordinates are wanted, so a bad one does not
            // stop a load of the geometry alone.
            if (!resolveIndex(texturePart, obj.texturePointLines, index)) {
                fail(path,
                     "line " + std::to_string(lineNumber) + ": face corner " + corner + " names no texture point");
            }
            points.push_back(index);
        }
    }
    // A line without corners enters neither list, which keeps the two aligned.
    if (face.empty()) return;
    obj.faces.push_back(std::move(face));
    if (wantCoordinates) {
        // One untextured corner discards the coordinates of the whole face, so a face has either
        // one point per corner or none.
        if (!everyCornerTextured) points.clear();
        // Pushed even when empty, so that entry f of both lists belongs to the same face.
        obj.faceTexturePoints.push_back(std::move(points));
    }
}

// Runs after the last line has been read, because a positive index may point forward. The message
// counts from 1 as the file does: index 8 among 8 vertices is reported as "vertex 9 of 8".
void checkRange(const std::string& path, const std::vector<std::vector<size_t>>& lists, size_t count,
                const char* what) {
    for (const std::vector<size_t>& list : lists) {
        for (size_t index : list) {
            if (index >= count) {
                fail(path, "a face names " + std::string(what) + " " + std::to_string(index + 1) + " of " +
                               std::to_string(count));
            }
        }
    }
}

ObjContent readObj(std::istream& file, const std::string& path, bool wantVertices, bool wantNormals, bool wantFaces,
                   bool wantCoordinates, bool wantUnits) {
    ObjContent obj;
    std::string line;
    size_t lineNumber = 0;
    while (std::getline(file, line)) {
        // Blank lines count too, so the numbers in error messages match the file.
        ++lineNumber;
        cleanLine(line);
        if (line.empty()) continue;
        // The first such line decides, wherever in it the words stand, and it is not read as
        // anything else.
        if (wantUnits && !obj.unitsSeen && line.find("Physical units:") != std::string::npos) {
            obj.units = string2physicalUnits(afterLastSpace(line));
            obj.unitsSeen = true;
        } else if (hasKeyword(line, "mtllib")) {
            // A later mtllib line replaces an earlier one. Without a space there is no name, and
            // the loader falls back to the model's path plus ".mtl".
            obj.materialLibrary = line.find(' ') == std::string::npos ? std::string() : afterLastSpace(line);
        } else if (hasKeyword(line, "v")) {
            // Must precede the test below, or face indices would fail whenever the caller skips
            // the vertices.
            ++obj.vertexLines;
            if (!wantVertices) continue;
            const std::vector<double> v = valuesAfter(line, 1);
            // Values beyond the third are ignored. Too few end the program through LOG(FATAL),
            // unlike a bad face, which raises an exception.
            if (v.size() < 3) LOG(FATAL) << "Wrong data format!";
            obj.vertices.emplace_back(float(v[0]), float(v[1]), float(v[2]));
        } else if (hasKeyword(line, "vn")) {
            // Normals need no line count, since the normal index of a corner is not used.
            if (!wantNormals) continue;
            const std::vector<double> n = valuesAfter(line, 2);
            if (n.size() != 3) LOG(FATAL) << "Wrong data format!";
            obj.normals.emplace_back(float(n[0]), float(n[1]), float(n[2]));
        } else if (hasKeyword(line, "vt")) {
            ++obj.texturePointLines;
            if (!wantCoordinates) continue;
            const std::vector<double> t = valuesAfter(line, 2);
            if (t.size() != 2) LOG(FATAL) << "Wrong data format!";
            // A stored v of 0.25 becomes 0.75 in memory; the writer turns it back.
            obj.texturePoints.emplace_back(float(t[0]), 1.0f - float(t[1]));
        } else if (hasKeyword(line, "f") && (wantFaces || wantCoordinates)) {
            readFace(path, lineNumber, line, wantCoordinates, obj);
        }
    }
    checkRange(path, obj.faces, obj.vertexLines, "vertex");
    checkRange(path, obj.faceTexturePoints, obj.texturePointLines, "texture point");
    return obj;
}

// The material library's path beside the OBJ file; empty when its name would leave the folder.
std::string materialLibraryPath(const std::string& objPath, std::string name) {
    // This is the name saveModelToOBJ gives the library it writes.
    if (name.empty()) return objPath + ".mtl";
    // The writer puts "./" before the name, so it is removed ahead of the folder check.
    if (name.compare(0, 2, "./") == 0) name.erase(0, 2);
    if (!staysInModelFolder(name)) {
        LOG(ERROR) << "Error: the material library name " << name << " leaves the folder of " << objPath;
        return std::string();
    }
    return getBasePath(objPath) + name;
}

void loadObjTexture(const std::string& path, const std::string& materialLibrary, cv::Mat* texture,
                    std::string* textureName) {
    const std::string mtlPath = materialLibraryPath(path, materialLibrary);
    if (mtlPath.empty()) return;
    std::ifstream mtl(mtlPath);
    if (!mtl.is_open()) {
        // A missing library is no error for the model: texture and textureName are left as they
        // were.
        LOG(INFO) << "Error: can't load mtl from " << mtlPath;
        return;
    }
    std::string line, name;
    while (std::getline(mtl, line)) {
        cleanLine(line);
        // The first texture map in the library is used, whichever material it belongs to.
        if (!line.empty() && line.find("map_Kd ") != std::string::npos) {
            name = afterLastSpace(line);
            break;
        }
    }
    loadTexture(path, name, texture, textureName);
}

// Adds to what the output already holds instead of replacing it. A null output means the part was
// not asked for and is passed over without a message.
template <typename T>
void appendOrReport(std::vector<T>* output, const std::vector<T>& values, bool present, const char* part) {
    if (!output) return;
    if (!present) {
        LOG(INFO) << "Error: " << part << " doesn't exist in mesh file.";
        return;
    }
    output->insert(output->end(), values.begin(), values.end());
}

}  // namespace

void loadModelFromOBJ(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                      std::vector<cv::Point3_<float>>* verticesNormals, std::vector<std::vector<size_t>>* faces,
                      std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture,
                      std::string* textureName, PhysicalUnits* units) {
    std::ifstream file(path);
    if (!file.is_open()) {
        LOG(INFO) << "Error: can't load mesh from " << path;
        return;
    }
    // Works on a local object, so a faulty face raises its exception before any output has
    // changed.
    const ObjContent obj = readObj(file, path, vertices != nullptr, verticesNormals != nullptr, faces != nullptr,
                                   uvMapping != nullptr, units != nullptr);
    appendOrReport(vertices, obj.vertices, obj.vertexLines > 0, "vertices");
    appendOrReport(verticesNormals, obj.normals, !obj.normals.empty(), "normals");
    appendOrReport(faces, obj.faces, !obj.faces.empty(), "faces");
    if (uvMapping) {
        std::vector<std::vector<cv::Point_<double>>> perFace(obj.faces.size());
        size_t textured = 0;
        for (size_t f = 0; f < obj.faces.size(); ++f) {
            // The index is valid because a wanted uvMapping makes readFace push one entry per
            // face.
            const std::vector<size_t>& points = obj.faceTexturePoints[f];
            // Every face gets one pair per corner, textured or not, so the result matches the
            // faces in shape.
            perFace[f].assign(obj.faces[f].size(), cv::Point_<double>(0, 0));
            if (points.empty()) continue;
            ++textured;
            for (size_t k = 0; k < points.size(); ++k) perFace[f][k] = obj.texturePoints[points[k]];
        }
        if (textured > 0 && textured < perFace.size()) {
            LOG(INFO) << "Error: " << perFace.size() - textured << " faces of " << path
                      << " have no texture coordinates; their corners get (0, 0)";
        }
        // If no face has coordinates the part is reported as missing and the zeros are not handed
        // out.
        appendOrReport(uvMapping, perFace, textured > 0, "uvMapping");
    }
    if (units) *units = obj.unitsSeen ? obj.units : PHYSICAL_UNITS_UNKNOWN;
    loadObjTexture(path, obj.materialLibrary, texture, textureName);
}

void saveModelToOBJ(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                    const std::vector<cv::Point3_<float>>* verticesNormals,
                    const std::vector<std::vector<size_t>>* faces,
                    const std::vector<std::vector<cv::Point_<double>>>* uvMapping, const std::string& textureName,
                    const cv::Mat* texture, const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt,
                    const std::vector<cv::Vec<unsigned char, 4>>* verticesColors,
                    const std::vector<float>* verticesWeights, const std::vector<std::string>* textureNames,
                    const std::vector<int>* facesTextureIndices) {
    CHECK(!verticesColors) << "Not implemented yet!";
    CHECK(!verticesWeights) << "Not implemented yet!";
    const bool saveVertices = vertices != nullptr, saveVerticesNormals = verticesNormals != nullptr;
    const bool saveFaces = faces != nullptr, saveUvMapping = uvMapping != nullptr;
    CV_Assert(saveVertices || !saveVerticesNormals);
    CV_Assert(saveFaces || !saveUvMapping);
    // Only the number of lists is compared here; the corners of each face are compared while it is
    // written.
    CV_Assert(!saveUvMapping || uvMapping->size() == faces->size());
    if (saveFaces && facesTextureIndices) CHECK(faces->size() == facesTextureIndices->size());
    const size_t vertexCount = saveVertices ? vertices->size() : 0;

    // Text is gathered in memory so that a failed assertion below leaves existing files alone and
    // encryption can be applied to the whole at the end.
    std::stringstream out;
    // Nine significant digits are enough to restore any float exactly, so positions survive the
    // trip through text.
    out.precision(10);
    out << "# " << getLabel() << "\n";
    out << "# Physical units: " << physicalUnits2string(units) << "\n";
    if (comments) {
        for (const std::string& comment : *comments) {
            CV_Assert(isOneLine(comment));  // a line break would start a line of the model
            out << "# " << comment << "\n";
        }
    }
    if (saveVertices) out << "# Vertices: " << vertices->size() << "\n";
    if (saveFaces) out << "# Faces: " << faces->size() << "\n";
    if (saveUvMapping) {
        // Corners do not share texture points, so two triangles make 6 of them even where they
        // meet.
        size_t corners = 0;
        for (const std::vector<cv::Point_<double>>& face : *uvMapping) corners += face.size();
        out << "# Texture points: " << corners << "\n";
    }
    // Has to name the same file that saveMTL is given below.
    out << "mtllib ./" << pathToFilename(path) << ".mtl\n";
    if (saveVertices) {
        for (const cv::Point3_<float>& v : *vertices)
            out << "v " << double(v.x) << " " << double(v.y) << " " << double(v.z) << "\n";
    }
    if (saveVerticesNormals) {
        for (const cv::Point3_<float>& n : *verticesNormals)
            out << "vn " << double(n.x) << " " << double(n.y) << " " << double(n.z) << "\n";
    }
    if (saveFaces) {
        // Without indices all faces use material_0, the first entry saveMTL writes.
        if (!facesTextureIndices) out << "usemtl material_0\n";
        bool unknownMaterial = false;
        // Runs on across all faces and starts at 1 as OBJ does: the first triangle uses texture
        // points 1 to 3, the second 4 to 6.
        size_t corner = 1;
        for (size_t i = 0; i < faces->size(); ++i) {
            const std::vector<size_t>& face = (*faces)[i];
            if (facesTextureIndices) {
                const int material = (*facesTextureIndices)[i];
                // A material line is needed only where the index changes: indices 0, 0, 1 give two
                // lines for three faces.
                if (i == 0 || material != (*facesTextureIndices)[i - 1]) {
                    out << "usemtl material_" << (material < 0 ? std::string("unknown") : std::to_string(material))
                        << "\n";
                }
                // Remembered so that the library also defines material_unknown, which the lines
                // above may refer to.
                unknownMaterial = unknownMaterial || material < 0;
            }
            if (saveUvMapping) {
                // The running corner number matches the vt lines only if both lists have the same
                // length.
                CV_Assert((*faces)[i].size() == (*uvMapping)[i].size());
                for (const cv::Point_<double>& uv : (*uvMapping)[i]) out << "vt " << uv.x << " " << 1.0 - uv.y << "\n";
            }
            out << "f";
            for (size_t index : face) {
                CV_Assert(index < vertexCount);  // a face names vertices of this file
                // Back to counting from 1: a first triangle over vertices 0, 1, 2 becomes "f 1/1
                // 2/2 3/3" with coordinates.
                out << " " << index + 1;
                if (saveUvMapping) out << "/" << corner++;
            }
            out << "\n";
        }
        // The position in this list is the number in the material name, so textureNames must
        // follow the numbering of facesTextureIndices.
        saveMTL(path + ".mtl", textureNames ? *textureNames : std::vector<std::string>{textureName}, unknownMaterial);
    }
    out << "# End of File";
    saveStreamToFile(out, path, encrypt);
    // The image goes to textureName exactly as given; it is not placed relative to the model's
    // path.
    if (texture) cv::imwrite(textureName, *texture);
}

void saveFloatModelToOBJ(const std::string& path, const std::vector<float>* vertices,
                         const std::vector<std::vector<size_t>>* faces, const std::vector<float>* uvMapping,
                         const std::string& textureName, const cv::Mat* texture,
                         const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt) {
    // Must stay alive during the call below, which receives pointers into it.
    const formats::PlainArrays plain = formats::unflatten(vertices, faces, uvMapping);
    saveModelToOBJ(path, plain.verticesOrNull(), nullptr, faces, plain.uvMappingOrNull(), textureName, texture,
                   comments, units, encrypt);
}

}  // namespace morvane

void saveMTL(const std::string& path, const std::vector<std::string>& textureNames, bool addUnknown) {
    std::ofstream out(path, std::ios::trunc);
    // A library that cannot be opened is skipped without a message, and the model is still saved.
    if (!out.is_open()) return;
    out << "# " << getLabel() << "\n";
    // The names have to agree with the usemtl lines of the model, which use the same numbers.
    for (size_t i = 0; i < textureNames.size(); ++i)
        addMaterialToMTL(out, "material_" + std::to_string(i), textureNames[i]);
    if (addUnknown) addMaterialToMTL(out, "material_unknown", "");
    out.close();
}

void addMaterialToMTL(std::ofstream& out, const std::string& materialName, const std::string& textureName) {
    out << "\nnewmtl " << materialName << "\n";
    out << "Ka 1.000000 0.000000 0.000000\n";
    out << "Kd 1.000000 1.000000 1.000000\n";
    out << "Ks 0.000000 0.000000 0.000000\n";
    out << "Tr 0.000000\n";
    out << "illum 0\n";
    out << "Ns 0.000000\n";
    // Only the file name is stored, without its folder. An empty name leaves the material
    // untextured, as for material_unknown.
    if (!textureName.empty()) out << "map_Kd " << pathToFilename(textureName) << "\n";
}
