#include "pipeline/head_pipeline/head_network_step.h"

#include "pipeline/head_network/head_network_inference.h"

#include <utility>

namespace korvilan {

namespace {

HeadNetworkStep& installedStep() {
    static HeadNetworkStep step;
    return step;
}

}  // namespace

int runHeadNetworkStep(const cv::Mat& faceRoi, const cv::Scalar& hairColor, cv::Mat& predictedHairTexture,
                       cv::Mat& predictedFullGeometry, cv::Mat& predictedBaldTexture, cv::Mat& predictedBaldGeometry,
                       cv::Mat& predictedHairMask, const cv::Size& geometryImageSize,
                       const std::string& workingFolder, const std::string& inferenceServer) {
    const HeadNetworkStep& step = installedStep();
    if (step) {
        return step(faceRoi, hairColor, predictedHairTexture, predictedFullGeometry, predictedBaldTexture,
                    predictedBaldGeometry, predictedHairMask, geometryImageSize, workingFolder, inferenceServer);
    }
    return runHeadPipelineInference(faceRoi, hairColor, predictedHairTexture, predictedFullGeometry,
                                    predictedBaldTexture, predictedBaldGeometry, predictedHairMask, geometryImageSize,
                                    workingFolder, inferenceServer);
}

HeadNetworkStep replaceHeadNetworkStepForTesting(HeadNetworkStep step) {
    return std::exchange(installedStep(), std::move(step));
}

}  // namespace korvilan
