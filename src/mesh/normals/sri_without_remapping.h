// Normals of a range image by the spherical-range-image method, differentiated directly on the
// image grid: no resampling of the image onto a grid of spherical angles and back.
//
// Offered beside the installed RGB-D normals estimator (cv::rgbd::RgbdNormals, methods 0 to 2),
// whose implementation cannot be extended, as its method value 3.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

constexpr int RGBD_NORMALS_METHOD_SRI_WITHOUT_REMAPPING = 3;

// T is float (CV_32F) or double (CV_64F). The per-pixel rotations sit at each pixel's own ray
// angles; the derivative along the vertical angle runs down the image column, the one along
// the horizontal angle along a cached per-pixel image direction, sampled bilinearly.
template <typename T>
class PLENMOR_EXPORT SRIWithoutRemapping {
public:
    // `K` is the 3 x 3 camera matrix (any float type); window size 3, 5 or 7 and images of at
    // least 2 x 2 pixels, `depth` the cv::DataDepth of T, `method` 3: otherwise checks fail.
    SRIWithoutRemapping(int rows, int cols, int window_size, int depth, const cv::Mat& K,
                        int method = RGBD_NORMALS_METHOD_SRI_WITHOUT_REMAPPING);

    // Builds the per-pixel caches (rotations, horizontal-angle directions) from the camera, the
    // image size and the window size; once, before the first compute.
    void cache();

    // `r`: the rows x cols range image of T (distance from the camera centre). `normals` gets
    // a rows x cols 3-channel image of T: unit normals facing the camera (z <= 0), and NaN in
    // the band of window_size / 2 pixels along each border, which is not computed. `points`
    // is not used. A range of 0 or NaN spoils the normals whose windows reach it; a camera
    // that gives a pixel no finite image direction gives it a NaN normal. Without cache(), or
    // with `r` of another size or type, a check fails.
    void compute(const cv::Mat& points, const cv::Mat& r, cv::Mat& normals) const;

    // As the estimator's call operator: `points` (rows x cols, 3 channels of float or double,
    // camera frame) are converted to T, their ranges taken, and compute() run on them.
    void operator()(cv::InputArray points, cv::OutputArray normals) const;

private:
    int rows_, cols_, depth_, window_size_, method_;
    cv::Mat K_;  // converted to T

    cv::Mat_<cv::Vec<T, 9>> r_hat;  // per pixel, R row-major
    float phi_step = 0, theta_step = 0;
    cv::Mat kx_dx, ky_dx, kx_dy, ky_dy;
    cv::Mat_<cv::Vec2f> euclidean_map;    // (theta, phi) in grid steps
    float inv_theta_delta = 0, inv_phi_step = 0;
    cv::Mat_<cv::Vec2f> theta_direction;  // image displacement per step delta of theta
    // Per pixel, the horizontal derivative as weights of its 3 x 3 neighbourhood (row-major):
    // the taps and bilinear weights of the samples along theta_direction, when every sample
    // lies within a pixel of its pixel; else empty.
    cv::Mat_<cv::Vec<T, 9>> theta_stencil;
};
