// Skeleton and per-face material records shared by the SMD reader and writer and the glTF
// reader and writer: bones keyed by index, per-vertex weighted links to bones, and material
// names per face.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvilan {

// One bone of a skeleton. A default bone has no parent (-1), an identity 4x4 CV_32F inverse
// bind matrix, zero translation (3x1) and rotation (4x1 quaternion x, y, z, w, all zero, not
// the identity quaternion), unit scale (3x1) and an empty `extraMatrix`. Copies own their
// matrices: a copy never shares pixel data with its source.
struct PLENMOR_EXPORT Bone {
    std::string name;
    int parent = -1;            // index of the parent bone, -1 for none
    std::vector<int> children;  // indices of the child bones
    cv::Mat inverseBindMatrix;
    cv::Mat extraMatrix;
    cv::Mat translation;
    cv::Mat rotation;
    cv::Mat scale;

    Bone();
    Bone(const Bone& other);
    Bone& operator=(const Bone& other);
    Bone(Bone&&) = default;
    Bone& operator=(Bone&&) = default;
    ~Bone() = default;
};

// One weighted link of a vertex to a bone (SMD: the bone's index; glTF: the joint's position
// in the skin's joint list).
struct BoneLink {
    int32_t boneIndex = 0;
    float weight = 0.0f;
};

// The skeleton of a mesh: its bones by index, one list of links per vertex, and (glTF) the
// node indices of the skin's joints in skin order. `rootBone` is -1 until a reader finds it.
struct BonesData {
    int rootBone = -1;
    std::map<int, Bone> bones;
    std::vector<std::vector<BoneLink>> links;
    std::vector<int> joints;
};

// Material names, each once, and per face the index of its name in `names`.
struct MaterialData {
    std::vector<std::string> names;
    std::vector<int16_t> faceMaterials;
};

}  // namespace korvilan
