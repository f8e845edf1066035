// The flat cut across the bottom of a reconstructed bust and its optional downward bend.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <vector>

namespace korvilan {

// Cut windows tried before the cut is given up. A well-formed bust is cut in the first one;
// every further window lies 0.5 mm higher.
constexpr int kBustPlaneCutMaxTries = 40;

// Cuts away the bottom of `bust` (model frame, y down the neck) at about `cylinderBottomY`
// and caps the cut, the cap textured at `capUv`; the cut runs with the mesh turned by
// -90 degrees about x and the mesh is turned back. A try whose cut fails or keeps no face
// moves the window up; after kBustPlaneCutMaxTries failed tries a check fails with the mesh
// unchanged. Returns the height of the last cut (in the turned frame).
float cutBustBottom(Mesh& bust, float cylinderBottomY, const cv::Point2d& capUv);

// Pushes the bottom of the bust down by up to 0.05 under the middle (x = 0), falling off
// sideways; vertices above y = 0.15 stay. `cutHeight` is the value cutBustBottom returned.
void bendBustBottom(std::vector<cv::Point3f>& vertices, float cutHeight);

}  // namespace korvilan
