#include "pipeline/head_pipeline/fit_head_template_stage.h"

#include "core/geometry/pinhole_camera.h"
#include "fitting/landmarks/mesh_landmarks.h"
#include "fitting/retopology/mesh_retopology.h"
#include "foundation/angles.h"
#include "foundation/check.h"

#include <cmath>
#include <map>
#include <tuple>

namespace korvilan {

std::vector<size_t> duplicateVertexReindexation(const std::vector<cv::Point3_<float>>& vertices) {
    std::vector<size_t> reindexation(vertices.size());
    // Keyed with +0 for -0, so that the ordering agrees with ==.
    std::map<std::tuple<float, float, float>, size_t> first;
    for (size_t i = 0; i < vertices.size(); ++i) {
        const cv::Point3_<float>& v = vertices[i];
        reindexation[i] = i;
        if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z)) continue;
        const auto key = std::make_tuple(v.x + 0.f, v.y + 0.f, v.z + 0.f);
        reindexation[i] = first.emplace(key, i).first->second;
    }
    return reindexation;
}

void fitHeadTemplateStage(HeadPipelineRun& run, HeadPipelineFinishState& state) {
    CHECK(run.faceDetector != nullptr && run.landmarkNetwork != nullptr);
    PinholeCamera camera(cv::Mat(), cv::Mat(), PoseRT(), cv::Size(-1, -1));
    camera.imageSize = cv::Size(300, 400);
    const double focal = fov2focal(45.f, 400);
    camera.setIntrinsicParameters(focal, focal, 150, 200);
    PoseRT pose;
    pose.setTvec((cv::Mat_<double>(3, 1) << 0.0, 0.0, 0.4));
    getMeshLandmarks(run.mesh, pose, camera, *run.faceDetector, *run.landmarkNetwork, state.meshLandmarks, true);
    runMeshRetopology(run.mesh, state.meshLandmarks, run.templateFolder, state.initialTemplateVertices,
                      state.alignedTemplateMesh, run.internalParameters);
    if (run.internalParameters.weldDuplicateVertices) {
        state.reindexation = duplicateVertexReindexation(state.initialTemplateVertices);
    }
}

}  // namespace korvilan
