// The working state of one head pipeline run, handed from the stages up to the colour
// estimates (photo to head mesh) to the stages after them (fitting, texturing, haircuts,
// blendshapes, output). Local to one call of runHeadPipelineApp; nothing survives it.
#pragma once

#include "core/mesh/mesh.h"
#include "core/params/head_pipeline_internal_parameters.h"
#include "core/params/head_pipeline_parameters.h"
#include "face/detection/face_detector_cnn.h"
#include "face/landmarks/danv2_inference.h"
#include "pipeline/head_pipeline/haircut_task.h"
#include "pipeline/pipeline_records.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvilan {

struct HeadPipelineRun {
    HeadPipelineRun(const HeadPipelineParameters& parameters, std::string outputFolder,
                    std::function<void(float)> progress, AvatarData* result);

    // The progress report of a stage boundary; an empty function reports nothing. Ends the
    // run with CancelException when the host asked to cancel, so that a cancel during a
    // long stage without checkpoints of its own ends the run at the next boundary.
    void report(float value);

    const HeadPipelineParameters& parameters;
    const std::string outputFolder;
    std::function<void(float)> progress;
    AvatarData* const result;
    const bool writeFiles;  // output mode is not 2
    const bool fillResult;  // output mode is not 0 and result is not null

    HeadPipelineInternalParameters internalParameters;
    std::string templateFolder;  // "templates" joined with the subtype's name

    cv::Mat photo;  // BGR, scaled to a smaller side of 960
    std::vector<cv::Point2f> landmarks;  // 68, photo pixels
    cv::Mat faceCrop;
    // Built for the face stage and kept for the mesh landmarks of the fitting.
    std::unique_ptr<FaceDetectorCNN> faceDetector;
    std::unique_ptr<DANV2Inference> landmarkNetwork;

    cv::Scalar hairColor;  // the estimate (or the brows' colour); zero until estimated
    bool hairNotFound = false;
    bool generatedHaircutRequested = false;
    std::vector<std::string> otherHaircutNames;  // requested resource haircuts, in order
    bool templateFittingCondition = false;
    bool parametricEyes = false;  // "parametric_eyes_texture" and parametricEyesAllowed

    // Network images the haircut task reads; the driver leaves them alone until it joins.
    cv::Mat predictedHairTexture;
    cv::Mat predictedFullGeometry;
    cv::Mat predictedBaldGeometry;
    cv::Mat predictedHairMask;

    Mesh mesh;  // the reconstructed head (after the bust plane cut for bust subtypes)
    cv::Point2d capPoint;
    cv::Rect textureRectangle;
    float bustCutHeight = 0.f;  // the last plane-cut height (bust subtypes)

    Mesh haircutMesh;  // built by haircutTask
    // Declared after everything the task body references, so that it is destroyed (and
    // joined) first.
    HaircutTask haircutTask;

    cv::Scalar irisColor;
    cv::Scalar scleraColor;
    cv::Scalar skinColor;
};

}  // namespace korvilan
