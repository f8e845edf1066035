// What the stages after the colour estimates hand to each other: the fitted template, the
// viewing pose of a bust, and the haircut and blendshape lists the output stage writes.
#pragma once

#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"

#include <json/json.h>
#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace korvilan {

struct HeadPipelineFinishState {
    std::vector<cv::Point3_<float>> meshLandmarks;
    // The full template in its own frame, and fitted onto the reconstructed head.
    std::vector<cv::Point3_<float>> initialTemplateVertices;
    Mesh alignedTemplateMesh;
    // Per template vertex, the first vertex with exactly its position (weldDuplicateVertices).
    std::vector<size_t> reindexation;
    // The fitted head before regularisation, which the generated haircut follows (head only).
    std::vector<cv::Point3_<float>> fittedVertices;
    // The frame a bust is shown in; its haircuts follow it.
    PoseRT viewingPose;

    // Haircut names of the run and the file each was written to, paired by index.
    std::vector<std::string> haircutNames;
    std::vector<std::string> haircutFiles;
    // Set name to its folder relative to the output folder, for "blendshapes.json".
    Json::Value blendshapeIndex{Json::objectValue};
};

}  // namespace korvilan
