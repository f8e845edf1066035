/*
 * Solves symmetric sparse systems with an LDL^T factorisation and one back-substitution per
 * right-hand-side column. WideSparseSystem collects entries, finds the parts that nothing ties to
 * a value, and assembles a float or double matrix. The double path takes its factorisation from
 * the shared store, the float path reuses a cached ordering when the pattern is unchanged, and
 * both end in solveWith. SparseSystem wraps this for three columns, while trySolveLower enters at
 * the float path with a matrix that is already compressed. A flag carried through the calls
 * decides whether a failure fails a check or returns false.
 */
#include "fitting/deformation/sparse_system.h"

#include "fitting/deformation/shared_factorisations.h"
#include "foundation/check.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

namespace fitting_detail {

namespace {

// Union-find over the unknowns, joined by every stored off-diagonal entry.
class Parts {
public:
    // Each unknown starts as its own root, that is, as a part of one.
    explicit Parts(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), size_t(0)); }
    // Each step points a node at its grandparent, which shortens the path for later lookups. In
    // the chain 3, 2, 1, 0 a call for 3 visits 3, 1 and 0 and leaves 3 pointing at 1.
    size_t root(size_t i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    // Joining two members of one part assigns the root to itself, so repeated entries do no harm.
    void join(size_t a, size_t b) { parent_[root(a)] = root(b); }

private:
    std::vector<size_t> parent_;
};

using Matrix = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;
using Solver = Eigen::SimplicialLDLT<Matrix, Eigen::Lower, Eigen::AMDOrdering<int>>;

}  // namespace

// The solver's symbolic analysis belongs to exactly this pattern; the three members have to change
// together.
struct LdltPatternCache::State {
    Solver solver;
    std::vector<int> outer, inner;  // the analysed pattern
};

// The pattern starts empty, so the first system cannot match it and is analysed.
LdltPatternCache::LdltPatternCache() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to destroy it, and the header only
// declares that type.
LdltPatternCache::~LdltPatternCache() = default;

// The friend through which the file-local templates below reach the private state.
struct LdltCacheAccess {
    static auto& state(LdltPatternCache& cache) { return *cache.state_; }
};

