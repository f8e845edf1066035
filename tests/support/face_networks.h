// Stand-ins for the trained face networks: networks in the binary format whose weights give
// known outputs, photos made for them, and resource folders holding them under the names the
// face analysis reads.
#pragma once

#include "demo_resources/face_network_files.h"
#include "support/resource_folder.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace testing_support {

// The networks and their files, built by the demo resource folder's library.
using demo_resources::attributeClassifier;
using demo_resources::bandDetector;
using demo_resources::canonicLandmarksText;
using demo_resources::DetectionRow;
using demo_resources::fixedBoxDetector;
using demo_resources::LandmarkModelFiles;
using demo_resources::landmarkStage;
using demo_resources::meanShapeText;
using demo_resources::networkFileBytes;
using demo_resources::stageConfig;
using demo_resources::stageMeanShape;
using demo_resources::zeroOffsetLandmarkModel;

// An upright photo for bandDetector: dark grey (40) with a white band over its top fifth.
cv::Mat bandPhoto(const cv::Size& size);

// Stores the files under the names the default constructors read ("face_analysis/...").
void putLandmarkModel(const TempResourceFolder& folder, const LandmarkModelFiles& files);
void putDetector(const TempResourceFolder& folder, const std::string& networkBytes);

// The rows of a 68 x 2 CV_32F landmark matrix as points.
std::vector<cv::Point2f> landmarkPoints(const cv::Mat& landmarks);

// Stores a classifier's network as "<classifierFolder>/network/model_rounded.bin" and, when
// given, its canonical landmark file as "<classifierFolder>/canonic_landmarks.csv".
void putAttributeClassifier(const TempResourceFolder& folder, const std::string& classifierFolder,
                            const std::string& networkBytes, const std::string& canonicLandmarks = std::string());

// The hair networks (layer-record files) and their tables under the default names of
// "hair_resources/hair_segmentation" and "hair_resources/hair_classification".
void putHairSegmenter(const TempResourceFolder& folder, const std::string& networkBytes,
                      const std::string& canonicLandmarks);
void putHairClassifier(const TempResourceFolder& folder, const std::string& networkBytes,
                       const std::string& haircutDictionary);

}  // namespace testing_support
