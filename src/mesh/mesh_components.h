// Connected components of meshes held as plain arrays, and the removal of small pieces.
// Components are numbered in the order of their lowest face index; inside a component the
// faces are listed in increasing face index.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// Splits the faces into components linked through shared vertices. `components` receives
// per component a copy of its faces (input numbering); `faceComponents` (null: not wanted) the
// component of each face. An empty face is a component of its own. Logs the component count.
void findMeshConnectedComponents(size_t verticesCount, const std::vector<std::vector<size_t>>& faces,
                                 std::vector<std::vector<std::vector<size_t>>>& components,
                                 std::vector<size_t>* faceComponents = nullptr);

// Splits the faces into components linked through shared edges (vertex pairs of a face).
// `components` receives the face indices of each component.
void findMeshConnectedByFaceComponents(const std::vector<std::vector<size_t>>& faces,
                                       std::vector<std::vector<size_t>>& components,
                                       std::vector<int>* faceComponents = nullptr);

// Removes vertex-connected pieces with fewer than `minFaces` faces or a radius below
// `minRadius`; with `keepDominantOnly` it instead keeps only the piece with the most faces, the
// one with the largest radius and, with weights, the one of highest mean weight (if above 1) and
// the largest one of mean weight above 1. Kept faces come out grouped by component, then
// unreferenced vertices are dropped; `verticesWeightsPtr` (null: none; else one per vertex) is
// compacted alongside. Keeping no face logs an error and changes nothing. Polls the cancel flag.
void RemoveIsolatedPieces(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                          size_t minFaces, float minRadius, bool keepDominantOnly,
                          std::vector<float>* verticesWeightsPtr = nullptr);

// Keeps the vertex-connected component of `mesh` with the most faces (first wins ties) or, with
// `preferWatertight`, the largest closed component when its face count times
// `watertightFactor` exceeds that. Per-face texture coordinates take part when they hold one
// entry per face. `restMesh` (null: not wanted; expected empty) receives the other faces over a
// copy of the vertices. Unreferenced vertices are dropped from both meshes; normals, weights
// and blendshapes holding one entry per vertex follow the renumbering. A mesh without faces
// fails the check "bestConnectedComponentIndex < connectedComponents.size()".
void selectMaxConnectedComponent(korvilan::Mesh& mesh, korvilan::Mesh* restMesh, bool preferWatertight,
                                 size_t watertightFactor);
