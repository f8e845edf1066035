// Conjugate gradients preconditioned by the diagonal, for the well-conditioned symmetric
// positive definite systems of the deformation code (a data weight on every row plus
// springs): no ordering and no factorisation, and warm-started from a near solution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fitting_detail {

// A symmetric matrix by rows: the diagonal, and the off-diagonal entries of each row (both
// triangles stored; repeats add up).
struct SymmetricRows {
    std::vector<double> diagonal;
    std::vector<size_t> start{0};  // rows + 1 starts into column / value
    std::vector<uint32_t> column;
    std::vector<double> value;
    size_t size() const { return diagonal.size(); }
};

// Solves A X = B for `columns` (1 to 4) right-hand sides stored row by row, from the X given
// (same layout), until each column's residual is at most `tolerance` |b| or `floor` (>= 0, an
// absolute bound in the units of b); a column with b = 0 gets 0. A must be symmetric positive definite with a positive diagonal. False, with X
// unspecified, when some column stays above the tolerance after `maxIterations`, or when a
// value is not finite; the results do not depend on the thread count.
bool solveJacobiConjugateGradients(const SymmetricRows& a, const std::vector<double>& b, size_t columns,
                                   std::vector<double>& x, double tolerance, double floor, int maxIterations);

}  // namespace fitting_detail
