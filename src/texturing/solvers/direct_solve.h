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

// x = A^-1 b per channel; b and x are n x channels, row-major.
template <typename From, typename To>
void solveFactorised(const DirectSolver& solver, size_t n, size_t channels, const From* b, To* x) {
    Eigen::VectorXd rhs(Eigen::Index(n), 1);
    for (size_t c = 0; c < channels; ++c) {
        for (size_t i = 0; i < n; ++i) rhs[Eigen::Index(i)] = double(b[i * channels + c]);
        const Eigen::VectorXd solution = solver.solve(rhs);
        CHECK(solver.info() == Eigen::Success);
        for (size_t i = 0; i < n; ++i) x[i * channels + c] = To(solution[Eigen::Index(i)]);
    }
}

}  // namespace texturing_detail
