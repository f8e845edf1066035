/*
 * Reads binary PLY into flat float arrays and writes such arrays back, as PLY or through another
 * format's writer. Reading keeps one order: parse the layout, take in the rest of the stream,
 * check the body against the layout, and only then fill the outputs from the vertex and face
 * records. Both path forms open the file and hand a stream to the stream form. Saving starts at
 * saveFloatModel, which picks the writer by the path's ending; the PLY one regroups the floats
 * into points and face corners for saveModelToBinPLY.
 */
#include "io/flat_ply.h"

#include "core/mesh/model_file_services.h"
#include "foundation/check.h"
#include "foundation/string_utils.h"
#include "io/binary_ply.h"
#include "io/formats/obj_files.h"
#include "io/formats/vrml_files.h"
#include "io/gltf/gltf_files.h"
#include "io/model_file_helpers.h"
#include "io/ply_body.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace morvane {

void loadModelFromBinPLYinFloat(std::istream& input, std::vector<float>* vertices, std::vector<float>* verticesNormals,
                                std::vector<std::vector<size_t>>* faces, std::vector<float>* uvMapping,
                                PhysicalUnits* units, std::string* textureName) {
    const ply::Layout layout = ply::readLayout(input);
    const bool existFacesTextureIndices = layout.existFacesTextureIndices;
    // The outputs have room for a single texture name and no list of indices per face.
    CHECK(!existFacesTextureIndices);
    ply::requireBinaryLittleEndian(layout, "loadModelFromBinPLYinFloat");
    const bool existVertices = layout.existVertices, existVerticesNormals = layout.existVerticesNormals;
    const bool existFaces = layout.existFaces, existUvMapping = layout.existUvMapping;
    // Both rules hold for the file itself, even when the caller asked for neither normals nor
    // coordinates.
    CV_Assert(existVertices || !existVerticesNormals);
    CV_Assert(existFaces || !existUvMapping);

    // Face records are needed for the faces themselves, and also when only coordinates are wanted
    // and the file has them.
    const bool decodeUv = existUvMapping && (uvMapping || faces);
    const bool decodeFaces = existFaces && (faces || decodeUv) && layout.faceCount > 0;
    const std::string body = ply::readRemaining(input);
    const ply::BinaryBody records = ply::validateBinaryBody(layout, body, decodeFaces);

    const size_t n = layout.vertexCount;
    // Zeros are handed out for every declared vertex even when the record holds nothing, so
    // that count too must be backed by bytes of the body.
    if (layout.vertexElement != ply::Layout::none && layout.header.elements[layout.vertexElement].properties.empty() &&
        (vertices || verticesNormals) && n > body.size()) {
        // A header declaring 1000000 vertices without properties over a 10-byte body stops here,
        // before 3000000 floats are allocated.
        CV_Error(cv::Error::StsParseError,
                 "Error: the PLY body is too short for its " + std::to_string(n) + " vertices");
    }
    // This is the first write to an output. The checks on layout and body stand above it so that a
    // rejected file leaves the caller's variables as they were.
    ply::assignUnits(layout, units);
    // Only the first texture name is handed out; a header without one empties the string.
    if (textureName) {
        *textureName = layout.header.textureNames.empty() ? std::string() : layout.header.textureNames.front();
    }
    // The length depends on the declared count alone, so a wanted array is sized here whether or
    // not the file has that part.
    if (vertices) vertices->resize(3 * n);
    if (verticesNormals) verticesNormals->resize(3 * n);
    const int info = google::GLOG_INFO;
    ply::dropMissing(vertices, existVertices, "vertices", info);
    ply::dropMissing(verticesNormals, existVerticesNormals, "normals", info);
    ply::dropMissing(faces, existFaces, "faces", info);
    ply::dropMissing(uvMapping, existUvMapping, "uvMapping", info);

    // Positions and normals share the vertex records, so one pass serves both.
    if ((vertices || verticesNormals) && n > 0) {
        const ply::Type* t = layout.types;
        using ply::readFloat;
        // Record i fills floats 3 * i to 3 * i + 2, so vertex 2 lands in 6, 7 and 8. Each property
        // is read by its own declared type, as x and nx may be stored differently.
        ply::forEachRecord(layout, layout.vertexElement, records.vertices, [&](size_t i, const ply::Record& r) {
            if (vertices) {
                float* v = vertices->data() + 3 * i;
                v[0] = readFloat(r.at[ply::X], t[ply::X]);
                v[1] = readFloat(r.at[ply::Y], t[ply::Y]);
                v[2] = readFloat(r.at[ply::Z], t[ply::Z]);
            }
            if (verticesNormals) {
                float* v = verticesNormals->data() + 3 * i;
                v[0] = readFloat(r.at[ply::NX], t[ply::NX]);
                v[1] = readFloat(r.at[ply::NY], t[ply::NY]);
                v[2] = readFloat(r.at[ply::NZ], t[ply::NZ]);
            }
        });
    }

    // The vertex outputs are complete at this point; what follows works on face records only.
    if (!decodeFaces) return;
    const size_t f = layout.faceCount;
    if (faces) faces->resize(f);
    // Using assign instead of resize clears values left from earlier use, so a face with two
    // corners has 0 in the last two of its six floats.
    if (uvMapping) uvMapping->assign(6 * f, 0.0f);
    const ply::Type uvType = layout.type(ply::TexCoord);
    const size_t uvSize = ply::typeSize(uvType);
    ply::forEachRecord(layout, layout.faceElement, records.faces, [&](size_t i, const ply::Record& record) {
        if (faces) ply::readFaceIndices(layout, record, (*faces)[i]);
        if (uvMapping) {
            // Only the first three corners are kept, and never more values than the record holds.
            const unsigned char* q = record.at[ply::TexCoord];
            for (size_t k = 0; k < std::min<size_t>(record.count[ply::TexCoord], 6); ++k, q += uvSize) {
                // Even k is u and is kept; odd k is v and is flipped, so 0.25 in the file becomes
                // 0.75 in memory.
                const float value = ply::readFloat(q, uvType);
                (*uvMapping)[6 * i + k] = k % 2 == 0 ? value : 1.0f - value;
            }
        }
    });
}

