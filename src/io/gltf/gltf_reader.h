// Reads a glTF 2.0 document (JSON with external or data-URI buffers and images) into records
// that mirror its arrays, and turns them into mesh arrays, bones, nodes and animations. It
// reads the subset the writer produces: the first primitive of each mesh; POSITION, TEXCOORD_0,
// JOINTS_0 (unsigned 16-bit), WEIGHTS_0 and POSITION morph targets; skins; node transforms as
// a matrix or as translation, rotation and scale; animation channels; images.
//
// Problems are logged, reported as -1 by the parse steps, or raised as failed checks. Every
// index is checked before use, accessors must lie inside their views and views inside their
// buffers, no node may be among its own descendants, and URIs name only data, a given stream,
// or a regular file inside the document's folder, links followed. A value of the wrong JSON
// kind raises jsoncpp's exception.
#pragma once

#include "io/gltf/gltf_records.h"

#include <json/json.h>
#include <opencv2/core.hpp>

#include <istream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvilan {

// Document indices are signed; -1 means absent.
struct GltfBufferView {
    int32_t buffer = -1;
    int32_t byteOffset = 0;
    int32_t byteLength = 0;
    int32_t byteStride = 0;
    int32_t target = 0;
};

struct GltfAccessor {
    int32_t bufferView = -1;
    int32_t byteOffset = 0;
    int32_t componentType = 0;
    int32_t count = 0;
    std::string type;
};

// The first primitive of a mesh; `skin` comes from the last node that carries the mesh.
struct GltfMesh {
    int32_t indices = -1;
    int32_t position = -1;
    int32_t joints = -1;
    int32_t weights = -1;
    int32_t texcoord = -1;
    int32_t skin = -1;
    std::vector<int32_t> targets;  // POSITION of each morph target, -1 without
};

struct GltfSkin {
    int32_t inverseBindMatrices = -1;  // -1: identity matrices
    int32_t skeleton = -1;
    std::vector<int32_t> joints;
};

struct GltfNode {
    std::string name;
    int32_t mesh = -1;
    int32_t skin = -1;
    std::vector<float> matrix;       // 16 values when present
    std::vector<float> translation;  // 3
    std::vector<float> rotation;     // 4: x, y, z, w
    std::vector<float> scale;        // 3
    std::vector<int32_t> children;
    int32_t parent = -1;  // set from the other nodes' children; a later parent wins

    GltfNode() = default;
    GltfNode(const GltfNode& other)
        : name(other.name), mesh(other.mesh), skin(other.skin), matrix(other.matrix),
          translation(other.translation), rotation(other.rotation), scale(other.scale),
          children(other.children), parent(other.parent) {}
    GltfNode& operator=(const GltfNode&) = default;
};

// One channel with its sampler.
struct GltfAnimationTarget {
    int32_t node = 0;
    std::string path;
    int32_t input = 0;
    int32_t output = 0;
    std::string interpolation;
};

struct GltfAnimation {
    std::string name;
    std::vector<GltfAnimationTarget> targets;  // in channel order
};

// The most values one GetMesh call may produce, in four-byte units: a float counts one, a
// record its size in memory. A document that would produce more, as one naming the same data
// from many places can, fails a check before any output grows. Default 1 << 28 (about 1 GiB),
// far beyond a real avatar.
int64_t gltfOutputLimit();
void setGltfOutputLimit(int64_t values);

class GltfReader {
public:
    Json::Value root;
    std::string directory;  // the document's folder; empty for a reader built from streams
    // Buffers naming the same stream or file share its bytes.
    std::vector<std::shared_ptr<const std::vector<char>>> buffers;
    std::vector<GltfBufferView> bufferViews;
    std::vector<GltfAccessor> accessors;
    std::vector<GltfMesh> meshes;
    std::vector<GltfSkin> skins;
    std::vector<GltfNode> nodes;
    std::vector<GltfAnimation> animations;
    // One per "images" entry: name, pixels; entries naming one file share its pixels. An image
    // that cannot be had, or claims more than maxDecodedImagePixels(), stays empty.
    std::vector<std::pair<std::string, cv::Mat>> textures;
    std::map<std::string, std::istream*> namesStreams;  // borrowed while the reader is built

    // Reads the document at `file`, its buffers and images from its folder. A file that cannot
    // be opened logs "Can't open gltf file!" at ERROR and leaves the reader empty.
    explicit GltfReader(const std::string& file);
    // Reads the document of stream `name` of the map ("Check failed: it != namesStreams.end() ");
    // buffers and images come from the same map, or from data URIs.
    GltfReader(const std::string& name, std::map<std::string, std::istream*>& namesStreams);