namespace {

// The solves of `matrix` with its factorisation `solver`, which took `seconds`.
template <typename SolverType, typename MatrixType, typename Rhs>
bool solveWith(const SolverType& solver, const MatrixType& matrix, double seconds, const Rhs& rhs, size_t columns,
               const std::vector<bool>& held, std::vector<float>& solution, const SolveOptions& options, bool check) {
    using Scalar = typename MatrixType::Scalar;
    using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
    const size_t n = size_t(matrix.rows());
    if (check) {
        CHECK(solver.info() == Eigen::Success);
    } else if (options.afterFactorisation != nullptr) {
        options.afterFactorisation();
    }
    if (solver.info() != Eigen::Success) return false;
    if (check && options.afterFactorisation != nullptr) options.afterFactorisation();
    if (options.observer != nullptr && *options.observer) {
        // The observer gets floats even from a double-precision solve. The record points into this
        // local copy, so an observer must copy whatever it wants to keep after the call.
        const Matrix lower = matrix.template triangularView<Eigen::Lower>().template cast<float>();
        (*options.observer)({int(n), lower.outerIndexPtr(), lower.innerIndexPtr(), lower.valuePtr(), seconds});
    }
    Vector b(matrix.rows());
    for (size_t c = 0; c < columns; ++c) {
        // An empty `held` means that no row is held. Right-hand sides lie row by row: with 3
        // columns, row 2 and column 1 are at index 7. A held row is an identity row, so a 0 here
        // makes its solution 0.
        for (size_t r = 0; r < n; ++r) b[Eigen::Index(r)] = held.empty() || !held[r] ? Scalar(rhs[r * columns + c]) : 0;
        const Vector x = solver.solve(b);
        if (check) {
            CHECK(solver.info() == Eigen::Success);
            // The factorisation reports no failure for infinite or NaN coefficients, which then
            // spread through the whole part.
            CHECK(x.allFinite()) << "The sparse system has a non-finite weight, position or right-hand side.";
        } else if (solver.info() != Eigen::Success || !x.allFinite()) {
            return false;
        }
        for (size_t r = 0; r < n; ++r) solution[r * columns + c] = float(x[Eigen::Index(r)]);
    }
    return true;
}

// The factorisation and the solves of `matrix` with `solver`; `analyse` orders it first.
template <typename SolverType, typename MatrixType, typename Rhs>
bool factoriseWith(SolverType& solver, const MatrixType& matrix, bool analyse, const Rhs& rhs, size_t columns,
                   const std::vector<bool>& held, std::vector<float>& solution, const SolveOptions& options,
                   bool check) {
    const auto started = std::chrono::steady_clock::now();
    // The numeric step relies on an analysis of the same pattern, so `analyse` may be false only
    // when the solver has already seen it. The measured time includes the ordering only when it
    // runs.
    if (analyse) solver.analyzePattern(matrix);
    solver.factorize(matrix);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return solveWith(solver, matrix, seconds, rhs, columns, held, solution, options, check);
}

// The compressed matrix of `entries` with the rows of `held` replaced by identity rows.
template <typename Scalar, typename Entries>
Eigen::SparseMatrix<Scalar, Eigen::ColMajor, int> assemble(size_t n, const Entries& entries,
                                                           const std::vector<bool>& held) {
    using Triplet = Eigen::Triplet<Scalar, int>;
    std::vector<Triplet> triplets;
    triplets.reserve(entries.size() + n);
    for (const auto& e : entries) {
        // Only the rows are dropped. A held unknown shares no entry with a free one, because an
        // entry between them would have put both in one part, so no column is left to clear.
        if (!held[e.row]) triplets.emplace_back(int(e.row), int(e.column), Scalar(e.value));
    }
    for (size_t r = 0; r < n; ++r) {
        // Without this 1 the held block would be empty and the factorisation singular.
        if (held[r]) triplets.emplace_back(int(r), int(r), Scalar(1));
    }
    const Eigen::Index size = static_cast<Eigen::Index>(n);
    Eigen::SparseMatrix<Scalar, Eigen::ColMajor, int> matrix(size, size);
    // Triplets at the same place are summed here, after each has been rounded to Scalar.
    matrix.setFromTriplets(triplets.begin(), triplets.end());
    matrix.makeCompressed();
    return matrix;
}

// Factorises the compressed `matrix` (its lower triangle) and solves the right-hand sides
// `rhs` (row by row, `columns` per row; rows marked in `held` read as 0). `check`: failures
// are failed checks, else they give false, as does a solution that is not finite. A single-
// precision matrix reuses the cache's ordering when its pattern is the cached one.
template <typename Rhs>
bool factoriseAndSolve(const Eigen::SparseMatrix<double, Eigen::ColMajor, int>& matrix, const Rhs& rhs, size_t columns,
                       const std::vector<bool>& held, std::vector<float>& solution, const SolveOptions& options,
                       bool check) {
    solution.assign(size_t(matrix.rows()) * columns, 0.0f);
    if (matrix.rows() == 0) return true;
    // Shared with an identical matrix of the run when a SharedFactorisationScope is alive.
    const auto started = std::chrono::steady_clock::now();
    // The time around this call is that of the lookup when the matrix is kept, and includes the
    // wait when another thread is still factorising it.
    const std::shared_ptr<const DoubleLdlt> solver = sharedFactorisation(matrix);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return solveWith(*solver, matrix, seconds, rhs, columns, held, solution, options, check);
}

template <typename Rhs>
bool factoriseAndSolve(const Matrix& matrix, const Rhs& rhs, size_t columns, const std::vector<bool>& held,
                       std::vector<float>& solution, const SolveOptions& options, bool check) {
    const size_t n = size_t(matrix.rows());
    solution.assign(n * columns, 0.0f);
    if (n == 0) return true;
    // Serves when the caller gives no cache; it is empty, so the matrix is analysed, and it ends
    // with the call.
    LdltPatternCache local;
    auto& state = LdltCacheAccess::state(options.cache != nullptr ? *options.cache : local);
    const int* outer = matrix.outerIndexPtr();
    const int* inner = matrix.innerIndexPtr();
    // The size tests come before the element tests so that std::equal does not read past the
    // cached arrays. Values are not compared, since the ordering depends on the pattern alone. As
    // zeros are not stored by WideSparseSystem, a term that drops to 0 between passes can change
    // the pattern and bring a new analysis.
    const bool samePattern = state.outer.size() == n + 1 && std::equal(outer, outer + n + 1, state.outer.begin()) &&
                             state.inner.size() == size_t(matrix.nonZeros()) &&
                             std::equal(inner, inner + matrix.nonZeros(), state.inner.begin());
    if (!samePattern) {
        state.outer.assign(outer, outer + n + 1);
        state.inner.assign(inner, inner + matrix.nonZeros());
    }
    return factoriseWith(state.solver, matrix, !samePattern, rhs, columns, held, solution, options, check);
}

}  // namespace

