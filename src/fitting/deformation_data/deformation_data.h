// Precomputed deformation data: how a mesh that sits on a head (a haircut, a blendshape)
// follows the head's per-vertex transform field (transform_field.h).
//
// The data (a haircut's "data.bin", a blendshape's ".bin") is little-endian int32 without a
// header: the vertex count m, then per vertex its anchor (the head vertex whose transform it
// follows), its neighbour count and its neighbours' indices in the same mesh.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace fitting_detail {

// The records of one mesh, neighbours in compressed rows: vertex j's are
// neighbours[offsets[j]] .. neighbours[offsets[j + 1] - 1].
struct DeformationData {
    std::vector<int32_t> anchors;
    std::vector<size_t> offsets;
    std::vector<int32_t> neighbours;
};

// Reads the data of a mesh of `meshVerticesCount` vertices following a head of
// `headVerticesCount`. A first count other than the vertex count fails
// "verticesCount == value"; an anchor or neighbour outside its mesh, a negative neighbour
// count and a stream that ends inside a record fail checks naming the vertex. Storage grows
// only with the bytes read.
void readDeformationData(std::istream& stream, size_t meshVerticesCount, size_t headVerticesCount,
                         DeformationData& data);

}  // namespace fitting_detail

// Moves `vertices` by the field `transform` of a head (extractTransform) through the data in
// `stream`. A vertex of NaN weight takes its anchor's transform; the others (free) get
// coefficients Q_u minimising mu_u |Q_u - T_a(u)|^2 plus springs 1e-5 / max(d, 1e-4)^2 to their
// neighbours, a fixed neighbour held at its anchor's transform. A part of free vertices with
// neither weight nor fixed neighbour is singular: it is found before factorising, keeps its
// place and is counted in a WARNING. `transforms` (null: not wanted) gets one 3x4 CV_32F per
// vertex holding T[k][c] at flat 3k + c. Checks: "vertices.size() == matchWeights.size()", a
// CV_32FC3 field of 4 rows per head vertex, the reader's, "vertexIndex != neighborIndex" and
// "solver.info() == Eigen::Success"; nothing is written before they all pass.
void transferTransform(std::istream& stream, const cv::Mat& transform, std::vector<cv::Point3_<float>>& vertices,
                       const std::vector<float>& matchWeights, std::vector<cv::Mat>* transforms);
// The same over the file at `path`; one that cannot be opened fails
// "preprocessedDataStream.is_open() " followed by the path.
void transferTransform(const std::string& path, const cv::Mat& transform, std::vector<cv::Point3_<float>>& vertices,
                       const std::vector<float>& matchWeights, std::vector<cv::Mat>* transforms);

// Writes the data of the mesh (vertices, faces) for the head `templateVertices` to `path`
// (replaced): anchors are the nearest template vertices by brute force (the lowest index on
// ties), neighbours those of computeVerticesNeighborhoods with weld distance 0.005. An empty
// template, more vertices than int32 holds, a file that cannot be opened
// ("stream.is_open() " and the path) or written fail checks.
void transferTransformPrepareData(const std::vector<cv::Point3_<float>>& templateVertices,
                                  const std::vector<cv::Point3_<float>>& vertices,
                                  const std::vector<std::vector<size_t>>& faces, const std::string& path);
