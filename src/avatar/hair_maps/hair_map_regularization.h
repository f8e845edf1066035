// Sparse smoothers of the predicted hair maps. Maps are single-channel CV_32FC1 images
// unrolled from a cylinder: the left and right edges are neighbours, the top and bottom
// edges are not. Each call solves one sparse symmetric system: matrix-free on the grid by
// multigrid-preconditioned conjugate gradients (relative residual 1e-10) for maps of three or
// more columns, else by simplicial LDL^T in float refined against the system held in double.
#pragma once

#include <opencv2/core.hpp>

// Makes `hairMap` consistent with `baldMap`: a pixel whose mask is below 1, or where the bald
// surface lifted by 0.001 clamp(mask, 0, 1) lies above the hair, becomes that lifted value;
// the other pixels keep the hair map plus a harmonic correction matching those values (pulled
// slightly towards zero). Sizes and types are checked first; `hairMap` is replaced by a new
// matrix only at the end, so a failed check or solve leaves it as it was.
void fixGeometryMap(const cv::Mat& baldMap, cv::Mat& hairMap, const cv::Mat& hairMask);

// Pulls multipliers above 1 back towards 1 in place: adds u with (L + 0.001 I) u =
// 0.001 min(1 - m, 0), L the cylinder grid's Laplacian. An empty map is left alone; another
// type than CV_32FC1 fails a check.
void regularizeHairMultipliers(cv::Mat& hairMultipliers);