// Squaring in double avoids overflow and underflow: a difference of 1e20 squares to 1e40, which is
// beyond float.
float pointDistance(const cv::Point3_<float>& a, const cv::Point3_<float>& b) {
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return float(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// With numerator 2 and minLength 1, a distance of 0.5 is raised to 1 and gives 2, while a distance
// of 2 gives 0.5. A NaN distance passes through std::max in this argument order, so the weight
// becomes NaN too. Coincident points get a finite weight only through a positive minLength.
float springWeight(float numerator, const cv::Point3_<float>& a, const cv::Point3_<float>& b, float minLength) {
    const float length = std::max(pointDistance(a, b), minLength);
    return numerator / (length * length);
}

WideSparseSystem::WideSparseSystem(size_t unknowns, size_t columns)
    : columns_(columns), rhs_(unknowns * columns, 0.0), anchored_(unknowns, false) {}

void WideSparseSystem::add(size_t row, size_t column, double value) {
    // A stored zero would join two parts in run, and an anchor in one would then count for the
    // other. NaN differs from 0, so it is stored and can show up in the solution's finite test.
    if (value != 0.0) entries_.push_back({row, column, value});
}

std::vector<float> WideSparseSystem::solve(const SolveOptions& options) {
    std::vector<float> solution;
    run(solution, options, true);
    return solution;
}

bool WideSparseSystem::trySolve(std::vector<float>& solution, const SolveOptions& options) {
    return run(solution, options, false);
}

// `holdUnanchored` also selects how failures are reported: the checked solve passes true for both,
// the tried one false, and then a singular part is left to the factorisation.
bool WideSparseSystem::run(std::vector<float>& solution, const SolveOptions& options, bool holdUnanchored) {
    const size_t n = size();
    if (n == 0) {
        solution.clear();
        return true;
    }
    // Eigen's indices are int here, and the compressed form needs n + 1 column starts.
    CHECK(n < size_t(std::numeric_limits<int>::max())) << "Too many unknowns for one sparse system.";

    std::vector<bool> held(n, false);
    size_t unanchored = 0;
    if (holdUnanchored) {
        Parts parts(n);
        for (const Entry& e : entries_) {
            if (e.row != e.column) parts.join(e.row, e.column);
        }
        // Anchors are gathered at the roots first and read back in a second pass, since the
        // anchored row may come after others of its part. With 3 unknowns, an entry at (0, 1) and
        // an anchor on row 1, the parts are {0, 1} and {2}, so only row 2 is held.
        std::vector<bool> partAnchored(n, false);
        for (size_t r = 0; r < n; ++r) {
            if (anchored_[r]) partAnchored[parts.root(r)] = true;
        }
        for (size_t r = 0; r < n; ++r) {
            held[r] = !partAnchored[parts.root(r)];
            unanchored += held[r] ? 1 : 0;
        }
        if (unanchored > 0) {
            LOG(WARNING) << unanchored << " of " << n
                         << " unknowns lie in parts that nothing anchors; their solution is set to 0.";
        }
    }

    // An unanchored part couples only to itself, so it is replaced by identity rows.
    if (options.doublePrecision) {
        return factoriseAndSolve(assemble<double>(n, entries_, held), rhs_, columns_, held, solution, options,
                                 holdUnanchored);
    }
    return factoriseAndSolve(assemble<float>(n, entries_, held), rhs_, columns_, held, solution, options,
                             holdUnanchored);
}

SparseSystem::SparseSystem(size_t unknowns) : system_(unknowns, 3), rhs_(unknowns, cv::Point3_<float>(0, 0, 0)) {}

std::vector<cv::Point3_<float>> SparseSystem::solve(void (*afterFactorisation)(), LdltPatternCache* cache) {
    const size_t n = rhs_.size();
    // Copied on each call, so right-hand sides changed after one solve take effect in the next,
    // while matrix entries go on adding up.
    for (size_t r = 0; r < n; ++r) {
        system_.rhs(r, 0) = rhs_[r].x;
        system_.rhs(r, 1) = rhs_[r].y;
        system_.rhs(r, 2) = rhs_[r].z;
    }
    SolveOptions options;
    options.afterFactorisation = afterFactorisation;
    options.cache = cache;
    const std::vector<float> flat = system_.solve(options);
    std::vector<cv::Point3_<float>> solution(n);
    for (size_t r = 0; r < n; ++r) solution[r] = cv::Point3_<float>(flat[3 * r], flat[3 * r + 1], flat[3 * r + 2]);
    return solution;
}

bool trySolveLower(const LowerMatrix& matrix, const std::vector<float>& rhs, size_t columns,
                   std::vector<float>& solution, const SolveOptions& options) {
    const size_t n = matrix.size();
    CHECK(n < size_t(std::numeric_limits<int>::max())) << "Too many unknowns for one sparse system.";
    // These tests compare totals only; increasing column starts and row numbers within range
    // remain the caller's duty.
    CHECK(rhs.size() == n * columns && matrix.inner.size() == matrix.values.size() &&
          size_t(matrix.outer.back()) == matrix.values.size())
        << "Inconsistent lower-triangle system.";
    const Eigen::Index size = static_cast<Eigen::Index>(n);
    // A view of the caller's arrays without a copy; the Matrix built from it below is what gets
    // factorised.
    const Eigen::Map<const Matrix> lower(size, size, static_cast<Eigen::Index>(matrix.values.size()),
                                         matrix.outer.data(), matrix.inner.data(), matrix.values.data());
    // The empty `held` leaves each row as given, so a part without an anchor is not looked for.
    // This path is single precision whatever options.doublePrecision says, and it does use
    // options.cache.
    return factoriseAndSolve(Matrix(lower), rhs, columns, std::vector<bool>(), solution, options, false);
}

}  // namespace fitting_detail

