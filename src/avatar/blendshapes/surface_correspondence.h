// Internal to the blendshape code: carrying per-vertex displacements from one mesh onto
// another that covers the same surface, shared by the mesh overload of createBlendshapes and
// transferBlendshapes.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace blendshapes_detail {

using Points = std::vector<cv::Point3_<float>>;

struct SurfaceMatch {
    std::vector<int> vertexMap;      // per target vertex: -1, or its entry in the extended lists
    std::vector<float> matchWeight;  // max(0, 1 - d / 0.001) when within reach, else 0
    std::vector<bool> exact;         // on a source corner exactly
};

// Each target vertex within 0.001 of the source surface (closest point, kd-tree finder) maps
// to the first corner of the closest triangle that it equals exactly, else to a new entry
// appended to every list of `deltas`, interpolated barycentrically (a singular system logs
// "Wrong system: " and takes the nearest corner). Lists not as long as the source fail a check.
SurfaceMatch matchToSurface(const Points& targetVertices, const Points& sourceVertices,
                            const std::vector<std::vector<size_t>>& sourceFaces, std::vector<Points>& deltas);

struct BlendWeights {
    float neighbourNumerator;  // a neighbour at d weighs numerator / max(d, 1e-4)^2
    float diagonalStart;       // damping towards zero of every solved vertex
};

// The lists for the target: a vertex with `carried` set takes its mapped entry; the others
// solve rows (diagonal start + neighbour weights + own data weight) x = carried neighbours'
// entries and own data weight x own mapped entry, one factorisation for every list and
// coordinate. Parts of solved vertices that nothing ties to a value get zero.
std::vector<Points> blendUncarried(const Points& targetVertices, const std::vector<std::vector<size_t>>& neighborhoods,
                                   const SurfaceMatch& match, const std::vector<bool>& carried,
                                   const std::vector<float>& dataWeight, const BlendWeights& weights,
                                   const std::vector<Points>& deltas);

// The carrying step of the mesh overload of createBlendshapes: every matched final vertex
// takes its entry, the others the blend (neighbours 1 / max(d, 1e-4)^2, diagonal start 1000).
// `templateDeltaVertices` is extended by the interpolated entries.
std::vector<Points> carryToFinalMesh(const Points& finalVertices, const std::vector<std::vector<size_t>>& finalFaces,
                                     const Points& headVertices, const std::vector<std::vector<size_t>>& templateFaces,
                                     std::vector<Points>& templateDeltaVertices);

}  // namespace blendshapes_detail
