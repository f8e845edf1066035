/*
 * Flattens an avatar record into plain arrays and makes it the avatar held by the interface state.
 * The fill functions and the texture conversion work on locals first, since a malformed face makes
 * them fail; the state is touched only after they all succeed. The getters then hand out pointers
 * into these arrays, so installing another avatar ends the use of pointers obtained before.
 */
#include "api/avatar_result.h"

#include "api/plenmor_vars.h"
#include "foundation/check.h"

#include <limits>

namespace plenmor {

void fillVertices(std::vector<float>& out, const std::vector<cv::Point3_<float>>& vertices) {
    // cv::Point3_<float> is three packed floats: the list already is the flat array.
    static_assert(sizeof(cv::Point3_<float>) == 3 * sizeof(float), "packed vertices");
    // front() is not allowed on an empty list; null with a length of 0 gives assign an empty
    // range.
    const float* first = vertices.empty() ? nullptr : &vertices.front().x;
    out.assign(first, first + 3 * vertices.size());
}

void fillFaces(std::vector<int32_t>& out, const std::vector<std::vector<size_t>>& faces) {
    // The limit, 2^31 - 1, has its low 31 bits set and no other. The OR of three indices therefore
    // exceeds it exactly when at least one of them does, and one comparison serves for all three.
    // The size test comes first, so a short face is never indexed.
    constexpr size_t limit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    out.resize(faces.size() * 3);
    int32_t* o = out.data();
    for (const std::vector<size_t>& face : faces) {
        const size_t* f = face.data();
        // A host indexes with 32-bit integers: a larger index would silently wrap.
        if (face.size() < 3 || (f[0] | f[1] | f[2]) > limit) {
            CHECK(face.size() >= 3) << "faces handed out are triangles";
            CHECK(false) << "vertex index past 32 bits";
        }
        o[0] = static_cast<int32_t>(f[0]);
        o[1] = static_cast<int32_t>(f[1]);
        o[2] = static_cast<int32_t>(f[2]);
        o += 3;
    }
}

void fillUvMapping(std::vector<double>& out, const std::vector<std::vector<cv::Point_<double>>>& uvMapping,
                   double uScale, double vScale) {
    // Six numbers per face: u and v of three corners.
    out.resize(uvMapping.size() * 6);
    double* o = out.data();
    for (const std::vector<cv::Point_<double>>& corners : uvMapping) {
        if (corners.size() < 3) CHECK(corners.size() >= 3) << "faces handed out are triangles";
        const cv::Point_<double>* c = corners.data();
        o[0] = c[0].x * uScale;
        o[1] = c[0].y * vScale;
        o[2] = c[1].x * uScale;
        o[3] = c[1].y * vScale;
        o[4] = c[2].x * uScale;
        o[5] = c[2].y * vScale;
        o += 6;
    }
}

void fillUvMapping(std::vector<double>& out, const std::vector<std::vector<cv::Point_<double>>>& uvMapping) {
    fillUvMapping(out, uvMapping, 1.0, 1.0);
}

cv::Mat continuous8BitTexture(const cv::Mat& texture) {
    if (texture.empty()) return cv::Mat();
    // A region of a larger image has gaps between its rows; clone packs them.
    if (texture.depth() == CV_8U) return texture.isContinuous() ? texture : texture.clone();
    cv::Mat out;  // convertTo always allocates a continuous image
    // 257 maps the full 16-bit range onto 8 bits: 65535 becomes 255 and 25700 becomes 100.
    texture.convertTo(out, CV_MAKETYPE(CV_8U, texture.channels()), texture.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
    return out;
}

void handleAvatarModelResult(korvilan::AvatarData& data, bool toPixels) {
    PlenmorVars& vars = PlenmorVars::instance();
    std::vector<float> vertices;
    std::vector<int32_t> faces;
    std::vector<double> uvMapping;
    fillVertices(vertices, data.avatar.vertices);
    fillFaces(faces, data.avatar.faces);
    // The product denormalizeMapping would store, without a pass of its own over the lists.
    fillUvMapping(uvMapping, data.avatar.uvMapping, toPixels ? data.avatar.texture.cols : 1.0,
                  toPixels ? data.avatar.texture.rows : 1.0);
    cv::Mat texture = continuous8BitTexture(data.avatar.texture);

    // Nothing from here on builds an array, so the lists change together.
    vars.vertices.swap(vertices);
    vars.faces.swap(faces);
    vars.uvMapping.swap(uvMapping);
    // Shares the pixels by reference count instead of copying them.
    vars.texture = texture;
    vars.haircuts.swap(data.haircuts);
    vars.modelInfo.swap(data.modelInfo);
    vars.haircutData.reset();
}

}  // namespace plenmor
