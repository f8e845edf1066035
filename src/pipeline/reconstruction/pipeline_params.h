// All stage parameters of one scan of the depth-camera reconstruction, read from its capture
// folder. Offered for the scanning pipelines; nothing in this library reads them.
#pragma once

#include "core/enumerations.h"
#include "core/parameter_records.h"
#include "core/params/reconstruction_parameter_sets.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

struct PipelineParams {
    DeviceOrientation startDeviceOrientation = DEVICE_ORIENTATION_UNKNOWN;
    DeviceType deviceType = DEVICE_TYPE_UNKNOWN;
    bool useOnlineMesh = false;
    bool usedPlatformCamera = false;
    bool isFesko = false;
    bool isDolventa = false;
    bool isScanningBox = false;
    bool isScanPartial = false;
    bool removeArms = false;
    bool onlineMeshEncrypted = false;
    bool useOnlineFace = true;
    bool scanForEEG = false;
    bool detectEyewareFeatures = false;
    int alignBodyType = 0;
    MainParams mainParams;
    MesherParams mesherParams;
    ComputeSimplificationWeightsParams computeSimplificationWeightsParams;
    TextureMapperParams textureMapperParams;
    EyewareLandmarksDetectionParams eyewareLandmarksDetectionParams;
    ColorTemperatureCorrectionParams colorTemperatureCorrectionParams;
    PrintingPreparationParams printingPreparationParams;
    cv::Size textureSize{512, 512};
    PipelineType pipelineType = PIPELINE_TYPE_UNKNOWN;
    bool needEncryption = false;
    std::vector<std::string> additionalBundles;

    // The constant records, then init(config, datasetPath).
    PipelineParams(PipelineConfig config, const std::string& datasetPath);

    // Reads the capture description of `datasetPath` (orientation, device, printing
    // preparation, flags, body alignment 1 or 2 else 0, additional bundles with the "default"
    // config only, pipeline type, encryption, eyewear features except for objects) and its
    // colour camera; an iPad scan without the online face in the face or full-body pipeline
    // becomes full-body (WARNING "Temporary code for environment mode in iOS app v4.0!").
    // Then init(config, the camera's image size).
    void init(PipelineConfig config, const std::string& datasetPath);
    // Rebuilds MainParams and MesherParams for the size, colour-temperature correction for
    // the face and full-body pipelines, texture size 512 x 512. The "fast" config keeps the
    // default rules: it has none of its own here.
    void init(PipelineConfig config, const cv::Size& imageSize);
};