    // Parses the stream ("Check failed: stream.good() "; an unparsable text logs "Could not parse
    // gltf file!") and runs the parse steps below in their order, whatever each returns.
    void init(std::istream& stream);

    // 0 on success, -1 when the document's array is missing (logged, except for animations and
    // images).
    int ReadBuffers();
    int ParseBufferViews();
    int ParseAccessors();
    int ParseNodes();
    int ParseMeshes();
    int ParseSkins();
    int ParseAnimations();
    int ParseTextures();

    // The first element of accessor `accessor` when it has the given component type and element
    // type, null (logged "Invalid component type: ..." or "Invalid data type: ...") otherwise.
    // The accessor's `count` elements lie, tightly packed, inside its view; an accessor index
    // out of range, one without view, a sparse one, or interleaved data fails a check.
    const char* GetDataPointer(int accessor, ComponentType componentType, std::string type);

    // Appends (vertices, faces, facesUv) or resizes (blendshapes, nodesData, animationsData) each
    // given output; null: not wanted. What they would get together is checked against
    // gltfOutputLimit() first ("glTF output beyond the limit of ..."). Faces are triangles
    // whose indices are offset by the vertices of the meshes before; facesUv holds u, v per
    // face corner; texture is the first image; bonesData gets the bones of the skins' joints and
    // their ancestors and four links per vertex; boneAnimations per animation the bone states
    // by time. Inconsistent documents, and faces of primitives not drawn as triangles, fail
    // checks and leave the outputs partly filled.
    void GetMesh(std::vector<float>* vertices, std::vector<std::vector<size_t>>* faces, std::vector<float>* facesUv,
                 cv::Mat* texture, std::vector<std::vector<float>>* blendshapes, BonesData* bonesData,
                 std::vector<std::map<float, std::map<int, Bone>>>* boneAnimations, std::vector<Node>* nodesData,
                 std::vector<Animation>* animationsData);

    // Appends the accessor's count / 3 triangles (plus `offset`) and returns their number.
    int ReadFaces(int accessor, std::vector<std::vector<size_t>>& faces, int offset);
    // Appends the accessor's VEC3 (VEC2) floats and returns the element count.
    int ReadVertices(int accessor, std::vector<float>& out);
    int ReadVerticesUv(int accessor, std::vector<float>& out);
    // The bones of the mesh's skin joints and their ancestors, with the joints' inverse bind
    // matrices as stored (column-major read row by row); `rootBone` is the last joint's root.
    void ReadBones(const GltfMesh& mesh, BonesData& bonesData);
    // Four links per vertex: position in the skin's joint list and weight, zero weights kept.
    void ReadJointsAndWeights(const GltfMesh& mesh, int verticesCount, std::vector<std::vector<BoneLink>>& links);
    // Adds `node` and its ancestors to `bones` (each with its node's translation, rotation and
    // scale), linking `child` below `node`; returns the topmost ancestor.
    int AddNodeAndParentsToBones(int node, int child, std::map<int, Bone>& bones);
    // The animated states of the bones by time stamp; channels of nodes without bone are skipped.
    void ReadAnimation(int animation, const std::map<int, Bone>& bones, std::map<float, std::map<int, Bone>>& frames);
    void ReadAnimatedPropertyForBone(int keyframe, Bone* bone, const GltfAnimationTarget& target);

private:
    // The bytes of a buffer or image reference; false when it names nothing readable here. A
    // stream or file is read once while the reader is built.
    bool resolve(const std::string& uri, std::shared_ptr<const std::vector<char>>& bytes, std::string& path);
    // Fails a check when the wanted outputs together would exceed gltfOutputLimit().
    void checkOutputSize(bool faces, bool facesUv, bool blendshapes, bool skeleton, bool boneAnimations,
                         bool nodesData, bool animationsData) const;
    // Floats of an accessor that must have `type` (FLOAT components); fails a check otherwise.
    const float* floatData(int accessor, const std::string& type, int minimumCount);
    // The skin's inverse bind matrices, 16 floats per joint; null: identities.
    const float* inverseBindMatrices(const GltfSkin& skin);
    void checkHierarchy() const;
    // AddNodeAndParentsToBones; `tops` (may be null) holds the topmost ancestor of every node
    // that earlier walks into the same `bones` passed.
    int addToBones(int node, int child, std::map<int, Bone>& bones, std::map<int, int>* tops);

    std::map<std::string, std::shared_ptr<const std::vector<char>>> read_;  // by stream or file
};

}  // namespace korvilan
