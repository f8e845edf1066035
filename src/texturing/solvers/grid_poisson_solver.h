// The screened Poisson system of ScreenedPoissonSystem when its links are exactly the
// 4-neighbour links of a pixel grid: solved matrix-free on the grid itself, with no link lists
// to build or sort. Internal to texturing (and to the hair maps of avatar).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace texturing_detail {

// The unknowns are the non-zero pixels of `unknown` (CV_8UC1), in row-major order; each is
// linked with weight 1 to each unknown 4-neighbour (columns wrap when `horizontalWrap`, rows
// never; a wrap back onto the pixel itself cancels, two wraps onto one pixel add up).
// A = diag(extra) + those links' Laplacian; `extra` (one per unknown) must be positive and
// `rhs` holds n x channels values (1 to 4 channels). Returns the solution, n x channels,
// by conjugate gradients with a geometric multigrid preconditioner to a relative residual of
// `tolerance` per channel; a direct factorisation for small systems.
std::vector<double> solveGridPoisson(const cv::Mat& unknown, const std::vector<double>& extra,
                                     const std::vector<double>& rhs, int channels, bool horizontalWrap,
                                     double tolerance = 1e-7);

// The same where an unknown may have no extra term (none negative): the parts of linked
// unknowns where none has one only fix differences and take `fallback` (one value per
// channel, the limit of their solution as the extra terms go to 0), counted in a WARNING.
std::vector<double> solveGridPoisson(const cv::Mat& unknown, const std::vector<double>& extra,
                                     const std::vector<double>& rhs, int channels, bool horizontalWrap,
                                     const std::vector<double>& fallback, double tolerance = 1e-7);

}  // namespace texturing_detail
