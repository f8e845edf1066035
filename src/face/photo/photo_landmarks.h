// From a photo held any way up to its face's 68 landmarks in the photo's own pixels.
#pragma once

#include "face/detection/face_detector_cnn.h"
#include "face/landmarks/danv2_inference.h"

#include <opencv2/core.hpp>

namespace korvilan {

// Detects faces in the photo as stored ("landscape_left") and, only when none passes, turned
// as "portrait", "portrait_upside_down" and "landscape_right"; keeps those whose landmarks
// score above `consistencyThreshold` (filterFacesByLandmarkConsistency) and takes the best
// orientation's face. The final landmarks come from both stages on a 1024 x 1024 crop aligned
// to the head canonical landmarks (getCanonicLandmarks_head), in which the face is
// re-detected near where it is expected.
//
// `landmarks` receives 68 x 1 CV_32FC2 in the photo's frame, or is left empty when no face is
// found (then `roi` and `roiLandmarks` are not touched). `roi` receives the crop (sharing its
// data), `roiLandmarks` a copy of the landmarks in it (68 x 1 CV_32FC2).
void rawImage2landmarksForAvatar(const cv::Mat& image, FaceDetectorCNN& detector, DANV2Inference& landmarksNet,
                                 cv::OutputArray landmarks, cv::Mat* roi, cv::Mat* roiLandmarks,
                                 float consistencyThreshold);

}  // namespace korvilan
