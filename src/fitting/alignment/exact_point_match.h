// Internal to fitting: correspondence of points by exact equality of all three float
// coordinates, through a hash of their bits (-0 and +0 equal; NaN points match nothing).
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <limits>
#include <vector>

namespace fitting_detail {

constexpr size_t kNoMatch = std::numeric_limits<size_t>::max();

// For each query the first reference point equal to it, or kNoMatch.
std::vector<size_t> matchEqualPoints(const std::vector<cv::Point3_<float>>& reference,
                                     const std::vector<cv::Point3_<float>>& queries);

}  // namespace fitting_detail
