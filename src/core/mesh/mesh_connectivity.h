// Topology over korvilan::Mesh: exact point and face matching, joining with welded vertices,
// connected selections and components, dilation, boundaries, face edges and vertex adjacency.
//
// The no-match index is SIZE_MAX. Edges are (smaller vertex, larger vertex). Selection outputs
// are optional: a null face list or mesh is not wanted; a given face list is replaced and a
// given mesh receives getMeshSubsetFromFaces of the face list.
#pragma once

#include "core/mesh/mesh.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace korvilan {

constexpr size_t kNoMatchIndex = std::numeric_limits<size_t>::max();

// One list per point of `points`: the indices (ascending) of every exactly equal point of
// `reference` (+0 equals -0, NaN equals nothing), or [kNoMatchIndex]. Expected linear time.
PLENMOR_EXPORT void mapPointClouds(const std::vector<cv::Point3_<float>>& points,
                                   const std::vector<cv::Point3_<float>>& reference,
                                   std::vector<std::vector<size_t>>& matches);
// One index per point: its first match or kNoMatchIndex. Several matches are logged at ERROR
// ("duplicated points in a point cloud: " count, "src: " i, one "dst: " line per match).
PLENMOR_EXPORT void mapPointClouds(const std::vector<cv::Point3_<float>>& points,
                                   const std::vector<cv::Point3_<float>>& reference, std::vector<size_t>& match);
// Entry i: the face of `reference` whose centre equals that of face i of `mesh`.
PLENMOR_EXPORT void mapMeshFaces(const Mesh& mesh, const Mesh& reference, std::vector<size_t>& faceMap);
// getMeshSubsetFromFaces of the faces of `mesh` whose centre matches no face centre of `reference`.
PLENMOR_EXPORT void findFacesDifference(const Mesh& mesh, const Mesh& reference, Mesh& difference);

// A copy of mesh_1 plus mesh_2's vertices that mesh_1 lacks (exactly equal ones are welded)
// and mesh_2's faces renumbered. Textures (both or neither, 8-bit 3-channel) are stacked,
// mesh_1's on top, and mesh_2's v coordinates move down by mesh_1's rows. Adjacency, weights
// and blendshapes stay mesh_1's. Normals on either mesh fail a check.
PLENMOR_EXPORT void joinMeshes(const Mesh& mesh_1, const Mesh& mesh_2, Mesh& result);

// Every face connected through neighboringFaces to a seed (seeds listed twice count once), in
// ascending order. neighboringFaces must match the faces; seeds must be face indices.
PLENMOR_EXPORT void selectConnectedComponents(const Mesh& mesh, const std::vector<size_t>& seedFaces,
                                              std::vector<size_t>* selectedFaces, Mesh* selectedMesh);
// One component number per face, components numbered by their lowest face, connectivity
// through shared edges. Of faces with identical centres only the first gets a number; the
// others stay kNoMatchIndex and are logged at ERROR ("invalid component index for face ").
PLENMOR_EXPORT void findConnectedComponents(const Mesh& mesh, std::vector<size_t>& componentOfFace);
// The faces plus their neighboringFaces (max(rings, 1) times), ascending, without repeats.
PLENMOR_EXPORT void dilateSelection(const Mesh& mesh, const std::vector<size_t>& faces,
                                    std::vector<size_t>* dilatedFaces, Mesh* dilatedMesh);
PLENMOR_EXPORT void dilateSelection(const Mesh& mesh, const std::vector<size_t>& faces, int rings,
                                    std::vector<size_t>* dilatedFaces, Mesh* dilatedMesh);
// The faces plus every face sharing a corner with them (vertex2faces must match the vertices).
PLENMOR_EXPORT void dilateSelectionByVertexNeighbourhood(const Mesh& mesh, const std::vector<size_t>& faces,
                                                         std::vector<size_t>* dilatedFaces, Mesh* dilatedMesh);
// Faces with fewer neighbours than corners; neighboringFaces must be built.
PLENMOR_EXPORT void findBoundary(const Mesh& mesh, std::vector<size_t>* boundaryFaces, Mesh* boundaryMesh);

// n edges of the sorted corners s: (s[k], s[(k + 1) mod n]), smaller first.
PLENMOR_EXPORT void getFaceEdges(const std::vector<size_t>& face, std::vector<std::pair<size_t, size_t>>& edges);
// The border edges met walking along the border from a face of `vertex` until the walk closes
// or stalls; problems are WARNINGs prefixed "getBoundaryWithVertex". Builds the mesh's
// vertex2faces and neighboringFaces when they are empty.
PLENMOR_EXPORT void getBoundaryWithVertex(Mesh& mesh, size_t vertex, std::vector<std::pair<size_t, size_t>>& boundary);
// Each vertex's distinct neighbours along face sides, in order of first appearance. Builds
// vertex2faces when it is empty.
PLENMOR_EXPORT void computeVerticesAdjacency(Mesh& mesh, std::vector<std::vector<size_t>>& adjacency);

}  // namespace korvilan
