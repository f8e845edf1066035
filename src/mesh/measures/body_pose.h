// The rigid pose that centres a scanned body and stands its main axis along y.
#pragma once

#include "core/detected_face.h"
#include "core/geometry/pose_rt.h"

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <vector>

// p -> R (p - c), c the mean of `points`, the second row of R their main axis (pointing to
// -y), found by principal component analysis over inliers trimmed 100 times (axially below
// the 5 % quantile, radially above the 90 % one). Type 1 takes R's first row as close to the
// world x axis as possible, type 2 takes the third principal axis as its third row (pointing
// to -z). Type 0 gives the identity. Other types and an empty point set fail a check.
PLENMOR_EXPORT PoseRT computeBodyPose(const std::vector<cv::Point3_<float>>& points, AlignBodyType type);
