// The symmetric sparse systems of the deformation and fitting code: one unknown per moving
// vertex, three right-hand sides (x, y, z), factorised once with a simplicial LDL^T over the
// lower triangle and approximate-minimum-degree ordering, in single precision.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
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
    friend class SparseSystem;
    struct State;
    std::unique_ptr<State> state_;
};

class SparseSystem {
public:
    explicit SparseSystem(size_t unknowns);

    size_t size() const { return rhs_.size(); }
    // Adds `value` at (row, column); entries at one place are summed, zeros are not stored.
    void add(size_t row, size_t column, float value);
    cv::Point3_<float>& rhs(size_t row) { return rhs_[row]; }
    // The row holds a term that ties its unknown to a value (a data weight, a fixed
    // neighbour, a landmark) rather than only to other unknowns.
    void anchor(size_t row) { anchored_[row] = true; }

    // The solution. Rows of a part of the matrix's graph without any anchored row make a
    // singular block (only differences are determined there): they are found before the
    // factorisation, get the solution 0 and are counted in a WARNING. A factorisation or a
    // solve that does not succeed fails the check "solver.info() == Eigen::Success", a solution
    // that is not finite (from a non-finite weight or right-hand side) the check "allFinite()".
    // `afterFactorisation` (null: none) runs between the factorisation and the solves;
    // `cache` (null: none) keeps the analysis for the next system of the same pattern.
    std::vector<cv::Point3_<float>> solve(void (*afterFactorisation)() = nullptr, LdltPatternCache* cache = nullptr);

private:
    struct Entry {
        size_t row, column;
        float value;
    };
    std::vector<Entry> entries_;
    std::vector<cv::Point3_<float>> rhs_;
    std::vector<bool> anchored_;
};

}  // namespace fitting_detail
