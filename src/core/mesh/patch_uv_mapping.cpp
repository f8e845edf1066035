// Texture coordinates from patches: every corner projected into its patch's source image and
// moved to where that patch lies in the texture.
#include "core/mesh/patch_uv_mapping.h"
#include "foundation/cancel.h"
#include "foundation/check.h"
#include "foundation/cv_assert.h"

namespace korvilan {

// Keeps plain pointers and owns nothing, so all three objects must outlive the loop. They also let
// the const call operator write its results.
FillUvMappingLoopBody::FillUvMappingLoopBody(Mesh* mesh, std::vector<std::vector<size_t>>* faces,
                                             PatchBasedParametrization* parametrization)
    : mesh_(mesh), faces_(faces), parametrization_(parametrization) {}

void FillUvMappingLoopBody::operator()(const cv::Range& faceRange) const {
    PatchBasedParametrization& param = *parametrization_;
    // Coordinate for the corners of faces without a patch: the first column of the last row, (0,
    // 511) in a texture of 512 rows.
    const cv::Point_<double> filler(0.0, double(param.texture.rows - 1));
    std::vector<cv::Point3_<float>> corners;
    std::vector<cv::Point_<float>> projected;
    for (int f = faceRange.start; f < faceRange.end; ++f) {
        const std::vector<size_t>& face = (*faces_)[size_t(f)];
        std::vector<cv::Point_<double>>& list = param.uvMapping[size_t(f)];
        const size_t P = param.faceIndex2patchIndex[size_t(f)];
        if (P == kNoPatchIndex) {
            // resize adds the filler only for missing corners; coordinates already in the list
            // stay.
            list.resize(face.size(), filler);
            continue;
        }
        const Patch& patch = param.patches[P];
        corners.clear();
        for (size_t corner : face) corners.push_back(mesh_->vertices[corner]);
        patch.pose.projectPointsFromGlobalCoordinateSystemToLocalCamera(corners, param.camera, projected, nullptr);
        for (const cv::Point_<float>& p : projected) {
            const float dx = p.x - float(patch.imageOffset.x);
            const float dy = p.y - float(patch.imageOffset.y);
            // The test is negated so that a NaN projection, for which every comparison is false,
            // also counts as outside. The last pixel is included: a patch 64 wide accepts dx from
            // 0 to 63.
            if (!(dx >= 0 && dy >= 0 && dx <= float(patch.image.cols - 1) && dy <= float(patch.image.rows - 1))) {
                LOG(WARNING) << "projected vertex is outside of its texture patch: [" << dx << ", " << dy << "] ["
                             << patch.image.cols << " x " << patch.image.rows << "]";
                // One corner outside rejects the whole face: coordinates already added for it are
                // replaced by the filler, and the face loses its patch index.
                list.assign(face.size(), filler);
                param.faceIndex2patchIndex[size_t(f)] = kNoPatchIndex;
                break;
            }
            // With image offset (100, 50) and texture offset (300, 0), a projection at (110, 70)
            // gives dx = 10, dy = 20 and the coordinate (310, 20).
            list.emplace_back(double(dx) + patch.textureOffset.x, double(dy) + patch.textureOffset.y);
        }
    }
}

void Mesh::fillUvMapping() {
    throwIfCancelRequested();
    CV_Assert(parametrization.faceIndex2patchIndex.size() == faces.size());
    // Exceptions cannot leave the parallel body, so bad indices are refused here.
    for (size_t f = 0; f < faces.size(); ++f) {
        const size_t P = parametrization.faceIndex2patchIndex[f];
        CHECK(P == kNoPatchIndex || P < parametrization.patches.size()) << "face " << f << " names patch " << P;
        if (P == kNoPatchIndex) continue;
        for (size_t corner : faces[f]) CHECK_LT(corner, vertices.size()) << "face " << f;
    }
    // The outer list gets its full size before the loop, since the parallel calls index into it
    // and must not resize it.
    parametrization.uvMapping.resize(faces.size());
    cv::parallel_for_(cv::Range(0, int(faces.size())), FillUvMappingLoopBody(this, &faces, &parametrization));
    // A cancel request that arrives during the loop is noticed here, after the coordinates have
    // been written.
    throwIfCancelRequested();
}

// Inverts the patch-to-image relation: patches with image indices 1, 0, 1 add {1} to the list of
// image 0 and {0, 2} to that of image 1. Existing entries are kept.
void PatchBasedParametrization::fillImageIndex2patchesIndices() {
    for (size_t i = 0; i < patches.size(); ++i) {
        const size_t k = patches[i].imageIndex;
        if (k >= imageIndex2patchesIndices.size()) {
            LOG(WARNING) << "Resized imageIndex2patchesIndices!";
            imageIndex2patchesIndices.resize(k + 1);
        }
        imageIndex2patchesIndices[k].push_back(i);
    }
}

void PatchBasedParametrization::computePatchesMasks() { CHECK(false); }

}  // namespace korvilan
