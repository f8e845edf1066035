// Texture repair of a textured triangle mesh over its vertex graph: the faces on or below a
// cut plane are laid flat into a bottom area of the texture, every other face whose texture
// points leave the texture or collapse gets a 16 x 16 block painted from vertex colours
// propagated over the mesh graph, and a final smooth fill closes the gaps.
#pragma once

#include "core/mesh/mesh.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

// Replaces the mesh's texture (CV_8UC3; texture points in pixels, one list per face) and the
// first three texture points of every face; vertices and faces stay. `plane` (a, b, c, d),
// normal not zero, selects the bottom: faces whose corners all have a x + b y + c z + d < 1e-6.
// `withBottomLabel` takes an 800-texel bottom area (else 100), turns the bottom along its
// longest diameter and stamps "bottomLabel/label.png" from the resources beside the executable.
// Faces below a bottom without extent become block faces like the others. A mesh without
// faces or with nothing to repair is left unchanged ("inpainting no sense"). A texture-point
// list count other than the face count, a face of other than three corners (or with fewer
// texture points) or with an index past the vertices, or a texture that is not CV_8UC3 raise
// OpenCV assertions in "inpainting" before the mesh changes.
PLENMOR_EXPORT void inpainting(korvilan::Mesh& mesh, const cv::Vec4f& plane, bool withBottomLabel);

// The centroid of the polygon through every non-zero texel of the CV_8UC1 mask, in raster
// order, filled as one convex polygon. A mask without a non-zero texel fails "m00 > 0".
cv::Point findMaskCentroid(const cv::Mat& mask);

// Seconds spent in each stage of one repair, for the benchmarks.
struct MeshGraphInpaintingTimes {
    double preparation = 0;  // the graph, the face pass and the coverage mask
    double bottomLayout = 0;  // the free square, the plane frame and the bottom's texture points
    double blockLayout = 0;
    double edgeSamples = 0;
    double propagation = 0;
    double bottomPainting = 0;
    double blockPainting = 0;
    double finalFill = 0;
};
// `inpainting` with the stage times written into `times` (null: not wanted).
void inpainting(korvilan::Mesh& mesh, const cv::Vec4f& plane, bool withBottomLabel, MeshGraphInpaintingTimes* times);
