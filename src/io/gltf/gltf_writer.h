// Builds one glTF 2.0 document in memory and writes it as JSON plus one binary buffer (a side
// file or a data URI). Call AddModel first, then the texture, morph-target, skeleton and
// animation methods with the mesh index it returns, and WriteToFile last. Every call appends
// its data to `buffer` in segments whose lengths are multiples of four, so every accessor is
// four-aligned. Inconsistent input fails a check before the call appends anything, except
// where a method says otherwise.
#pragma once

#include "io/gltf/gltf_records.h"

#include <json/json.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace korvilan {

class GltfWriter {
public:
    Json::Value root;          // the document; {"asset": {"version": "2.0"}} at first
    std::vector<char> buffer;  // the binary buffer, appended to by every call
    int32_t bufferIndex = 0;   // the "buffer" of every buffer view
    double epsilon = 1e-7;     // below it a transform counts as the identity

    GltfWriter();

    // One triangle mesh (the first three indices of each face, each below the vertex count),
    // a node for it, listed among the default scene's root nodes. `uv` holds six floats per
    // face, the (u, v) of its corners; glTF stores them per vertex, so a vertex keeps the
    // coordinates of the last face that uses it (split vertices by texture coordinate first).
    // At least one vertex and one face. Returns the mesh index.
    int AddModel(const std::vector<float>* vertices, const std::vector<std::vector<size_t>>* faces,
                 const std::vector<float>* uv);
    // The same from points; a face whose coordinate list does not hold three points logs
    // "Unexpected face size: <n>" at ERROR and keeps its own place, missing corners at (0, 0).
    int AddModel(const std::vector<cv::Point3f>* vertices, const std::vector<std::vector<size_t>>* faces,
                 const std::vector<std::vector<cv::Point2d>>* uv);

    // An image referenced by `name`, made the mesh's base-colour texture.
    void AddTexture(int mesh, const std::string& name);
    // The image embedded as a JPEG data URI, made the mesh's base-colour texture.
    void AddTexture(int mesh, const cv::Mat& image);
    // A texture and a material for an existing image, set on the mesh's first primitive.
    void AddImage(int mesh, int image);

    // One POSITION morph target per entry, default weight 0. Every entry holds x, y, z per
    // vertex of the mesh; any other length fails a check. No entries: nothing is added.
    void AddBlendshapes(int mesh, const std::vector<std::vector<float>>& blendshapes);
    void AddBlendshapes(int mesh, const std::vector<std::vector<cv::Point3f>>& blendshapes);

    // One morph-weight animation of `node`: a key frame per row of `weights` (CV_32FC1), one
    // weight per column, at times k * frameTime.
    void AddAnimation(int node, std::string name, cv::Mat& weights, float frameTime);

    // The skin of mesh `modelId` (joints of bonesData.joints with their nodes' inverse bind
    // poses, none without joints), then the whole node list, replacing the nodes written so
    // far and listing its roots in the default scene, then four joint links per vertex. A
    // node's "skin" is written only when a skin is. Joint links index the joint list and must
    // fit JOINTS_0's unsigned 16 bits.
    void AddSkeleton(int modelId, const std::vector<Node>& nodes, const BonesData& bonesData);

    // One glTF animation per entry with rotation, translation, scale and morph-weight channels
    // of the nodes that move; an animation in which no node moves is left out, as glTF wants
    // at least one channel. `modelId` is not used. A failed check leaves what was appended.
    void AddAnimations(int modelId, const std::vector<Animation>& animations);

    // The document in Json::StyledWriter form; "buffers" only after WriteToFile.
    std::string GetJson();

    // Appends the buffer object (the bytes go to `bufferFileName`, or into a data URI when it is
    // empty) and writes the document to `path`. Write failures are not reported.
    void WriteToFile(const std::string& path, const std::string& bufferFileName);

private:
    // Appends `bytes` bytes to the buffer and returns where they start.
    int appendBytes(const void* data, size_t bytes);
    // Appends the floats, a view over them without target and stride, and an accessor.
    int appendFloatAccessor(const std::vector<float>& values, int count, const std::string& type, bool bounds);
    int vertexCount(int mesh) const;
};

}  // namespace korvilan
