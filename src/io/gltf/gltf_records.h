// The vocabulary shared by the glTF 2.0 writer and reader: glTF's numeric codes, the table of
// member names, and the records in which callers hand nodes and animations to the writer and
// the reader returns them. Bones and their links are the SMD records of skeleton_records.h.
#pragma once

#include "core/geometry/pose_rt.h"
#include "io/skeleton_records.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace korvilan {

// Accessor component types, with glTF's codes.
enum ComponentType : int32_t {
    BYTE = 5120,
    UNSIGNED_BYTE = 5121,
    SHORT = 5122,
    UNSIGNED_SHORT = 5123,
    UNSIGNED_INT = 5125,
    FLOAT = 5126,
};

// Buffer-view targets; 0 stands for "no target" and writes no "target" member.
enum BufferViewTarget : int32_t {
    ARRAY_BUFFER = 34962,          // vertex attributes
    ELEMENT_ARRAY_BUFFER = 34963,  // indices
};

// Every glTF member name and fixed value the writer and reader use as a key, made once.
struct GltfKeys {
    const std::string byteLength = "byteLength", uri = "uri", buffer = "buffer", byteOffset = "byteOffset",
                      target = "target", byteStride = "byteStride", bufferView = "bufferView",
                      componentType = "componentType", count = "count", type = "type", POSITION = "POSITION",
                      TEXCOORD_0 = "TEXCOORD_0", attributes = "attributes", indices = "indices",
                      primitives = "primitives", buffers = "buffers", bufferViews = "bufferViews",
                      accessors = "accessors", SCALAR = "SCALAR", VEC2 = "VEC2", VEC3 = "VEC3", VEC4 = "VEC4",
                      MAT2 = "MAT2", MAT3 = "MAT3", MAT4 = "MAT4", meshes = "meshes", nodes = "nodes",
                      images = "images", textures = "textures", joints = "joints",
                      inverseBindMatrices = "inverseBindMatrices", skins = "skins", name = "name", mesh = "mesh",
                      skin = "skin", children = "children", rotation = "rotation", translation = "translation",
                      scale = "scale", JOINTS_0 = "JOINTS_0", WEIGHTS_0 = "WEIGHTS_0", weights = "weights",
                      skeleton = "skeleton", matrix = "matrix", animations = "animations", channels = "channels",
                      samplers = "samplers", node = "node", path = "path", sampler = "sampler", input = "input",
                      output = "output", interpolation = "interpolation", LINEAR = "LINEAR";
};
const GltfKeys& gltfKeys();

// One scene node as the skeleton writer takes it and the reader returns it. A value-initialised
// node has an empty name and child list, identity poses, a scale of zeros, `isJoint` false and
// 0 for `mesh` and `skin`: a node without mesh or skin must be given negative values there.
struct Node {
    std::string name;            // empty: no "name" is written
    std::vector<int> children;   // indices into the same node list
    PoseRT pose;                 // local transform
    cv::Point3f scale;           // local scale
    bool isJoint = false;        // a joint of the skin
    PoseRT inverseBindPose;      // its 4x4 matrix is the joint's inverse bind matrix
    int32_t mesh = 0;            // mesh carried by the node; negative: none
    int32_t skin = 0;            // skin of that mesh; negative: none
};

// The key frames of one node within an animation; every list is per key frame.
struct NodeAnimation {
    int32_t timeframeId = 0;                           // index into Animation::timeframes
    std::vector<PoseRT> poses;                         // rotation vector and translation
    std::vector<cv::Point3f> scales;
    std::vector<float> quaternions;                    // x, y, z, w: instead of the rotations of `poses`
    std::vector<std::vector<float>> blendshapesCoeffs; // one weight per morph target
};

// One named animation: entry j of `nodesAnimation` animates node j; several nodes may share
// one list of key-frame times.
struct Animation {
    std::string name;
    std::vector<std::vector<float>> timeframes;
    std::vector<NodeAnimation> nodesAnimation;
};

// One buffer of a document, as ReadBuffer fills it.
struct GltfBuffer {
    std::vector<char> data;
    std::string uri;
};

}  // namespace korvilan
