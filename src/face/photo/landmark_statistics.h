// Internal: where a face's 68 landmarks lie and how far they spread.
#pragma once

#include <opencv2/core.hpp>

namespace korvilan {

struct LandmarkStatistics {
    double meanX = 0, meanY = 0;
    double spread = 0;  // det(covariance / 68)^(1/4): a length that grows with the face
};

// `points` is 68 x 2 single-channel float.
LandmarkStatistics landmarkStatistics(const cv::Mat& points);

}  // namespace korvilan
