// The animated-face pipeline: one photo with its 68 landmarks and camera, and the NICP
// template already fitted to that face by the host, become the subtype's full head template
// deformed onto the face, its texture synthesised from the photo, the output files and a few
// measured values in a JSON object. Nothing in the library calls it.
//
// Three stage threads work beside the caller's: the initial mesh transform, the texture
// preparation and the final mesh transform, started and joined in the order: start mesh,
// start texture, join mesh, start final, join texture, join final. The texture synthesis and
// the texture outputs run on the caller's thread between them.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/mesh/mesh.h"
#include "core/params/animated_face_pipeline_parameters.h"
#include "plenmor_2/export.h"

#include <json/value.h>
#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

namespace korvilan {

// `photo` CV_8UC3; `photoMask` CV_8UC1 of its size (narrowed in place); 68 `landmarks` in
// photo pixels; `transformedNicpVertices` one per vertex of "template_nicp.ply" (refined in
// place along the avatar contours). `mesh` gets the avatar (the level-of-detail mesh with
// useLodTemplate), `json` the measured values; files go to `outputFolder`, which must exist.
// Progress 0.01, 0.02, 0.03, 0.25, 0.8, 0.85, 0.87, 0.88, 0.97, 0.98, 0.99 (never 1). Failures
// throw, a stage thread's included, and only after every started thread has been joined;
// bad arguments and a template that does not fit its texture layout fail before any thread
// starts. An empty `progress` throws std::bad_function_call before anything is read.
PLENMOR_EXPORT void image2avatar(const cv::Mat& photo, cv::Mat& photoMask,
                                 const std::vector<cv::Point_<float>>& landmarks, const PinholeCamera& camera,
                                 std::vector<cv::Point3_<float>>& transformedNicpVertices,
                                 const std::string& outputFolder, Mesh& mesh, Json::Value& json,
                                 const AnimatedFacePipelineParameters& parameters,
                                 const std::function<void(float)>& progress);

}  // namespace korvilan
