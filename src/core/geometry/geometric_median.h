// Geometric median of a 3D point set: the point with the least sum of Euclidean distances.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Starts from the input point with the least distance sum (the first on ties) and refines it
// for at most `maxIterations` steps, stopping once the gradient is shorter than `eps`. An
// empty set gives quiet NaNs, one point itself, two their midpoint. If refinement ends worse
// than the start, logs "geometric median is not optimal: " at ERROR and returns the start.
cv::Point3_<float> computeGeometricMedian(const std::vector<cv::Point3_<float>>& points,
                                          int maxIterations, float eps);
