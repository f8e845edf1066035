// Small pose builders shared by the core tests.
#pragma once

#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

inline cv::Mat vec3(double x, double y, double z) { return (cv::Mat_<double>(3, 1) << x, y, z); }

inline PoseRT pose(const cv::Mat& rvec, const cv::Mat& tvec) {
    PoseRT p;
    p.setRvec(rvec);
    p.setTvec(tvec);
    return p;
}
