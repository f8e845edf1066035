// The network step of a head pipeline run, with a seam through which tests replace it: the
// local engine's allocation failure and images of a wrong size cannot be provoked otherwise
// on a machine with memory to spare.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <string>

namespace korvilan {

// Same arguments and result as runHeadPipelineInference.
using HeadNetworkStep = std::function<int(const cv::Mat& faceRoi, const cv::Scalar& hairColor,
                                          cv::Mat& predictedHairTexture, cv::Mat& predictedFullGeometry,
                                          cv::Mat& predictedBaldTexture, cv::Mat& predictedBaldGeometry,
                                          cv::Mat& predictedHairMask, const cv::Size& geometryImageSize,
                                          const std::string& workingFolder, const std::string& inferenceServer)>;

// Runs the installed replacement, or runHeadPipelineInference when none is installed.
int runHeadNetworkStep(const cv::Mat& faceRoi, const cv::Scalar& hairColor, cv::Mat& predictedHairTexture,
                       cv::Mat& predictedFullGeometry, cv::Mat& predictedBaldTexture, cv::Mat& predictedBaldGeometry,
                       cv::Mat& predictedHairMask, const cv::Size& geometryImageSize,
                       const std::string& workingFolder, const std::string& inferenceServer);

// Installs `step` for the runs that follow (an empty function restores the real step) and
// gives back the one it replaces. Tests only; not for use while a run is going on.
HeadNetworkStep replaceHeadNetworkStepForTesting(HeadNetworkStep step);

}  // namespace korvilan
