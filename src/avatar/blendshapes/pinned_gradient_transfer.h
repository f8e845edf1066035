// Pinned deformation-gradient transfer: a rest mesh deformed so that its triangles follow
// given target gradients in the least-squares sense, with pinned vertices held at rest. One
// factorisation of the normal matrix serves every target.
#pragma once

#include "plenmor_2/export.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// Corners per triangle in the preprocessed set data (faces use their first three).
PLENMOR_EXPORT extern const size_t verticesPerFace;

// Fills every empty entry of `targetVertices` with the rest mesh deformed towards right side
// i (3F x 3 doubles: row 3f + e, column k holds entry (k, e) of triangle f's target gradient
// [qb - qa | qc - qa] W, W the pseudo-inverse of its rest edges). Pinned vertices, and
// vertices in no triangle, keep their rest positions. Filled entries must hold n points and
// stay as they are. Checks, in order: "!faces.empty()", "!pinnedVertexIndices.empty()",
// "!preprocessedRightSides.empty()", "targetVertices.size() == preprocessedRightSides.size()",
// pins and corners inside the mesh, no pin twice ("nonFixedVertexIndex == verticesNum -
// pinnedVertexIndices.size()"), then, before factorising, no zero-area triangle and no
// connected part without a pin; a factorisation or solve that fails, or a result that is
// not finite, fails "solver.info() == Eigen::Success" or "allFinite()". A right side of
// another size fails "CorrectionMat.rows() == B.rows()" or "CorrectionMat.cols() == B.cols()".
void transferMeshDeformationBijection(const std::vector<cv::Point3_<float>>& vertices,
                                      const std::vector<std::vector<size_t>>& faces,
                                      const std::vector<int>& pinnedVertexIndices,
                                      const std::vector<Eigen::MatrixXd>& preprocessedRightSides,
                                      std::vector<std::vector<cv::Point3_<float>>>& targetVertices);

namespace blendshapes_detail {

// The least-squares system of the transfer: A (3F x U, a column per moving vertex) and the
// pinned corners' share of every row, so that A X = R - correction for a right side R.
struct PinnedGradientSystem {
    Eigen::SparseMatrix<double, Eigen::RowMajor> a;
    Eigen::MatrixXd correction;
    std::vector<int> column;  // per vertex, -1 when it keeps its rest position
    // A^T A without exact zeros, column-major (the factorised matrix).
    Eigen::SparseMatrix<double> normalMatrix() const;
};

// The system after the input checks of transferMeshDeformationBijection (all but those on
// right sides and targets) and the singularity checks.
PinnedGradientSystem buildPinnedGradientSystem(const std::vector<cv::Point3_<float>>& vertices,
                                               const std::vector<std::vector<size_t>>& faces,
                                               const std::vector<int>& pinnedVertexIndices);

}  // namespace blendshapes_detail
