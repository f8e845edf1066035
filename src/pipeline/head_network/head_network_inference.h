// The head network step: the landmark-aligned face crop becomes the five cylinder-with-hat
// images of the head (hair texture, full geometry, bald texture, bald geometry, hair mask),
// from the CPU engine's raw outputs and the hair colour.
#pragma once

#include <opencv2/core.hpp>

#include <string>

// Runs the head network "deep_learning/net.bin" of the resource store on `faceRoi` (CV_8UC3
// BGR, 512 x 512) with OpenCV pinned to one thread (restored however the call ends), then
// post-processes: the mask is boosted and filled upwards (processPredictedHair, 1.05), the
// multipliers regularised, and the hair texture is multiplier * hairColor per channel
// (rounded, held to 0..255). Returns 0, or 14 with the five outputs untouched when the engine
// cannot reserve its working memory. A non-empty `inferenceServer` selects the remote mode
// (runRemoteHeadInference, with `geometryImageSize` and `workingFolder`), which exists only in
// builds that link the developer library: elsewhere it is a failed check. Engine and size
// failures are failed checks.
int runHeadPipelineInference(const cv::Mat& faceRoi, const cv::Scalar& hairColor, cv::Mat& predictedHairTexture,
                             cv::Mat& predictedFullGeometry, cv::Mat& predictedBaldTexture,
                             cv::Mat& predictedBaldGeometry, cv::Mat& predictedHairMask,
                             const cv::Size& geometryImageSize, const std::string& workingFolder,
                             const std::string& inferenceServer);

// In place, on CV_32FC1 images of one size ("scale > 0.0f" and the size and type checks fail
// first): the mask's last row becomes 0; each column's top rows (rows - 413 up to 0) take the
// running maximum from below; then a mask m <= 0 zeroes mask and multiplier, otherwise the
// mask becomes min(scale * min(m, 1), 1) and the multiplier is scaled by min(m, 1) / new mask.
void processPredictedHair(cv::Mat& predictedHairMask, cv::Mat& predictedHairMultipliers, float scale);
