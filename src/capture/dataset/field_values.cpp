/*
 * Supplies the empty camera and miscellaneous defaults, and the error that field readers raise
 * when a file yields no value.
 */
#include "capture/dataset/field.h"

FieldInterface::~FieldInterface() {}

template <>
PinholeCamera defaultFieldValue<PinholeCamera>() {
    return PinholeCamera(cv::Mat(), cv::Mat(), PoseRT(), cv::Size(-1, -1));
}

template <>
MiscellaneousData defaultFieldValue<MiscellaneousData>() {
    return MiscellaneousData(false, 0.0f, -1.0f, cv::Point3f(0, 0, 0));
}

FieldReadError::FieldReadError(const std::string& fileName, const std::string& message)
    : message_("cannot read " + fileName + ": " + message) {}

// The pointer is valid only while this exception object lives.
const char* FieldReadError::what() const noexcept { return message_.c_str(); }
