// The direct factorisation of small symmetric systems (and of the coarsest multigrid level),
// shared by the texturing solvers. Internal to texturing.
#pragma once

#include "foundation/check.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <cstddef>
#include <memory>
#include <vector>

namespace texturing_detail {

using DirectMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using DirectSolver = Eigen::SimplicialLDLT<DirectMatrix, Eigen::Lower, Eigen::AMDOrdering<int>>;

// Factorises the n x n matrix of the (lower-triangle) entries; repeats add up.
inline std::unique_ptr<DirectSolver> factoriseEntries(int n, const std::vector<Eigen::Triplet<double, int>>& entries) {
    DirectMatrix matrix(n, n);
    matrix.setFromTriplets(entries.begin(), entries.end());
    auto solver = std::make_unique<DirectSolver>();
    solver->compute(matrix);
    CHECK(solver->info() == Eigen::Success);
    return solver;
}

// x = A^-1 b per channel; b and x are n x channels, row-major. The steps of the factorisation's
// own solve (permute, L, D, L^T, permute back), each channel's arithmetic in its order, but all
// channels in one pass over the factor: the coarsest multigrid level is solved many times
// per preconditioner application, each solve too short to share out.
template <typename From, typename To>
void solveFactorised(const DirectSolver& solver, size_t n, size_t channels, const From* b, To* x) {
    CHECK(solver.info() == Eigen::Success);
    CHECK(size_t(solver.rows()) == n);
    const auto& factor = solver.matrixL().nestedExpression();
    const int* starts = factor.outerIndexPtr();
    const int* ends = factor.innerNonZeroPtr();  // null when compressed
    const int* rowsOf = factor.innerIndexPtr();
    const double* values = factor.valuePtr();
    const auto& diagonal = solver.vectorD();
    const int* permutation = solver.permutationP().size() > 0 ? solver.permutationP().indices().data() : nullptr;
    const size_t c = channels;
    std::vector<double> work(n * c);
    for (size_t i = 0; i < n; ++i) {
        const size_t to = permutation != nullptr ? size_t(permutation[i]) : i;
        for (size_t ch = 0; ch < c; ++ch) work[to * c + ch] = double(b[i * c + ch]);
    }
    const auto columnEnd = [&](size_t j) { return ends != nullptr ? starts[j] + ends[j] : starts[j + 1]; };
    for (size_t j = 0; j < n; ++j) {
        const double* xj = work.data() + j * c;
        for (int k = starts[j]; k < columnEnd(j); ++k) {
            const size_t row = size_t(rowsOf[k]);
            if (row <= j) continue;
            for (size_t ch = 0; ch < c; ++ch) {
                if (xj[ch] != 0.0) work[row * c + ch] -= xj[ch] * values[k];
            }
        }
    }
    for (size_t j = 0; j < n; ++j) {
        const double inverse = 1.0 / diagonal[Eigen::Index(j)];
        for (size_t ch = 0; ch < c; ++ch) work[j * c + ch] = inverse * work[j * c + ch];
    }
    for (size_t j = n; j-- > 0;) {
        double* xj = work.data() + j * c;
        for (int k = starts[j]; k < columnEnd(j); ++k) {
            const size_t row = size_t(rowsOf[k]);
            if (row <= j) continue;
            for (size_t ch = 0; ch < c; ++ch) xj[ch] -= values[k] * work[row * c + ch];
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t from = permutation != nullptr ? size_t(permutation[i]) : i;
        for (size_t ch = 0; ch < c; ++ch) x[i * c + ch] = To(work[from * c + ch]);
    }
}

}  // namespace texturing_detail
