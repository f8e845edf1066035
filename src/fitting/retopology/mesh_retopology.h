// The head template fitted onto a reconstructed head: the template's faces, texture layout,
// texture and weights with the head's shape.
#pragma once

#include "core/mesh/mesh.h"
#include "core/params/head_pipeline_internal_parameters.h"

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The 68 face landmarks on the NICP template from its built-in table of face and barycentric
// weights. Rows without a face (the jaw line, the outer brow ends) and rows whose face is not
// in `faces` give (NaN, 0, 0). The output always holds 68 points.
PLENMOR_EXPORT void getNicpLandmarks(const std::vector<cv::Point3_<float>>& vertices,
                                     const std::vector<std::vector<size_t>>& faces,
                                     std::vector<cv::Point3_<float>>& landmarks);

// Fits the NICP template onto the target (both in template space) by fast non-rigid ICP over
// the landmark pairs available on both sides, then carries the change over to
// alignedTemplateMesh.vertices by deformation transfer from the template's faces whose
// vertices all weigh more than 0 (weld distance and minimum edge length from the internal
// parameters). `transformedNicpVertices` gets the fitted NICP vertices. Landmark lists of
// different lengths fail "targetLandmarks.size() == templateLandmarks.size()".
PLENMOR_EXPORT void runNicp(const std::vector<cv::Point3_<float>>& targetVertices,
                            const std::vector<std::vector<size_t>>& targetFaces,
                            const std::vector<cv::Point3_<float>>& targetLandmarks, korvilan::Mesh& alignedTemplateMesh,
                            const std::vector<cv::Point3_<float>>& templateNicpVertices,
                            const std::vector<std::vector<size_t>>& templateNicpFaces,
                            std::vector<cv::Point3_<float>>& transformedNicpVertices,
                            const std::vector<float>& templateNicpVerticesWeights,
                            const std::vector<cv::Point3_<float>>& templateLandmarks,
                            const HeadPipelineInternalParameters& internalParameters);

// Loads "template_nicp.ply" and "template_full.ply" (with the texture its header names and
// the additional textures named by `mesh`'s keys) from `templatesFolder` in the resource
// store, moves the head into template space by the similarity fitted to the landmark pairs,
// runs runNicp and moves the fitted full template back into the head's frame.
// `loadedTemplateVertices` gets the full template's vertices as loaded; `alignedTemplateMesh`
// (expected empty) the fitted template: vertices, faces, texture coordinates in pixels of the
// texture (normalised when there is no texture), weights (1.0 where the file has none) and
// textures. A template without one weight per vertex, a texture that is empty, not 8-bit
// three-channel or without one coordinate list per face, an additional texture of another
// size and landmark lists of different lengths fail checks.
PLENMOR_EXPORT void runMeshRetopology(const korvilan::Mesh& mesh, const std::vector<cv::Point3_<float>>& meshLandmarks,
                                      const std::string& templatesFolder,
                                      std::vector<cv::Point3_<float>>& loadedTemplateVertices,
                                      korvilan::Mesh& alignedTemplateMesh,
                                      const HeadPipelineInternalParameters& internalParameters);
