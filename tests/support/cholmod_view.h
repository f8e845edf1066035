// CHOLMOD (test and benchmark reference only) reading Eigen's compressed columns in place.
#pragma once

#include <Eigen/SparseCore>
#include <cholmod.h>

namespace testing_support {

// A view of `matrix` (not copied; it must outlive the view): stype 1 reads its upper
// triangle, -1 its lower, as CHOLMOD's symmetric input.
inline cholmod_sparse cholmodView(const Eigen::SparseMatrix<double>& matrix, int stype) {
    cholmod_sparse view{};
    view.nrow = size_t(matrix.rows());
    view.ncol = size_t(matrix.cols());
    view.nzmax = size_t(matrix.nonZeros());
    view.p = const_cast<int*>(matrix.outerIndexPtr());
    view.i = const_cast<int*>(matrix.innerIndexPtr());
    view.x = const_cast<double*>(matrix.valuePtr());
    view.stype = stype;
    view.itype = CHOLMOD_INT;
    view.xtype = CHOLMOD_REAL;
    view.dtype = CHOLMOD_DOUBLE;
    view.sorted = 1;
    view.packed = 1;
    return view;
}

}  // namespace testing_support
