// Fast non-rigid ICP: a template mesh bent onto a target mesh in a fixed number of passes.
#pragma once

#include "fitting/closest_point/closest_point_finder.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <utility>
#include <vector>

// Deforms the template onto the target in iterationsCount + 1 passes, each one sparse solve
// for the displacements from the template positions under three terms: closest target
// points (from the second pass, within a matching distance shrinking from maxMatchDistance
// to 0.005, only where the normals agree), landmark pairs (template point first) pulling
// the vertices within 0.01 of a pair's template point by its displacement, and edge
// stiffness shrinking from 10 to 5e-4 (30 times stiffer at vertices of weight <= 0, which
// are never matched). Parts of the template that no term holds stay where they are.
// `resultVertices` gets one position per template vertex. A weight count other than the
// vertex count fails "templateVerticesPresetMatchesWeights.size() == verticesCount", a
// non-positive maxMatchDistance, a target face of other than three corners or a non-finite
// solve (a NaN landmark target) fails a check.
void transformTemplateToTargetFast(const std::vector<cv::Point3_<float>>& templateVertices,
                                   const std::vector<float>& templateVerticesPresetMatchesWeights,
                                   const std::vector<std::vector<size_t>>& templateFaces,
                                   const std::vector<std::pair<cv::Point3_<float>, cv::Point3_<float>>>& landmarkPairs,
                                   const std::vector<cv::Point3_<float>>& targetVertices,
                                   const std::vector<std::vector<size_t>>& targetFaces,
                                   std::vector<cv::Point3_<float>>& resultVertices, uint64_t iterationsCount,
                                   float maxMatchDistance, bool verbose);

// The matching step over a range of template vertices: the closest target point and its
// weight (1 - d / maxDistance) (normal agreement * matchFactor) (preset weight), 0 when the
// point is missing, too far or faces away. Writes only the entries of its range.
class NicpMatchingBody : public cv::ParallelLoopBody {
public:
    NicpMatchingBody(std::vector<cv::Point3_<float>>& matchedPoints, std::vector<float>& matchWeights,
                     const std::vector<float>& presetWeights, const std::vector<cv::Point3_<float>>& currentVertices,
                     const ClosestPointFinder& finder, const std::vector<cv::Point3_<float>>& templateNormals,
                     const std::vector<cv::Point3_<float>>& targetFaceNormals, const float& maxDistance,
                     const float& matchFactor);
    void operator()(const cv::Range& range) const override;

private:
    std::vector<cv::Point3_<float>>& matchedPoints_;
    std::vector<float>& matchWeights_;
    const std::vector<float>& presetWeights_;
    const std::vector<cv::Point3_<float>>& currentVertices_;
    const ClosestPointFinder& finder_;
    const std::vector<cv::Point3_<float>>& templateNormals_;
    const std::vector<cv::Point3_<float>>& targetFaceNormals_;
    const float& maxDistance_;
    const float& matchFactor_;
};
