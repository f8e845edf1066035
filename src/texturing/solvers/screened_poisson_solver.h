// The screened Poisson systems of the inpainting and of the texture blending: one unknown per
// pixel of a mask, symmetric, with up to four right-hand sides (the colour channels).
//
//   A = diag(extra) + sum over links (i, j, w) of w (e_i - e_j)(e_i - e_j)^T
//
// `extra` is what ties an unknown to a value (known neighbours, data and screening weights);
// the links couple unknowns (4-neighbours, wrap and seam links). Internal to texturing.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace texturing_detail {

class ScreenedPoissonSystem {
public:
    ScreenedPoissonSystem(std::vector<cv::Point> pixels, int channels);

    size_t size() const { return pixels_.size(); }
    int channels() const { return channels_; }
    // Row i's extra term and right-hand side of channel c.
    double& extra(size_t i) { return extra_[i]; }
    double& rhs(size_t i, int c) { return rhs_[i * size_t(channels_) + size_t(c)]; }
    // Couples i and j with weight 1 (once for both directions); repeats add up, a self-link
    // changes nothing.
    void link(size_t i, size_t j);

    // The solution, n x channels, row-major. Built once, solved by conjugate gradients with
    // an aggregation multigrid preconditioner to a relative residual of `tolerance` per
    // channel (a direct factorisation for small systems). Parts of the link graph where no
    // row has an extra term are singular: they get `fallback` (one value per channel, the
    // limit of the solution as their extra terms go to 0) and are counted in a WARNING.
    // A solution that is not finite fails the check "allFinite()".
    std::vector<double> solve(const std::vector<double>& fallback, double tolerance = 1e-7);

private:
    std::vector<cv::Point> pixels_;
    int channels_;
    std::vector<double> extra_;
    std::vector<double> rhs_;
    std::vector<std::pair<int32_t, int32_t>> links_;
};

}  // namespace texturing_detail
