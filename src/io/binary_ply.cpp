#include "io/binary_ply.h"

#include "foundation/check.h"
#include "io/model_file_helpers.h"
#include "io/ply_body.h"
#include "io/ply_header.h"

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <limits>
#include <sstream>

namespace morvane {
namespace {

void appendBytes(std::string& out, const void* data, size_t size) {
    out.append(static_cast<const char*>(data), size);
}

void appendInt32(std::string& out, int32_t value) { appendBytes(out, &value, 4); }

void appendFloat(std::string& out, float value) { appendBytes(out, &value, 4); }

}  // namespace

void loadModelFromBinPLY(std::istream& input, std::vector<cv::Point3_<float>>* vertices,
                         std::vector<cv::Point3_<float>>* verticesNormals,
                         std::vector<std::vector<size_t>>* faces,
                         std::vector<std::vector<cv::Point_<double>>>* uvMapping, std::string* textureName,
                         PhysicalUnits* units, std::vector<cv::Vec<unsigned char, 4>>* verticesColors,
                         std::vector<float>* verticesWeights, std::vector<std::string>* textureNames,
                         std::vector<int>* facesTextureIndices) {
    const ply::Layout layout = ply::readLayout(input);
    ply::requireBinaryLittleEndian(layout, "loadModelFromBinPLY");
    const bool existVertices = layout.existVertices, existVerticesNormals = layout.existVerticesNormals;
    const bool existFaces = layout.existFaces, existUvMapping = layout.existUvMapping;

    const int warning = google::GLOG_WARNING;
    ply::dropMissing(vertices, existVertices, "vertices", warning);
    ply::dropMissing(verticesNormals, existVerticesNormals, "normals", warning);
    ply::dropMissing(faces, existFaces, "faces", warning);
    ply::dropMissing(uvMapping, existUvMapping, "uvMapping", warning);
    ply::dropMissing(verticesColors, layout.existVerticesColors, "vertices colors", warning);
    ply::dropMissing(verticesWeights, layout.existVerticesWeights, "vertices weights", warning);
    if (facesTextureIndices && !layout.existFacesTextureIndices) facesTextureIndices = nullptr;

    CV_Assert(existVertices || !existVerticesNormals);
    CV_Assert(existFaces || !existUvMapping);

    const bool decodeFaces = existFaces && layout.faceCount > 0 && (faces || uvMapping || facesTextureIndices);
    const std::string body = ply::readRemaining(input);
    const ply::BinaryBody records = ply::validateBinaryBody(layout, body, decodeFaces);

    ply::assignUnits(layout, units);
    const std::vector<std::string>& names = layout.header.textureNames;
    if (textureName) *textureName = names.empty() ? std::string() : names.front();
    if (textureNames) *textureNames = names;

    using ply::readFloat;
    const size_t n = layout.vertexCount;
    if (n > 0 && (vertices || verticesNormals || verticesColors || verticesWeights)) {
        if (vertices) vertices->resize(n);
        if (verticesNormals) verticesNormals->resize(n);
        if (verticesColors) verticesColors->resize(n);
        if (verticesWeights) verticesWeights->resize(n);
        const ply::Type* t = layout.types;
        ply::forEachRecord(layout, layout.vertexElement, records.vertices, [&](size_t i, const ply::Record& r) {
            if (vertices) {
                (*vertices)[i] = cv::Point3_<float>(readFloat(r.at[ply::X], t[ply::X]), readFloat(r.at[ply::Y], t[ply::Y]),
                                                    readFloat(r.at[ply::Z], t[ply::Z]));
            }
            if (verticesNormals) {
                (*verticesNormals)[i] = cv::Point3_<float>(readFloat(r.at[ply::NX], t[ply::NX]),
                                                           readFloat(r.at[ply::NY], t[ply::NY]),
                                                           readFloat(r.at[ply::NZ], t[ply::NZ]));
            }
            if (verticesColors) {
                // The file's alpha is not copied: the array keeps its own.
                cv::Vec<unsigned char, 4>& c = (*verticesColors)[i];
                c[0] = *r.at[ply::Red];
                c[1] = *r.at[ply::Green];
                c[2] = *r.at[ply::Blue];
            }
            if (verticesWeights) (*verticesWeights)[i] = readFloat(r.at[ply::W], t[ply::W]);
        });
    }

    if (!decodeFaces) return;
    const size_t f = layout.faceCount;
    if (faces) faces->resize(f);
    if (uvMapping) uvMapping->resize(f);
    if (facesTextureIndices) facesTextureIndices->resize(f);
    const ply::Type uvType = layout.type(ply::TexCoord);
    const size_t uvSize = ply::typeSize(uvType);
    ply::forEachRecord(layout, layout.faceElement, records.faces, [&](size_t i, const ply::Record& record) {
        if (faces) ply::readFaceIndices(layout, record, (*faces)[i]);
        if (uvMapping) {
            // validateBinaryBody made sure the record holds two values per corner.
            std::vector<cv::Point_<double>>& uv = (*uvMapping)[i];
            const size_t corners = record.count[ply::VertexIndices];
            uv.resize(corners);
            const unsigned char* q = record.at[ply::TexCoord];
            for (size_t k = 0; k < corners; ++k, q += 2 * uvSize) {
                const float u = readFloat(q, uvType);
                const float v = readFloat(q + uvSize, uvType);
                uv[k] = cv::Point_<double>(u, 1.0f - v);
            }
        }
        if (facesTextureIndices) {
            (*facesTextureIndices)[i] =
                static_cast<int>(ply::readInteger(record.at[ply::TexNumber], layout.type(ply::TexNumber)));
        }
    });
}

void loadModelFromBinPLY(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                         std::vector<cv::Point3_<float>>* verticesNormals,
                         std::vector<std::vector<size_t>>* faces,
                         std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture,
                         std::string* textureName, PhysicalUnits* units,
                         std::vector<cv::Vec<unsigned char, 4>>* verticesColors,
                         std::vector<float>* verticesWeights, std::vector<std::string>* textureNames,
                         std::vector<int>* facesTextureIndices, bool decrypt) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        LOG(INFO) << "Error: can't load mesh from " << path;
        return;
    }
    std::string name;
    if (decrypt) {
        std::stringstream plain;
        decryptIfstream(file, plain);
        plain.seekg(0);
        loadModelFromBinPLY(plain, vertices, verticesNormals, faces, uvMapping, &name, units, verticesColors,
                            verticesWeights, textureNames, facesTextureIndices);
    } else {
        loadModelFromBinPLY(file, vertices, verticesNormals, faces, uvMapping, &name, units, verticesColors,
                            verticesWeights, textureNames, facesTextureIndices);
    }
    loadTexture(path, name, texture, textureName);
}

