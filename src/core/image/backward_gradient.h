// Backward differences of a 3-D matrix along its three dimensions.
#pragma once

#include <opencv2/core.hpp>

// A CV_32FC3 matrix of `matrix3d`'s sizes whose channel d at an element is the element minus
// its predecessor along dimension d (0 on the first layer of that dimension). `matrix3d` must
// be a 3-D CV_32FC1 matrix, else cv::Exception (-215).
cv::Mat computeBackwardGradient3d(const cv::Mat& matrix3d);
