// Per-vertex simplification weights raised where a face detector saw a face in capture frames,
// so that edge-collapse simplification keeps more detail there.
#pragma once

#include "core/geometry/articulated_pose.h"
#include "core/detected_face.h"
#include "core/geometry/pinhole_camera.h"

#include <opencv2/core.hpp>

#include <vector>

struct ComputeSimplificationWeightsParams {
    bool enabled = true;          // whether callers weight at all; not read here
    int imageWidth = 320;         // camera and rectangles are scaled to this width (320 x 240 entry)
    int erosionSize = 15;         // side of the square erosion kernel of the per-face depth buffers
    float depthTolerance = 0.05f;  // depth slack, in scene units, for a vertex to count as visible
    float confidenceScale = 2.0f;  // multiplies the summed face confidences of a vertex
    float maxWeightFactor = 10.0f;  // upper bound of the weight factor
};

// For every frame (one pose and one list of detections each) projects the vertices into the
// camera scaled to `params.imageWidth`; a vertex inside a face rectangle (first in list order)
// and not behind the eroded nearest depth there plus `depthTolerance` takes that face's
// confidence for the frame. Each weight is multiplied by
// max(min(sum of confidences * confidenceScale, maxWeightFactor), 1). Rectangles that scale
// to no pixel are skipped. Sizes must match (failed checks, nothing changed); the camera width,
// `imageWidth` and `erosionSize` must be positive. Polls the cancel flag at entry and at the end.
void computeSimplificationWeights(const std::vector<cv::Point3_<float>>& vertices, const PinholeCamera& camera,
                                  const std::vector<Pose>& poses,
                                  const std::vector<std::vector<DetectedFace>>& allDetectedFaces,
                                  std::vector<float>& verticesWeights,
                                  const ComputeSimplificationWeightsParams& params = ComputeSimplificationWeightsParams());