void saveModelToBinPLY(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                       const std::vector<cv::Point3_<float>>* verticesNormals,
                       const std::vector<std::vector<size_t>>* faces,
                       const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                       const std::string& textureName, const cv::Mat* texture, const std::vector<int>* facesFlags,
                       const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt,
                       const std::vector<cv::Vec<unsigned char, 4>>* verticesColors,
                       const std::vector<float>* verticesWeights, const std::vector<std::string>* textureNames,
                       const std::vector<int>* facesTextureIndices) {
    const std::vector<std::string> names = textureNames ? *textureNames : std::vector<std::string>{textureName};
    const bool saveVertices = vertices != nullptr, saveVerticesNormals = verticesNormals != nullptr;
    const bool saveFaces = faces != nullptr, saveUvMapping = uvMapping != nullptr;
    const size_t vertexCount = vertices ? vertices->size() : 0;
    const size_t faceCount = faces ? faces->size() : 0;

    CV_Assert(saveVertices || !saveVerticesNormals);
    CV_Assert(!saveVerticesNormals || (vertices->size() == verticesNormals->size()));
    CV_Assert(!verticesColors || verticesColors->size() == vertexCount);
    CV_Assert(!verticesWeights || verticesWeights->size() == vertexCount);
    CV_Assert(saveFaces || !saveUvMapping);
    CV_Assert(!saveUvMapping || uvMapping->size() == faceCount);
    CV_Assert(!facesTextureIndices || facesTextureIndices->size() == faceCount);
    CV_Assert(!facesFlags || facesFlags->size() == faceCount);

    std::string data = dumpPlyHeader(names, saveVertices, saveVerticesNormals, saveFaces, saveUvMapping,
                                     facesFlags != nullptr, facesTextureIndices != nullptr, true, vertexCount,
                                     faceCount, comments, units, verticesColors != nullptr,
                                     verticesWeights != nullptr);
    size_t bodySize = vertexCount * 4 * (3 + (saveVerticesNormals ? 3 : 0) + (verticesColors ? 1 : 0) +
                                         (verticesWeights ? 1 : 0));
    bodySize += faceCount * (1 + 12 + (saveUvMapping ? 25 : 0) + (facesTextureIndices ? 4 : 0) + (facesFlags ? 4 : 0));
    data.reserve(data.size() + bodySize);

    for (size_t i = 0; i < vertexCount; ++i) {
        const cv::Point3_<float>& v = (*vertices)[i];
        appendFloat(data, v.x);
        appendFloat(data, v.y);
        appendFloat(data, v.z);
        if (saveVerticesNormals) {
            const cv::Point3_<float>& nrm = (*verticesNormals)[i];
            appendFloat(data, nrm.x);
            appendFloat(data, nrm.y);
            appendFloat(data, nrm.z);
        }
        if (verticesColors) appendBytes(data, (*verticesColors)[i].val, 4);
        if (verticesWeights) appendFloat(data, (*verticesWeights)[i]);
    }
    const size_t maxCorners = saveUvMapping ? 127 : 255;
    for (size_t i = 0; i < faceCount; ++i) {
        const std::vector<size_t>& face = (*faces)[i];
        CV_Assert(face.size() <= maxCorners);
        data.push_back(static_cast<char>(face.size()));
        for (size_t index : face) {
            CV_Assert(index <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));
            CV_Assert(index < vertexCount);  // a face names vertices of this file
            appendInt32(data, static_cast<int32_t>(index));
        }
        if (saveUvMapping) {
            CV_Assert((*faces)[i].size() == (*uvMapping)[i].size());
            data.push_back(static_cast<char>(2 * face.size()));
            for (const cv::Point_<double>& uv : (*uvMapping)[i]) {
                appendFloat(data, static_cast<float>(uv.x));
                appendFloat(data, static_cast<float>(1.0 - uv.y));
            }
        }
        if (facesTextureIndices) appendInt32(data, (*facesTextureIndices)[i]);
        if (facesFlags) appendInt32(data, (*facesFlags)[i]);
    }

    std::stringstream stream(std::move(data));
    saveStreamToFile(stream, path, encrypt);
    if (texture) cv::imwrite(textureName, *texture);
}

}  // namespace morvane
