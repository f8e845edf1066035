// Surface points of numbered texels: each texel of a texture is carried onto the mesh through
// the faces whose texture triangles cover it, averaged by closeness. Shared by the
// animated-face texture synthesis and the lips analysis of a textured mesh.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// The parallel body over texel rows. For a texel (x, y) with pixelIndex >= 0 and a level of
// `initialTextureMask` other than 0 and 85: every listed face f gives p = pixel2point(mesh, f,
// (x + 0.5, y + 0.5)) (NaN skipped), pulled to `maxFaceDistance` from its nearest face point
// when farther, weighted 1 / (distanceEpsilon + d) with d the distance before the pull. The
// weighted mean goes to texturePoints3d[index]; projectedMask becomes 255 when the visibility
// weight exceeds visibleWeightThreshold times the weight sum, or at level 170. Without a
// usable face a level-170 texel drops to level 0. Rows write only their own texels. Holds
// references; the caller sizes everything (one visibility flag per face, one face list and
// one index per texel, CV_8UC1 masks of textureSize, one point per index) and checks that
// before the loop runs (checkTexelSurfacePointInputs).
class ComputePixels3dBody : public cv::ParallelLoopBody {
public:
    ComputePixels3dBody(const korvilan::Mesh& mesh, const std::vector<unsigned char>& visibility,
                        const std::vector<std::vector<size_t>>& pixels2faces, const cv::Size& textureSize,
                        cv::Mat& initialTextureMask, cv::Mat& projectedMask,
                        std::vector<cv::Point3_<float>>& texturePoints3d, const std::vector<int>& pixelIndex,
                        float distanceEpsilon = 1e-8f, float maxFaceDistance = 0.005f,
                        float visibleWeightThreshold = 0.0f);
    void operator()(const cv::Range& rows) const override;

private:
    const korvilan::Mesh& mesh;
    const std::vector<unsigned char>& visibility;
    const std::vector<std::vector<size_t>>& pixels2faces;
    const cv::Size& textureSize;
    cv::Mat& initialTextureMask;
    cv::Mat& projectedMask;
    std::vector<cv::Point3_<float>>& texturePoints3d;
    const std::vector<int>& pixelIndex;
    float distanceEpsilon;
    float maxFaceDistance;
    float visibleWeightThreshold;
};

// Numbers the texels of `levels` (CV_8UC1) in row-major order: a level other than 0 and 85
// gets the next index from 0, the others -1. Returns the count.
size_t numberTexels(const cv::Mat& levels, std::vector<int>& pixelIndex);

// The contract of ComputePixels3dBody, checked once before its loop: a CV_8UC1 mask and
// projected mask of textureSize, one face list and one index per texel, one visibility flag
// per face, triangle faces inside the vertices, listed faces inside the mesh, indices below
// the point count.
void checkTexelSurfacePointInputs(const korvilan::Mesh& mesh, const std::vector<unsigned char>& visibility,
                                  const std::vector<std::vector<size_t>>& pixels2faces, const cv::Size& textureSize,
                                  const cv::Mat& initialTextureMask, const cv::Mat& projectedMask,
                                  const std::vector<cv::Point3_<float>>& texturePoints3d,
                                  const std::vector<int>& pixelIndex);

// `projected` = the points moved by `pose` and projected by `camera` (projectPoints, NaN points
// stay NaN), over stripes of the list in parallel. An empty list gives an empty result.
void projectTexelPoints(const PinholeCamera& camera, const PoseRT& pose, const std::vector<cv::Point3_<float>>& points,
                        std::vector<cv::Point_<float>>& projected);

// Empties the per-texel face lists, freeing the inner lists in parallel (millions of them at
// texture sizes of the pipeline).
void releaseTexelFaceLists(std::vector<std::vector<size_t>>& pixels2faces);
