// Full non-rigid ICP: every template vertex carries its own affine displacement, landmark
// pairs join the template as extra nodes, and a regularisation pulls every node's linear part
// towards the landmark similarity.
#pragma once

#include "fitting/deformation/sparse_system.h"

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <functional>
#include <utility>
#include <vector>

// Deforms the template onto the target in 41 passes of one sparse solve each (four unknowns
// per node and coordinate). Landmark pairs without NaN become nodes at their template point
// (`first`) held by weight 1e10 to `second` and welded within 0.005 to the template; the
// landmark similarity sets the regularisation target and rotates the template normals that
// NicpMatchingBody matches with (from the second pass, within 0.1 shrinking to 0.005).
// Stiffness shrinks from 10 to 5e-4 (edges x30 at vertices of weight <= 0, else x5 at landmark
// nodes). A failed factorisation, or a solution that is not finite, repeats the pass with
// regularizationCoeff (10000) doubled, at most 10 times in a run, then fails. A part of the
// template graph that neither a landmark nor a match holds in a pass (its translation is free)
// follows the landmark similarity there (WARNING). Failing: no landmark pair, a weight count
// other than the vertex count ("templateVerticesPresetMatchesWeights.size() ==
// templateVertices.size()"), a self-neighbour and a non-positive match weight.
// `resultVertices` gets n points.
PLENMOR_EXPORT void transformTemplateToTarget(
    const std::vector<cv::Point3_<float>>& templateVertices,
    const std::vector<float>& templateVerticesPresetMatchesWeights,
    const std::vector<std::vector<size_t>>& templateFaces,
    const std::vector<std::pair<cv::Point3_<float>, cv::Point3_<float>>>& landmarkPairs,
    const std::vector<cv::Point3_<float>>& targetVertices, const std::vector<std::vector<size_t>>& targetFaces,
    std::vector<cv::Point3_<float>>& resultVertices, bool verbose);

namespace fitting_detail {

// transformTemplateToTarget with every successful factorisation shown to `observer` (null:
// none), for benchmarks that time another solver on the same matrices.
void transformTemplateToTargetObserved(
    const std::vector<cv::Point3_<float>>& templateVertices,
    const std::vector<float>& templateVerticesPresetMatchesWeights,
    const std::vector<std::vector<size_t>>& templateFaces,
    const std::vector<std::pair<cv::Point3_<float>, cv::Point3_<float>>>& landmarkPairs,
    const std::vector<cv::Point3_<float>>& targetVertices, const std::vector<std::vector<size_t>>& targetFaces,
    std::vector<cv::Point3_<float>>& resultVertices, bool verbose,
    const std::function<void(const FactorisationRecord&)>* observer);

}  // namespace fitting_detail
