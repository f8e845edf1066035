// Double-precision factorisations shared between the systems of one run that assemble the same
// matrix (the transform fields of one template, asked for by the haircuts and by each
// blendshape set), so that it is factorised once.
#pragma once

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <memory>

namespace fitting_detail {

using DoubleLdlt = Eigen::SimplicialLDLT<Eigen::SparseMatrix<double, Eigen::ColMajor, int>, Eigen::Lower,
                                         Eigen::AMDOrdering<int>>;

// While one scope is alive, in any thread, double-precision factorisations are kept (the last
// two matrices) and handed to every later system whose compressed matrix is bit for bit the
// same; one still being factorised by another thread is waited for. The solutions are those a
// factorisation of its own would give. Scopes may nest and overlap across threads: the kept
// factorisations go when the last one ends.
class SharedFactorisationScope {
public:
    SharedFactorisationScope();
    ~SharedFactorisationScope();
    SharedFactorisationScope(const SharedFactorisationScope&) = delete;
    SharedFactorisationScope& operator=(const SharedFactorisationScope&) = delete;
};

// The ordered and factorised `matrix` (compressed, lower triangle read): the kept one when a
// scope is alive and holds it, else a new one. Its info() tells whether it succeeded; an
// exception of the factorisation reaches every caller waiting for it.
std::shared_ptr<const DoubleLdlt> sharedFactorisation(const Eigen::SparseMatrix<double, Eigen::ColMajor, int>& matrix);

}  // namespace fitting_detail
