// The age group seen in a photo: "child" or "not_child", from the networks of the folder
// "age_classification" (see two_class_classifier_cnn.h).
#pragma once

#include "face/classifiers/two_class_classifier_cnn.h"

#include <json/json.h>

namespace korvilan {

using AgeClassifierCNN = TwoClassClassifierCNN<AgeClasses>;

// Classifies with the resource store's network and sets "age" to the class name and
// "age_confidence" to its output; other members stay. A failed check leaves `json` as it was.
void classifyAge(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value& json);

}  // namespace korvilan
