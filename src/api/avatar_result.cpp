#include "api/avatar_result.h"

#include "api/plenmor_vars.h"
#include "foundation/check.h"

#include <limits>

namespace plenmor {

void fillVertices(std::vector<float>& out, const std::vector<cv::Point3_<float>>& vertices) {
    out.resize(vertices.size() * 3);
    float* o = out.data();
    for (const cv::Point3_<float>& v : vertices) {
        *o++ = v.x;
        *o++ = v.y;
        *o++ = v.z;
    }
}

void fillFaces(std::vector<int32_t>& out, const std::vector<std::vector<size_t>>& faces) {
    constexpr size_t limit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    out.resize(faces.size() * 3);
    int32_t* o = out.data();
    for (const std::vector<size_t>& face : faces) {
        CHECK_GE(face.size(), 3u) << "faces handed out are triangles";
        // A host indexes with 32-bit integers: a larger index would silently wrap.
        CHECK(face[0] <= limit && face[1] <= limit && face[2] <= limit) << "vertex index past 32 bits";
        *o++ = static_cast<int32_t>(face[0]);
        *o++ = static_cast<int32_t>(face[1]);
        *o++ = static_cast<int32_t>(face[2]);
    }
}

void fillUvMapping(std::vector<double>& out, const std::vector<std::vector<cv::Point_<double>>>& uvMapping) {
    out.resize(uvMapping.size() * 6);
    double* o = out.data();
    for (const std::vector<cv::Point_<double>>& corners : uvMapping) {
        CHECK_GE(corners.size(), 3u) << "faces handed out are triangles";
        for (int c = 0; c < 3; ++c) {
            *o++ = corners[c].x;
            *o++ = corners[c].y;
        }
    }
}

cv::Mat continuous8BitTexture(const cv::Mat& texture) {
    if (texture.empty()) return cv::Mat();
    if (texture.depth() == CV_8U) return texture.isContinuous() ? texture : texture.clone();
    cv::Mat out;  // convertTo always allocates a continuous image
    texture.convertTo(out, CV_MAKETYPE(CV_8U, texture.channels()), texture.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
    return out;
}

void handleAvatarModelResult(korvilan::AvatarData& data) {
    PlenmorVars& vars = PlenmorVars::instance();
    std::vector<float> vertices;
    std::vector<int32_t> faces;
    std::vector<double> uvMapping;
    fillVertices(vertices, data.avatar.vertices);
    fillFaces(faces, data.avatar.faces);
    fillUvMapping(uvMapping, data.avatar.uvMapping);
    cv::Mat texture = continuous8BitTexture(data.avatar.texture);

    vars.vertices.swap(vertices);
    vars.faces.swap(faces);
    vars.uvMapping.swap(uvMapping);
    vars.texture = texture;
    vars.haircuts.swap(data.haircuts);
    vars.modelInfo.swap(data.modelInfo);
    vars.haircutData.reset();
}

}  // namespace plenmor
