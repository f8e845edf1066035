// The two mesh stages of the animated-face pipeline, each a thread body of the driver, and
// a single-threaded variant that fits and decomposes in one go.
//
// The avatar template mesh ("template_full.ply") follows the NICP template that the host
// fitted to the face; the final stage shrinks, modifies, scales and regularises it, carries
// the level-of-detail mesh along, re-welds seams and writes the result files. The thread
// bodies never let an exception out: it is handed back to the driver as their result.
#pragma once

#include "core/mesh/mesh.h"
#include "core/params/animated_face_pipeline_parameters.h"
#include "core/params/texturing_params.h"
#include "pipeline/animated_face/match_records.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <exception>
#include <string>
#include <vector>

namespace korvilan {

// Re-places the contour vertices of `transformedNicpVertices` (refindAlongContoursForAvatar),
// then moves the mesh vertices with transferTransformHead: from the template NICP vertices to
// the transformed ones without match records; with them, from each matched mesh vertex to
// its point on the transformed NICP face. Checked before anything moves: equal NICP lengths
// ("templateNicpVertices.size() == transformedNicpVertices.size()"), the records' index
// ranges, triangle faces ("templateNicpFaces[matchInfo.templateFaceIndex].size() == 3"), the
// extra edges inside the mesh. The mesh needs one weight per vertex.
// Result: what the stage threw, null when it succeeded.
[[nodiscard]] std::exception_ptr runInitialTransformMesh(Mesh& mesh, const std::vector<MatchInfo>& matches,
                                                         const std::vector<cv::Point3_<float>>& templateNicpVertices,
                                                         const std::vector<std::vector<size_t>>& templateNicpFaces,
                                                         std::vector<cv::Point3_<float>>& transformedNicpVertices,
                                                         const TexturingParams& texturingParams);

// Component shrinking, shape modifications, scaling by meshScale, the neck projection
// (allowModifyNeck) or regularisation towards `initialTemplateVertices`, the LOD mesh carried
// along (when it has vertices), seam re-welding (extendedFinalTransform), then with
// saveResultFiles the mesh (the LOD mesh when there is one), haircuts with "haircuts.json" and
// blendshape sets with "blendshapes.json" into `outputFolder`, which must exist.
// `templateVerticesAlignedWithHaircuts` (null: none) is aligned onto the mesh in place.
// A blendshape set that fails is logged and skipped. Names of haircuts and blendshape sets
// stay inside the output folder (normalizeResourceName). Result: as above.
[[nodiscard]] std::exception_ptr runFinalTransformMesh(Mesh& mesh, Mesh& lodMesh,
                                                       const std::vector<cv::Point3_<float>>& initialTemplateVertices,
                                                       std::vector<cv::Point3_<float>>* templateVerticesAlignedWithHaircuts,
                                                       const std::string& outputFolder,
                                                       const AnimatedFacePipelineParameters& parameters,
                                                       const TexturingParams& texturingParams);

// Single-threaded: the mesh follows the NICP fit (transferTransform2), goes into the viewing
// system, is decomposed over the resource "templates/blendshapes.bin" (applyDecomposition of
// the vertices as given), and the coefficients with the eye colours of the photo go to
// outputFolder/"coeffs.json"; the mesh to outputFolder/"model.ply". Failures throw.
PLENMOR_EXPORT void runTransformAndDecomposition(Mesh& mesh, const std::vector<cv::Point3_<float>>& templateNicpVertices,
                                  const std::vector<std::vector<size_t>>& templateNicpFaces,
                                  const std::vector<cv::Point3_<float>>& transformedNicpVertices,
                                  const cv::Mat& photo, const std::vector<cv::Point_<float>>& landmarks,
                                  const std::string& outputFolder, bool fullMesh);

}  // namespace korvilan