void loadModelFromBinPLYinFloat(const std::string& path, std::vector<float>* vertices,
                                std::vector<float>* verticesNormals, std::vector<std::vector<size_t>>* faces,
                                std::vector<float>* uvMapping, PhysicalUnits* units, std::string* textureName) {
    // Binary mode keeps the body's bytes free of line-ending translation on platforms that do it.
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        LOG(INFO) << "Error: can't load mesh from " << path;
        // The outputs keep what they held, and the log is the only sign of the failure.
        return;
    }
    loadModelFromBinPLYinFloat(file, vertices, verticesNormals, faces, uvMapping, units, textureName);
}

void loadModelFromBinPLYinFloat(const std::string& path, bool decrypt, std::vector<float>* vertices,
                                std::vector<float>* verticesNormals, std::vector<std::vector<size_t>>* faces,
                                std::vector<float>* uvMapping, PhysicalUnits* units, std::string* textureName) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return;
    if (decrypt) {
        // The stream form takes any istream, so the decrypted bytes go through memory and need no
        // temporary file.
        std::stringstream plain;
        decryptIfstream(file, plain);
        // Parsing must begin at the first decrypted byte, where the header starts.
        plain.seekg(0);
        loadModelFromBinPLYinFloat(plain, vertices, verticesNormals, faces, uvMapping, units, textureName);
    } else {
        loadModelFromBinPLYinFloat(file, vertices, verticesNormals, faces, uvMapping, units, textureName);
    }
    file.close();
}

void saveFloatModelToBinPLY(const std::string& path, const std::vector<float>* vertices,
                            const std::vector<std::vector<size_t>>* faces, const std::vector<float>* uvMapping,
                            const std::string& textureName, const cv::Mat* texture,
                            const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt) {
    std::vector<cv::Point3_<float>> points;
    if (vertices) {
        // Integer division drops an incomplete point: 8 floats give 2 points and the last two
        // floats are not used.
        points.resize(vertices->size() / 3);
        for (size_t k = 0; k < points.size(); ++k) {
            points[k] = cv::Point3_<float>((*vertices)[3 * k], (*vertices)[3 * k + 1], (*vertices)[3 * k + 2]);
        }
    }
    std::vector<std::vector<cv::Point_<double>>> perFace;
    // Coordinates are laid out by face, so without faces there is nothing to attach them to.
    const bool withUv = uvMapping && faces;
    if (withUv) {
        // This must come before the pointer arithmetic below. Two faces need 12 floats; surplus
        // ones are ignored.
        CV_Assert(uvMapping->size() >= 6 * faces->size());
        perFace.resize(faces->size());
        for (size_t f = 0; f < faces->size(); ++f) {
            // Face 1 reads floats 6 to 11, always as three corners, which is why the faces have to
            // be triangles here.
            const float* uv = uvMapping->data() + 6 * f;
            perFace[f] = {cv::Point_<double>(uv[0], uv[1]), cv::Point_<double>(uv[2], uv[3]),
                          cv::Point_<double>(uv[4], uv[5])};
        }
    }
    // Parts that were not given go on as null and not as empty vectors, which keeps "no vertices"
    // apart from "zero vertices".
    saveModelToBinPLY(path, vertices ? &points : nullptr, nullptr, faces, withUv ? &perFace : nullptr, textureName,
                      texture, nullptr, comments, units, encrypt);
}

void saveFloatModel(const std::string& path, const std::vector<float>* vertices,
                    const std::vector<std::vector<size_t>>* faces, const std::vector<float>* uvMapping,
                    const std::string& textureName, const cv::Mat* texture, const std::vector<std::string>* comments,
                    PhysicalUnits units, bool encrypt) {
    using korvilan::endsWith;
    if (endsWith(path, ".ply")) {
        saveFloatModelToBinPLY(path, vertices, faces, uvMapping, textureName, texture, comments, units, encrypt);
    } else if (endsWith(path, ".obj")) {
        saveFloatModelToOBJ(path, vertices, faces, uvMapping, textureName, texture, comments, units, encrypt);
    } else if (endsWith(path, ".vrml") || endsWith(path, ".wrl")) {
        saveFloatModelToVRML(path, vertices, faces, uvMapping, textureName, texture, comments, units, encrypt);
    } else if (endsWith(path, ".gltf")) {
        saveFloatModelToGLTF(path, vertices, faces, uvMapping, textureName, texture, comments, units, encrypt);
    } else {
        // The call still returns normally with nothing written, so a caller learns of a wrong
        // ending only from the log.
        LOG(ERROR) << "Unknown data format!";
    }
}

}  // namespace morvane
