#include "fitting/deformation/sparse_system.h"

#include "foundation/check.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace fitting_detail {

namespace {

// Union-find over the unknowns, joined by every stored off-diagonal entry.
class Parts {
public:
    explicit Parts(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), size_t(0)); }
    size_t root(size_t i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    void join(size_t a, size_t b) { parent_[root(a)] = root(b); }

private:
    std::vector<size_t> parent_;
};

using Matrix = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;
using Solver = Eigen::SimplicialLDLT<Matrix, Eigen::Lower, Eigen::AMDOrdering<int>>;

}  // namespace

struct LdltPatternCache::State {
    Solver solver;
    std::vector<int> outer, inner;  // the analysed pattern
};

LdltPatternCache::LdltPatternCache() : state_(std::make_unique<State>()) {}
LdltPatternCache::~LdltPatternCache() = default;

float pointDistance(const cv::Point3_<float>& a, const cv::Point3_<float>& b) {
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return float(std::sqrt(dx * dx + dy * dy + dz * dz));
}

float springWeight(float numerator, const cv::Point3_<float>& a, const cv::Point3_<float>& b, float minLength) {
    const float length = std::max(pointDistance(a, b), minLength);
    return numerator / (length * length);
}

SparseSystem::SparseSystem(size_t unknowns) : rhs_(unknowns, cv::Point3_<float>(0, 0, 0)), anchored_(unknowns, false) {}

void SparseSystem::add(size_t row, size_t column, float value) {
    if (value != 0.0f) entries_.push_back({row, column, value});
}

std::vector<cv::Point3_<float>> SparseSystem::solve(void (*afterFactorisation)(), LdltPatternCache* cache) {
    const size_t n = rhs_.size();
    std::vector<cv::Point3_<float>> solution(n, cv::Point3_<float>(0, 0, 0));
    if (n == 0) return solution;
    CHECK(n < size_t(std::numeric_limits<int>::max())) << "Too many unknowns for one sparse system.";

    Parts parts(n);
    for (const Entry& e : entries_) {
        if (e.row != e.column) parts.join(e.row, e.column);
    }
    std::vector<bool> partAnchored(n, false);
    for (size_t r = 0; r < n; ++r) {
        if (anchored_[r]) partAnchored[parts.root(r)] = true;
    }
    std::vector<bool> held(n, false);
    size_t unanchored = 0;
    for (size_t r = 0; r < n; ++r) {
        held[r] = !partAnchored[parts.root(r)];
        unanchored += held[r] ? 1 : 0;
    }
    if (unanchored > 0) {
        LOG(WARNING) << unanchored << " of " << n
                     << " unknowns lie in parts that nothing anchors; their solution is set to 0.";
    }

    // An unanchored part couples only to itself, so it is replaced by identity rows.
    using Triplet = Eigen::Triplet<float, int>;
    std::vector<Triplet> triplets;
    triplets.reserve(entries_.size() + unanchored);
    for (const Entry& e : entries_) {
        if (!held[e.row]) triplets.emplace_back(int(e.row), int(e.column), e.value);
    }
    Eigen::VectorXf b[3] = {Eigen::VectorXf(n), Eigen::VectorXf(n), Eigen::VectorXf(n)};
    for (size_t r = 0; r < n; ++r) {
        if (held[r]) triplets.emplace_back(int(r), int(r), 1.0f);
        const cv::Point3_<float> v = held[r] ? cv::Point3_<float>(0, 0, 0) : rhs_[r];
        b[0][Eigen::Index(r)] = v.x;
        b[1][Eigen::Index(r)] = v.y;
        b[2][Eigen::Index(r)] = v.z;
    }
    const Eigen::Index size = static_cast<Eigen::Index>(n);
    Matrix matrix(size, size);
    matrix.setFromTriplets(triplets.begin(), triplets.end());
    triplets = {};
    matrix.makeCompressed();

    LdltPatternCache local;
    LdltPatternCache::State& state = *(cache != nullptr ? cache : &local)->state_;
    Solver& solver = state.solver;
    const int* outer = matrix.outerIndexPtr();
    const int* inner = matrix.innerIndexPtr();
    const bool samePattern = state.outer.size() == n + 1 && std::equal(outer, outer + n + 1, state.outer.begin()) &&
                             state.inner.size() == size_t(matrix.nonZeros()) &&
                             std::equal(inner, inner + matrix.nonZeros(), state.inner.begin());
    if (!samePattern) {
        solver.analyzePattern(matrix);
        state.outer.assign(outer, outer + n + 1);
        state.inner.assign(inner, inner + matrix.nonZeros());
    }
    solver.factorize(matrix);
    CHECK(solver.info() == Eigen::Success);
    if (afterFactorisation != nullptr) afterFactorisation();
    Eigen::VectorXf x[3];
    for (int axis = 0; axis < 3; ++axis) {
        x[axis] = solver.solve(b[axis]);
        CHECK(solver.info() == Eigen::Success);
        // The factorisation reports no failure for infinite or NaN coefficients, which then
        // spread through the whole part.
        CHECK(x[axis].allFinite()) << "The sparse system has a non-finite weight, position or right-hand side.";
    }
    for (size_t r = 0; r < n; ++r) {
        const Eigen::Index i = Eigen::Index(r);
        solution[r] = cv::Point3_<float>(x[0][i], x[1][i], x[2][i]);
    }
    return solution;
}

}  // namespace fitting_detail
