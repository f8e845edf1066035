/*
 * Reduces points, one per row, to their mean and a spread that behaves as a length: doubling all
 * coordinates multiplies the determinant by 16 and its fourth root by 2.
 */
#include "face/photo/landmark_statistics.h"

#include <cmath>

namespace korvilan {

LandmarkStatistics landmarkStatistics(const cv::Mat& points) {
    cv::Mat covariance, mean;
    cv::calcCovarMatrix(points, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
    LandmarkStatistics out;
    out.meanX = mean.at<double>(0, 0);
    out.meanY = mean.at<double>(0, 1);
    out.spread = std::pow(cv::determinant(covariance), 0.25);
    return out;
}

}  // namespace korvilan
