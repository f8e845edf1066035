// The per-point loop of the non-rigid transform: a plain kernel (the oracle) and an AVX2 one
// that gives the same bytes, chosen once at run time after a self-check against the plain one.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>

namespace korvilan {

// Moves points[begin, end) in place: each point without a NaN coordinate goes by the sum of
// displacements[k] weighted by 1 / d^3, d its distance to projectedLandmarks[k] (computed in
// double, floored at minLandmarkDistance unless NaN, rounded to float), divided by the weights'
// sum plus anchorWeight; all single-precision sums in landmark order, no fused multiply-add; a
// coordinate that comes out NaN is written as the positive quiet NaN.
using NonRigidMoveKernel = void (*)(cv::Point_<float>* points, int begin, int end,
                                    const cv::Point_<float>* projectedLandmarks,
                                    const cv::Point_<float>* displacements, size_t landmarkCount,
                                    float anchorWeight, double minLandmarkDistance);

// The one-point-at-a-time kernel.
void moveNonRigidPointsPlain(cv::Point_<float>* points, int begin, int end, const cv::Point_<float>* projectedLandmarks,
                             const cv::Point_<float>* displacements, size_t landmarkCount, float anchorWeight,
                             double minLandmarkDistance);
// Eight points at a time, one lane each in the plain kernel's order; the rest by the plain one.
// Needs AVX2.
void moveNonRigidPointsAvx2(cv::Point_<float>* points, int begin, int end, const cv::Point_<float>* projectedLandmarks,
                            const cv::Point_<float>* displacements, size_t landmarkCount, float anchorWeight,
                            double minLandmarkDistance);

// The kernel in use, "avx2" or "plain" (family "non-rigid transform"): the widest whose bytes
// equal the plain kernel's on a small fixed case, chosen and logged on first use.
const char* nonRigidTransformKernelName();
// Runs the choice with its self-check again and returns the kernel now in use (tests).
const char* chooseNonRigidTransformKernel();

}  // namespace korvilan
