/*
 * Gives each Bone matrices of its own: copying a cv::Mat shares its pixel buffer, so copy
 * construction and assignment clone every matrix, while the defaulted moves hand the buffers over.
 */
#include "io/skeleton_records.h"

namespace korvilan {

Bone::Bone()
    : inverseBindMatrix(cv::Mat::eye(4, 4, CV_32F)),
      translation(cv::Mat::zeros(3, 1, CV_32F)),
      rotation(cv::Mat::zeros(4, 1, CV_32F)),
      scale(cv::Mat::ones(3, 1, CV_32F)) {}

// Written out by hand, so a new Bone member must be added both here and in operator=, or copies
// silently lose it.
Bone::Bone(const Bone& other)
    : name(other.name),
      parent(other.parent),
      children(other.children),
      inverseBindMatrix(other.inverseBindMatrix.clone()),
      extraMatrix(other.extraMatrix.clone()),
      translation(other.translation.clone()),
      rotation(other.rotation.clone()),
      scale(other.scale.clone()) {}

Bone& Bone::operator=(const Bone& other) {
    if (this == &other) return *this;
    name = other.name;
    parent = other.parent;
    children = other.children;
    inverseBindMatrix = other.inverseBindMatrix.clone();
    extraMatrix = other.extraMatrix.clone();
    translation = other.translation.clone();
    rotation = other.rotation.clone();
    scale = other.scale.clone();
    return *this;
}

}  // namespace korvilan
