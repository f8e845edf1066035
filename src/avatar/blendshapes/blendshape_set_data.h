// The preprocessed data of a blendshape set folder in the resource store: "data.yml" (the
// template's triangles and pinned vertices) and the right sides of the pinned transfer (int64
// rows, int64 cols, then rows x cols doubles column by column, little-endian).
#pragma once

#include "plenmor_2/export.h"

#include <Eigen/Core>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// Reads "data.yml" at `path`: false, touching nothing, when the resource cannot be read.
// Otherwise checks, in order: it parses ("storageFile.isOpened()" with the path), an optional
// "verticesNum" equal to `expectedVerticesNum`, "fixedVertexIndices" a sequence of ints and
// "facesIntMat" a CV_32S matrix of "verticesPerFace == facesIntMat.cols", every index of both
// below `expectedVerticesNum` and not negative, "!pinnedVertexIndices.empty()",
// "!faces.empty()"; the outputs change only once all have passed.
bool loadPreprocessedModelData(const std::string& path, size_t expectedVerticesNum,
                               std::vector<std::vector<size_t>>& faces, std::vector<int>& pinnedVertexIndices);

// One right side. A header that the stream does not hold whole, negative sizes, sizes whose
// data would pass the stream's end and a short body fail checks before or instead of the
// allocation; `matrix` changes only on success.
PLENMOR_EXPORT void readEigenDenseBin(std::istream& stream, Eigen::MatrixXd& matrix);

namespace blendshapes_detail {

// readEigenDenseBin for a right side that must be expectedRows x expectedCols: other sizes
// fail "rows == expectedRows" or "cols == expectedCols" before anything is allocated.
void readRightSide(std::istream& stream, Eigen::Index expectedRows, Eigen::Index expectedCols,
                   Eigen::MatrixXd& matrix);

// A set's entry name that stays inside its folder: not empty, not "." or "..", no "/", "\\"
// or NUL. Others fail a check naming `what`.
void checkPlainEntryName(const std::string& name, const char* what);

}  // namespace blendshapes_detail
