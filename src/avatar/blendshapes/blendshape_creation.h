// An avatar's blendshapes made from a template blendshape set of the resource store, as one
// displacement per avatar vertex and blendshape in the avatar's own frame.
//
// A set folder holds "vertices.ply" (the template), optionally "data.yml" (blendshape_set_data.h)
// and "list.txt" (the names, whitespace separated). Blendshape `name` is "blendshapes/<name>"
// (a preprocessed right side, solved by transferMeshDeformationBijection), else
// "blendshapes/<name>.ply" (the template in that expression) with, optionally,
// "blendshapes/<name>.bin" (deformation data). A set without "list.txt" is one unnamed
// blendshape "right_side.bin".
#pragma once

#include "core/mesh/mesh.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <map>
#include <string>
#include <vector>

// The folder overload, for avatar vertices in the template's order. Replaces `names` (empty
// for a set without "list.txt") and `deltaVertices` (one list of vertices.size() per
// blendshape). The avatar is first brought onto the template by a similarity, which the
// displacements undo. Routes per blendshape: the right side; the mesh with its ".bin" data
// (transferTransform over the avatar's transform field); the mesh alone, moved by that
// field, except "eyeBlinkLeft" and "eyeBlinkRight", which are re-solved over their own mesh.
// Fails checks ("vertices.size() == templateVertices.size()", those of the data readers,
// "blendshapesPaths.size() > 0", a name that is not a plain name, a right side in a set
// without "data.yml", "blendshapeMeshResource->good()", "deltaVertices[blendshapeIndex].size()
// == templateVertices.size()" and the solvers'); the outputs may then hold partial contents.
void createBlendshapes(const std::vector<cv::Point3_<float>>& vertices,
                       const std::vector<cv::Point3_<float>>& templateVertices, const std::string& folder,
                       std::vector<std::string>& names, std::vector<std::vector<cv::Point3_<float>>>& deltaVertices);

// The mesh overload, for a final mesh of another topology that covers the template-topology
// head (headVertices, templateFaces; in the final mesh's frame). Final vertices within 0.001
// of the head take its displacement there (a corner's, or interpolated inside a triangle);
// the others a blend of their neighbours' (weights 1 / max(d, 1e-4)^2) damped towards zero.
// A set without "list.txt" fails "blendshapesCount == templateDeltaVertices.size()".
void createBlendshapes(const std::vector<cv::Point3_<float>>& finalVertices,
                       const std::vector<std::vector<size_t>>& finalFaces,
                       const std::vector<cv::Point3_<float>>& setTemplateVertices,
                       const std::vector<cv::Point3_<float>>& headVertices,
                       const std::vector<std::vector<size_t>>& templateFaces, const std::string& folder,
                       std::vector<std::string>& names, std::vector<std::vector<cv::Point3_<float>>>& deltaVertices);

// The folder overload, then saveBinBlendshapes(outputFolder, names, deltas, 1e-4).
PLENMOR_EXPORT void createBinBlendshapes(const std::vector<cv::Point3_<float>>& vertices,
                                         const std::vector<cv::Point3_<float>>& templateVertices,
                                         const std::string& folder, const std::string& outputFolder);
// The folder overload on the mesh's vertices, then savePLYBlendshapes (one moved mesh per name).
PLENMOR_EXPORT void createPLYBlendshapes(const korvilan::Mesh& mesh,
                                         const std::vector<cv::Point3_<float>>& templateVertices,
                                         const std::string& folder, const std::string& outputFolder);

// Adds weight x displacement for every modification of non-zero weight, in name order, each
// the one-blendshape set folder / name computed from the vertices as given. Names must be
// plain names and weights finite (a NaN or infinite weight fails a check before anything
// moves); a weight of 0 skips its folder. Each set must give one list ("deltaVertices.size()
// == 1").
PLENMOR_EXPORT void applyShapeModifications(std::vector<cv::Point3_<float>>& vertices,
                                            const std::vector<cv::Point3_<float>>& templateVertices,
                                            const std::string& folder,
                                            const std::map<std::string, float>& modifications);

// Kept for the interface; does nothing.
PLENMOR_EXPORT void transferAnimationFromFBX();
