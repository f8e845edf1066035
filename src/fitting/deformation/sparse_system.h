// The symmetric sparse systems of the deformation and fitting code: unknowns per moving vertex
// (or per transform coefficient), several right-hand sides (x, y, z, ...), factorised once with
// a simplicial LDL^T over the lower triangle and approximate-minimum-degree ordering, in single
// precision.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace fitting_detail {

// |a - b| in double, rounded to float.
float pointDistance(const cv::Point3_<float>& a, const cv::Point3_<float>& b);

// numerator / max(|a - b|, minLength)^2, the maximum taken in float: the weight of an edge
// spring (or a landmark pull) that grows as the rest length shrinks.
float springWeight(float numerator, const cv::Point3_<float>& a, const cv::Point3_<float>& b, float minLength);

// The ordering and symbolic analysis of the last factorised matrix, reused by the next solve
// whose pattern of stored entries is the same (as between the passes of an iterative fit).
// The numbers are those of a fresh factorisation: the ordering depends on the pattern only.
class LdltPatternCache {
public:
    LdltPatternCache();
    ~LdltPatternCache();
    LdltPatternCache(const LdltPatternCache&) = delete;
    LdltPatternCache& operator=(const LdltPatternCache&) = delete;

private:
    friend struct LdltCacheAccess;
    struct State;
    std::unique_ptr<State> state_;
};

// One factorisation as it ran: the lower triangle in compressed columns (0-based) and the
// seconds the numeric factorisation took (with the ordering when the pattern was new).
struct FactorisationRecord {
    int size;
    const int* outer;  // size + 1 column starts
    const int* inner;  // row of each stored entry
    const float* values;
    double seconds;
};

struct SolveOptions {
    // Runs right after the factorisation: in the checked solves once it has succeeded, in the
    // tried ones before its status is tested.
    void (*afterFactorisation)() = nullptr;
    LdltPatternCache* cache = nullptr;       // keeps the analysis for the next system
    // Factorises in double precision (no cache; shared with an identical matrix while a
    // SharedFactorisationScope is alive): for systems whose weights span more orders of
    // magnitude than single precision resolves.
    bool doublePrecision = false;
    // Sees every factorisation that succeeds (benchmarks compare another solver on it).
    const std::function<void(const FactorisationRecord&)>* observer = nullptr;
};

// A symmetric system with any number of right-hand-side columns, stored row by row. Entries
// and right-hand sides are kept in double, and rounded to float for a single-precision solve.
class WideSparseSystem {
public:
    WideSparseSystem(size_t unknowns, size_t columns);

    size_t size() const { return anchored_.size(); }
    size_t columns() const { return columns_; }
    // Adds `value` at (row, column); entries at one place are summed, zeros are not stored.
    void add(size_t row, size_t column, double value);
    double& rhs(size_t row, size_t column) { return rhs_[row * columns_ + column]; }
    void anchor(size_t row) { anchored_[row] = true; }

    // The solution, row by row, with unanchored parts held at 0 as SparseSystem::solve does;
    // a factorisation or solve that does not succeed fails "solver.info() == Eigen::Success",
    // a solution that is not finite the check "allFinite()".
    std::vector<float> solve(const SolveOptions& options = SolveOptions());
    // Without looking for unanchored parts: false, with `solution` unspecified, when the
    // factorisation or a solve does not succeed or the solution is not finite.
    bool trySolve(std::vector<float>& solution, const SolveOptions& options = SolveOptions());

private:
    struct Entry {
        size_t row, column;
        double value;
    };
    bool run(std::vector<float>& solution, const SolveOptions& options, bool holdUnanchored);

    size_t columns_;
    std::vector<Entry> entries_;
    std::vector<double> rhs_;
    std::vector<bool> anchored_;
};

// A symmetric matrix given by its lower triangle in compressed columns, rows increasing in
// each column: for systems assembled straight into a fixed pattern.
struct LowerMatrix {
    std::vector<int> outer{0};  // size + 1 column starts
    std::vector<int> inner;
    std::vector<float> values;
    size_t size() const { return outer.size() - 1; }
};

// Solves `matrix` for the right-hand sides `rhs` (row by row, `columns` per row) into
// `solution`: false when the factorisation or a solve does not succeed or the solution is not
// finite.
bool trySolveLower(const LowerMatrix& matrix, const std::vector<float>& rhs, size_t columns,
                   std::vector<float>& solution, const SolveOptions& options = SolveOptions());


// A coefficient vector over all vertices that remembers where it is non-zero, so that a row is
// built and read in the time of its entries.
class SparseRow {
public:
    explicit SparseRow(size_t n) : values_(n, 0.0f), used_(n, false) {}
    void add(size_t i, float v) {
        if (!used_[i]) used_[i] = true, touched_.push_back(i);
        values_[i] += v;
    }
    float operator[](size_t i) const { return values_[i]; }
    // In the order first touched.
    const std::vector<size_t>& touched() const { return touched_; }
    void clear() {
        for (const size_t i : touched_) values_[i] = 0.0f, used_[i] = false;
        touched_.clear();
    }

private:
    std::vector<float> values_;
    std::vector<bool> used_;
    std::vector<size_t> touched_;
};

// The common case of three right-hand sides (x, y, z).
class SparseSystem {
public:
    explicit SparseSystem(size_t unknowns);

    size_t size() const { return rhs_.size(); }
    // Adds `value` at (row, column); entries at one place are summed, zeros are not stored.
    void add(size_t row, size_t column, float value) { system_.add(row, column, value); }
    cv::Point3_<float>& rhs(size_t row) { return rhs_[row]; }
    // The row holds a term that ties its unknown to a value (a data weight, a fixed
    // neighbour, a landmark) rather than only to other unknowns.
    void anchor(size_t row) { system_.anchor(row); }

    // The solution. Rows of a part of the matrix's graph without any anchored row make a
    // singular block (only differences are determined there): they are found before the
    // factorisation, get the solution 0 and are counted in a WARNING. A factorisation or a
    // solve that does not succeed fails the check "solver.info() == Eigen::Success", a solution
    // that is not finite (from a non-finite weight or right-hand side) the check "allFinite()".
    // `afterFactorisation` (null: none) runs between the factorisation and the solves;
    // `cache` (null: none) keeps the analysis for the next system of the same pattern.
    std::vector<cv::Point3_<float>> solve(void (*afterFactorisation)() = nullptr, LdltPatternCache* cache = nullptr);

private:
    WideSparseSystem system_;
    std::vector<cv::Point3_<float>> rhs_;
};

}  // namespace fitting_detail
