#include "io/text_ply.h"

#include "foundation/check.h"
#include "io/model_file_helpers.h"
#include "io/ply_body.h"
#include "io/ply_header.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace morvane {
namespace {

[[noreturn]] void fail(const std::string& message) { CV_Error(cv::Error::StsParseError, "Error: " + message); }

// Hands out the body's lines one by one, without their "\n".
class LineCursor {
public:
    explicit LineCursor(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}
    bool next(const char*& begin, const char*& end) {
        if (p_ >= end_) return false;
        begin = p_;
        const void* nl = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
        end = nl ? static_cast<const char*>(nl) : end_;
        p_ = nl ? end + 1 : end_;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

}  // namespace

void saveModelToTextPLY(const std::string& filename, const std::vector<cv::Point3_<float>>* vertices,
                        const std::vector<cv::Point3_<float>>* normals,
                        const std::vector<std::vector<size_t>>* faces,
                        const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                        const std::string& textureName, const cv::Mat* texture, const std::vector<int>* facesFlags,
                        const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt) {
    const std::vector<cv::Point3_<float>>* verticesNormals = normals;
    const bool saveVertices = vertices != nullptr, saveVerticesNormals = verticesNormals != nullptr;
    const bool saveFaces = faces != nullptr, saveUvMapping = uvMapping != nullptr;
    const bool saveFacesFlags = facesFlags != nullptr;
    const size_t vertexCount = vertices ? vertices->size() : 0;
    const size_t faceCount = faces ? faces->size() : 0;

    CV_Assert(saveVertices || !saveVerticesNormals);
    CV_Assert(!saveVerticesNormals || (vertices->size() == verticesNormals->size()));
    CV_Assert(saveFaces || (!saveUvMapping && !saveFacesFlags));
    CV_Assert(!saveUvMapping || uvMapping->size() == faceCount);
    CV_Assert(!saveFacesFlags || facesFlags->size() == faceCount);

    std::stringstream out;
    out << dumpPlyHeader({textureName}, saveVertices, saveVerticesNormals, saveFaces, saveUvMapping, saveFacesFlags,
                         false, false, vertexCount, faceCount, comments, units, false, false);
    out.precision(10);
    for (size_t i = 0; i < vertexCount; ++i) {
        const cv::Point3_<float>& v = (*vertices)[i];
        out << double(v.x) << ' ' << double(v.y) << ' ' << double(v.z);
        if (saveVerticesNormals) {
            const cv::Point3_<float>& n = (*verticesNormals)[i];
            out << ' ' << double(n.x) << ' ' << double(n.y) << ' ' << double(n.z);
        }
        out << '\n';
    }
    for (size_t i = 0; i < faceCount; ++i) {
        const std::vector<size_t>& face = (*faces)[i];
        CV_Assert(face.size() <= 255);
        out << face.size();
        for (size_t index : face) {
            CV_Assert(!saveVertices || index < vertexCount);
            out << ' ' << index;
        }
        if (saveUvMapping) {
            CV_Assert((*faces)[i].size() == (*uvMapping)[i].size());
            out << ' ' << 2 * face.size();
            for (const cv::Point_<double>& uv : (*uvMapping)[i]) out << ' ' << uv.x << ' ' << (1.0 - uv.y);
        }
        if (saveFacesFlags) out << ' ' << (*facesFlags)[i];
        out << '\n';
    }
    saveStreamToFile(out, filename, encrypt);
    if (texture) cv::imwrite(textureName, *texture);
}

void loadModelFromTextPLY(std::istream& input, const std::string& modelPath,
                          std::vector<cv::Point3_<float>>* vertices,
                          std::vector<cv::Point3_<float>>* verticesNormals,
                          std::vector<std::vector<size_t>>* faces,
                          std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture,
                          std::string* textureName, PhysicalUnits* units, std::vector<float>* verticesWeights) {
    const ply::Layout layout = ply::readLayout(input, units);
    if (!layout.details.format.empty() && layout.details.format != "ascii") {
        fail("the PLY file is " + layout.details.format + "; loadModelFromTextPLY reads ascii PLY only");
    }
    const bool existVertices = layout.existVertices, existVerticesNormals = layout.existVerticesNormals;
    const bool existFaces = layout.existFaces, existUvMapping = layout.existUvMapping;

    const int info = google::GLOG_INFO;
    ply::dropMissing(vertices, existVertices, "vertices", info);
    ply::dropMissing(verticesNormals, existVerticesNormals, "normals", info);
    ply::dropMissing(faces, existFaces, "faces", info);
    ply::dropMissing(uvMapping, existUvMapping, "uvMapping", info);
    ply::dropMissing(verticesWeights, layout.existVerticesWeights, "weights", info);
    CHECK(existVertices || !existVerticesNormals);
    CV_Assert(existFaces || !existUvMapping);

    const std::string body = ply::readRemaining(input);
    const size_t verticesValuesInLine = 3 * existVertices + 3 * existVerticesNormals + layout.existExtraValue +
                                        4 * layout.existVerticesColors + layout.existVerticesWeights;
    const size_t vertexCount = verticesValuesInLine > 0 ? layout.vertexCount : 0;
    const bool readFaces = (faces || uvMapping) && existFaces;
    const size_t faceCount = readFaces ? layout.faceCount : 0;
    // Bounds for the allocations below: a vertex line is at least "0 0 ... 0\n", a face line
    // at least its newline. Short lines are caught line by line.
    const size_t minVertexLine = 2 * verticesValuesInLine;
    if (vertexCount > 0 && vertexCount > (body.size() + 1) / minVertexLine) {
        fail("the PLY body is too short for its " + std::to_string(vertexCount) + " vertices");
    }
    const size_t afterVertices = body.size() + 1 - std::min(body.size() + 1, vertexCount * minVertexLine);
    if (faceCount > afterVertices) fail("the PLY body is too short for its " + std::to_string(faceCount) + " faces");

    // Filled in locals first, so that a bad line leaves the outputs untouched.
    std::vector<cv::Point3_<float>> newVertices, newNormals;
    std::vector<float> newWeights;
    if (vertices) newVertices.resize(vertexCount);
    if (verticesNormals) newNormals.resize(vertexCount);
    if (verticesWeights) newWeights.resize(vertexCount);
    LineCursor lines(body);
    std::vector<double> values;
    const char* begin = nullptr;
    const char* end = nullptr;
    for (size_t i = 0; i < vertexCount; ++i) {
        if (!lines.next(begin, end)) fail("the PLY body ends before vertex " + std::to_string(i));
        string2doubles(begin, end, values, ' ');
        CV_Assert(values.size() == (size_t)verticesValuesInLine);
        if (vertices) newVertices[i] = cv::Point3_<float>(float(values[0]), float(values[1]), float(values[2]));
        if (verticesNormals) newNormals[i] = cv::Point3_<float>(float(values[3]), float(values[4]), float(values[5]));
        if (verticesWeights) newWeights[i] = float(values.back());
    }

    std::vector<std::vector<size_t>> newFaces;
    std::vector<std::vector<cv::Point_<double>>> newUv;
    if (faces) {
        newFaces = *faces;
        newFaces.resize(faceCount);
    }
    if (uvMapping) {
        newUv = *uvMapping;
        newUv.resize(faceCount);
    }
    const size_t trailing = (layout.existFacesTextureIndices ? 1 : 0) + (layout.details.existFacesFlags ? 1 : 0);
    for (size_t i = 0; i < faceCount; ++i) {
        if (!lines.next(begin, end)) fail("the PLY body ends before face " + std::to_string(i));
        string2doubles(begin, end, values, ' ');
        if (values.empty()) continue;
        const double count = std::trunc(values[0]);
        if (count != 3) LOG(INFO) << "vertices count in face: " << count;
        if (!(count >= 0 && count <= 255)) fail("face " + std::to_string(i) + " has an invalid corner count");
        const size_t countVertices = static_cast<size_t>(count);
        CV_Assert(values.size() == ((existFaces ? 1 + countVertices : 0) +
                                    (existUvMapping ? 1 + 2 * countVertices : 0)) + trailing);
        if (faces) {
            std::vector<size_t>& face = newFaces[i];
            face.resize(countVertices);
            for (size_t k = 0; k < countVertices; ++k) {
                const double index = std::nearbyint(values[k + 1]);
                if (!(index >= 0 && index < double(layout.vertexCount))) {
                    fail("face " + std::to_string(i) + " names a vertex outside the " +
                         std::to_string(layout.vertexCount) + " vertices");
                }
                face[k] = static_cast<size_t>(static_cast<int32_t>(index));
            }
        }
        if (uvMapping) {
            std::vector<cv::Point_<double>>& uv = newUv[i];
            uv.resize(countVertices);
            for (size_t k = 0; k < countVertices; ++k) {
                const float u = float(values[countVertices + 2 + 2 * k]);
                const float v = 1.0f - float(values[countVertices + 3 + 2 * k]);
                uv[k] = cv::Point_<double>(u, v);
            }
        }
    }

    if (vertices) vertices->swap(newVertices);
    if (verticesNormals) verticesNormals->swap(newNormals);
    if (verticesWeights) verticesWeights->swap(newWeights);
    if (faces) faces->swap(newFaces);
    if (uvMapping) uvMapping->swap(newUv);
    loadTexture(modelPath, layout.textureNames.empty() ? std::string() : layout.textureNames.front(), texture,
                textureName);
}

void loadModelFromTextPLY(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                          std::vector<cv::Point3_<float>>* verticesNormals,
                          std::vector<std::vector<size_t>>* faces,
                          std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture,
                          std::string* textureName, PhysicalUnits* units, std::vector<float>* verticesWeights) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        LOG(INFO) << "Error: can't load mesh from " << path;
        return;
    }
    loadModelFromTextPLY(file, path, vertices, verticesNormals, faces, uvMapping, texture, textureName, units,
                         verticesWeights);
}

}  // namespace morvane
