/*
 * Collects the settings of one scan from its capture folder and derives the stage parameters from
 * them. The folder-based init reads the flags, settles the pipeline type and gets the image size
 * from the dataset's camera, then calls the size-based init, which builds the dependent records.
 */
#include "pipeline/reconstruction/pipeline_params.h"

#include "capture/description/capture_description.h"
#include "capture/description/printing_preparation.h"
#include "capture/import/whole_capture.h"
#include "capture/rules/check_encryption.h"
#include "capture/rules/determine_pipeline_type.h"
#include "foundation/check.h"

PipelineParams::PipelineParams(PipelineConfig config, const std::string& datasetPath) { init(config, datasetPath); }

void PipelineParams::init(PipelineConfig config, const std::string& datasetPath) {
    startDeviceOrientation = importStartDeviceOrientation(datasetPath);
    deviceType = importDeviceType(datasetPath);
    importPrintingPreparationParams(datasetPath, printingPreparationParams);
    useOnlineMesh = importUseOnlineMesh(datasetPath);
    usedPlatformCamera = importUsedPlatformCamera(datasetPath);
    isFesko = importIsFesko(datasetPath);
    isDolventa = importIsDolventa(datasetPath);
    isScanningBox = importIsScanningBox(datasetPath);
    isScanPartial = importIsScanPartial(datasetPath);
    removeArms = importRemoveArms(datasetPath);
    onlineMeshEncrypted = importOnlineMeshEncrypted(datasetPath);
    useOnlineFace = importUseOnlineFace(datasetPath);
    scanForEEG = importScanForEEG(datasetPath);
    const int alignment = importAlignBodyType(datasetPath);
    alignBodyType = alignment == 1 || alignment == 2 ? alignment : 0;
    // Cleared first so that a repeated init does not keep bundles of an earlier dataset.
    additionalBundles.clear();
    if (config == PIPELINE_CONFIG_DEFAULT) importAdditionalBundlesList(datasetPath, additionalBundles);
    pipelineType = determinePipelineType(datasetPath);
    needEncryption = checkEncryption(deviceType, datasetPath);
    // Needs the pipeline type determined just above; for an object the flag is not even read.
    detectEyewareFeatures = pipelineType != PIPELINE_TYPE_OBJECT && importDetectEyewareFeatures(datasetPath);
    // A placeholder with identity intrinsics and an empty size, handed to importDataset to fill.
    // The other outputs are passed as null because only the image size is used.
    PinholeCamera camera(cv::Mat::eye(3, 3, CV_64F), cv::Mat(), PoseRT(), cv::Size());
    importDataset(datasetPath, &camera, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, TODBaseImporterParams());
    // rfind with position 0 tests for a prefix: "iPad8,1" gives 0 and matches, "iPhone" does not.
    if (!useOnlineFace && deviceType2string(deviceType).rfind("iPad", 0) == 0 &&
        (pipelineType == PIPELINE_TYPE_FACE || pipelineType == PIPELINE_TYPE_FULL_BODY)) {
        LOG(WARNING) << "Temporary code for environment mode in iOS app v4.0!";
        pipelineType = PIPELINE_TYPE_FULL_BODY;
    }
    // Comes last because MainParams is built from the pipeline type, which the branch above may
    // have changed.
    init(config, camera.imageSize);
}

// Uses the pipeline and device types already stored, so a direct call only makes sense once those
// are set. MainParams must be built before MesherParams, which takes it as input.
void PipelineParams::init(PipelineConfig, const cv::Size& imageSize) {
    mainParams = MainParams(pipelineType, deviceType, imageSize.width, imageSize.height);
    mesherParams = MesherParams(mainParams);
    colorTemperatureCorrectionParams = ColorTemperatureCorrectionParams(pipelineType);
    textureSize = cv::Size(512, 512);
}
