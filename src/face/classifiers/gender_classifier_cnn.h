// The gender seen in a photo: "female" or "male", from the networks of the folder
// "gender_classification" (see two_class_classifier_cnn.h).
#pragma once

#include "face/classifiers/two_class_classifier_cnn.h"

#include <json/json.h>

namespace korvilan {

using GenderClassifierCNN = TwoClassClassifierCNN<GenderClasses>;

// Classifies with the resource store's network and sets "gender" to the class name and
// "gender_confidence" to its output; other members stay. A failed check leaves `json` as it
// was.
void classifyGender(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value& json);

}  // namespace korvilan
