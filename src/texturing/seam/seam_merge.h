// Joining a mesh in the template's texture layout with the reconstructed head along the seam
// where the head leaves it: the head's part on the mesh gives the mesh its colours, the part
// beyond is appended with its own texture beside the mesh's in one atlas, and the gap between
// the two borders is closed by new triangles.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <utility>
#include <vector>

using UvMapping = std::vector<std::vector<cv::Point_<double>>>;

// Cuts the triangles of `sourceMesh` along the level set where their distance to `matchMesh`
// reaches `matchDistance`: `cutVertices` are its vertices then one new vertex per cut edge;
// closer pieces go to the matched faces, the rest (a vertex at exactly the distance counts as
// farther) to the unmatched ones, each with per-corner texture coordinates. A face with another
// cut count than 0 or 2 goes whole to one side with a WARNING ("face corners cuts"). Faces of
// other than three corners fail "faceSize == 3".
void cutMatchedMesh(const korvilan::Mesh& sourceMesh, const korvilan::Mesh& matchMesh,
                    std::vector<cv::Point3_<float>>& cutVertices, std::vector<std::vector<size_t>>& matchedFaces,
                    UvMapping& matchedUvMapping, std::vector<std::vector<size_t>>& unmatchedFaces,
                    UvMapping& unmatchedUvMapping, float matchDistance);

// The edges that exactly one face uses, directed against that face's winding, in edge order,
// and a flag per vertex (of `vertexCount`) on them.
void findBoundary(const std::vector<std::vector<size_t>>& faces, size_t vertexCount,
                  std::vector<bool>& isBoundaryVertex, std::vector<std::pair<size_t, size_t>>& boundaryEdges);

// Merges `targetMesh` into `mesh` (N vertices on entry): cuts `targetMesh` at 0.003 from
// `mesh`, attaches the open border of `mesh` (borders made of `referenceMesh`'s border
// vertices stay open) to the traced borders of the part beyond, transfers the texture of the
// part on `mesh` into it through `regionMask` (see transferTexture), shades it by `aoTexture`
// (its size and type), appends the part beyond and builds the atlas: `mesh`'s texture left,
// `targetMesh`'s right, power-of-two sizes; same-named additional textures alike (a pair of
// another type or too large for that atlas stays, with "Mismatched additional textures!"). Pieces that
// hold no original vertex of `mesh` are dropped. `targetMesh` keeps its matched part. Border
// edges with no seam contour to reach stay open. Logs "Unmatched contour!" and "Incomplete
// contour!" for gaps it cannot close. Faces naming missing vertices (of any of the three
// meshes), texture-coordinate lists other than one per face (three for `targetMesh`), textures
// that are empty, not 8-bit or of two types, and a region mask or AO texture of another layout
// fail a check before either mesh changes.
void mergeAndTransferTexture(korvilan::Mesh& mesh, const korvilan::Mesh& referenceMesh, korvilan::Mesh& targetMesh,
                             const cv::Mat& regionMask, const cv::Mat& aoTexture);
