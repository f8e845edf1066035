/*
 * Condenses a 2D point set into one length through its 2x2 covariance matrix.
 */
#include "fitting/alignment/image_scale.h"

#include <algorithm>
#include <cmath>

// Axis deviations of 2 and 8 give the determinant 4 * 64 = 256 and the result 4.
double computeImageScale(const std::vector<cv::Point_<float>>& points) {
    // The matrix header borrows the vector's memory, one point per row.
    const cv::Mat samples(int(points.size()), 2, CV_32F, const_cast<cv::Point_<float>*>(points.data()));
    cv::Mat covariance, mean;
    cv::calcCovarMatrix(samples, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_SCALE | cv::COVAR_ROWS, CV_64F);
    // Collinear points may round to a determinant just below 0.
    return std::pow(std::max(cv::determinant(covariance), 0.0), 0.25);
}
