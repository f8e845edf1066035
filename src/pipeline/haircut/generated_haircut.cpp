/*
 * Turns predicted hair geometry, texture and mask into a trimmed mesh, and separately estimates a
 * hair colour from a photo. For the mesh, the mask is used twice: resized to steer the smoothing
 * of the geometry, and as the alpha channel that later decides which faces survive. Alpha must
 * therefore be in the texture before reconstruction, and trimming must precede border refinement,
 * since trimming creates the final border. Faces and their texture-coordinate lists are parallel
 * arrays throughout and have to be moved together.
 */
#include "pipeline/haircut/generated_haircut.h"

#include "avatar/hair_maps/hair_map_regularization.h"
#include "core/mesh/mesh_texture_space.h"
#include "face/hair/hair_colors.h"
#include "face/hair/hair_segmenter_cnn.h"
#include "fitting/alignment/largest_face_patch.h"
#include "foundation/check.h"
#include "mesh/mesh_cleanup.h"
#include "mesh/refinement/border_refinement.h"
#include "pipeline/cylinder/cylinder_mesh_reconstruction.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

cv::Scalar computeHairColor(const cv::Mat& photo, const std::vector<cv::Point2f>& landmarks) {
    const korvilan::HairSegmenterCNN segmenter;
    cv::Mat roi, mask;
    segmenter.segment(photo, landmarks, roi, mask, cv::Ptr<cv::Mat>(), false);
    return korvilan::estimateHairColor(roi, mask, true);
}

namespace {

// Flag of a face that stays; 0 marks one to be dropped.
constexpr unsigned char kKeep = 255;

// Whether the face's texture polygon covers a texel with non-zero alpha.
bool coversOpaqueTexel(const std::vector<cv::Point2d>& corners, const cv::Mat& texture) {
    if (corners.empty()) return false;
    double minU = corners[0].x, maxU = corners[0].x, minV = corners[0].y, maxV = corners[0].y;
    for (const cv::Point2d& c : corners) {
        // Written as a negated test so that NaN is rejected too. The bound keeps the conversions
        // to int below in range.
        if (!(std::fabs(c.x) < 1e9 && std::fabs(c.y) < 1e9)) return false;
        minU = std::min(minU, c.x);
        maxU = std::max(maxU, c.x);
        minV = std::min(minV, c.y);
        maxV = std::max(maxV, c.y);
    }
    // The box includes both end texels: u from 2.3 to 5.6 gives x0 = 2 and x1 = 7, thus columns 2
    // to 6.
    const int x0 = int(std::floor(minU)), x1 = int(std::ceil(maxU)) + 1;
    const int y0 = int(std::floor(minV)), y1 = int(std::ceil(maxV)) + 1;
    const cv::Rect whole(x0, y0, x1 - x0, y1 - y0);
    const cv::Rect inside = whole & cv::Rect(0, 0, texture.cols, texture.rows);
    if (inside.empty()) return false;
    cv::Mat mask = cv::Mat::zeros(inside.size(), CV_8UC1);
    std::vector<cv::Point2d> shifted;
    shifted.reserve(corners.size());
    // The mask covers just the part of the box on the texture, so the corners move to that part's
    // origin.
    for (const cv::Point2d& c : corners) shifted.emplace_back(c.x - inside.x, c.y - inside.y);
    if (inside == whole) {
        korvilan::fillFaceMask(shifted, mask, cv::Scalar(255));
    } else {
        // Only part of the face lies on the texture: the polygon clipped at its edge.
        std::vector<cv::Point> rounded;
        for (const cv::Point2d& c : shifted) rounded.emplace_back(cvRound(c.x), cvRound(c.y));
        cv::fillConvexPoly(mask, rounded, cv::Scalar(255), cv::LINE_8, 0);
    }
    // One covered texel with alpha above 0 is enough, and the search stops there.
    for (int y = 0; y < inside.height; ++y) {
        const uint8_t* m = mask.ptr<uint8_t>(y);
        const cv::Vec4b* t = texture.ptr<cv::Vec4b>(inside.y + y) + inside.x;
        for (int x = 0; x < inside.width; ++x)
            if (m[x] && t[x][3]) return true;
    }
    return false;
}

}  // namespace

void removeTransparentFaces(korvilan::Mesh& mesh) {
    const cv::Mat& texture = mesh.parametrization.texture;
    std::vector<std::vector<cv::Point2d>>& uv = mesh.parametrization.uvMapping;
    CHECK(texture.type() == CV_8UC4) << "transparent faces are found on an 8-bit 4-channel texture, not type "
                                     << texture.type();
    CHECK(uv.size() == mesh.faces.size()) << "one texture-coordinate list per face is needed: " << uv.size()
                                          << " lists for " << mesh.faces.size() << " faces";
    std::vector<unsigned char> flags(mesh.faces.size(), 0);
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        if (coversOpaqueTexel(uv[f], texture)) flags[f] = kKeep;
    // The order matters. The first pass drops all opaque pieces but the largest; the second fills
    // the transparent pieces but the largest. An opaque island within a hole has by then joined
    // the hole and is filled with it.
    markConnectedFaces(mesh.faces, flags, kKeep, 0);
    markConnectedFaces(mesh.faces, flags, 0, kKeep);
    size_t kept = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        if (!flags[f]) continue;
        // Compacts in place, keeping the order: with flags 0, 255, 255, face 1 moves to slot 0 and
        // face 2 to slot 1, and both arrays are cut to 2.
        if (kept != f) {
            mesh.faces[kept].swap(mesh.faces[f]);
            uv[kept].swap(uv[f]);
        }
        ++kept;
    }
    mesh.faces.resize(kept);
    uv.resize(kept);
    // Comes after the cut, when the dropped faces no longer hold on to their vertices.
    removeUnreferencedVertices(mesh.vertices, mesh.faces);
}

void generateHaircut(const cv::Mat& hairTexture, const cv::Mat& hairMask, cv::Mat& fullGeometry,
                     const cv::Mat& baldGeometry, const HeadPipelineParameters& parameters, korvilan::Mesh& haircut) {
    CHECK(hairTexture.type() == CV_8UC3) << "the hair texture must be CV_8UC3, not type " << hairTexture.type();
    CHECK(hairMask.type() == CV_32FC1) << "the hair mask must be CV_32FC1, not type " << hairMask.type();
    // The alpha loop below reads the mask at every texel of the texture.
    CHECK(hairMask.rows >= hairTexture.rows && hairMask.cols >= hairTexture.cols)
        << "the hair mask (" << hairMask.cols << " x " << hairMask.rows << ") is smaller than the hair texture ("
        << hairTexture.cols << " x " << hairTexture.rows << ")";
    const CylinderPipelineParameters& cylinder = parameters.cylinderPipelineParameters;
    cv::Mat geometryMask;
    // The mask has texture resolution, while the geometry maps need one value per geometry pixel.
    cv::resize(hairMask, geometryMask, cylinder.cylinderWithHatGeometryImageSize, 0, 0, cv::INTER_LINEAR);
    fixGeometryMap(baldGeometry, fullGeometry, geometryMask);
    // The second pass starts from the geometry the first one has already changed.
    fixGeometryMap(baldGeometry, fullGeometry, geometryMask);

    cv::Mat texture;
    cv::cvtColor(hairTexture, texture, cv::COLOR_BGR2BGRA);
    for (int y = 0; y < texture.rows; ++y) {
        const float* m = hairMask.ptr<float>(y);
        cv::Vec4b* t = texture.ptr<cv::Vec4b>(y);
        // A mask of 0.5 gives alpha 128; one of 0.001 gives 0.255, rounds to 0 and counts as
        // transparent when faces are removed.
        for (int x = 0; x < texture.cols; ++x) t[x][3] = cv::saturate_cast<uint8_t>(m[x] * 255.0f);
    }
    reconstructMesh(texture, fullGeometry, haircut, nullptr, nullptr, cylinder, false, true,
                    parameters.usePoissonReconstruction, parameters.maxMeshFaces);
    removeTransparentFaces(haircut);
    refineBorders(haircut.vertices, haircut.faces, &haircut.parametrization.uvMapping, 0.005f);
}
