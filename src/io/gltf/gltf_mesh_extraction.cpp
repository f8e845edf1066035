// The glTF reader's extraction of mesh arrays, morph targets, bones, nodes and animations.
#include "io/gltf/gltf_reader.h"

#include "foundation/check.h"
#include "io/gltf/gltf_json.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>

namespace korvilan {
namespace {

// Turns the parsed glTF records into the arrays a caller asks for. GetMesh drives it:
// checkOutputSize first adds up what the requested outputs would hold, then the mesh loop appends
// vertices, triangles, morph targets and bones, and afterwards come texture coordinates,
// animations, the texture and nodes. The order matters, because animations are matched against
// bones the mesh loop collected and texture coordinates are looked up through checked face
// indices. Typed data is reached through GetDataPointer, mostly by way of floatData, which turns a
// null result into a failed check. The limit behind the size check is one atomic value shared by
// all readers.
std::atomic<int64_t>& outputLimit() {
    // Counted in units of four bytes: 2^28 units are 268,435,456 values, or 1 GiB.
    static std::atomic<int64_t> limit{int64_t(1) << 28};
    return limit;
}

// What one output element costs in four-byte units, allocations included, measured with some
// margin: a malloc'd block costs at least 32 bytes, a small cv::Mat with its data about 256.
constexpr int64_t words(size_t bytes) { return static_cast<int64_t>((bytes + 3) / 4); }
constexpr size_t kAllocation = 32, kMatrix = 256, kMapNode = 48;
// One triangle is a vector of its own with three indices on the heap. With 24-byte vectors and
// 8-byte size_t that is 24 + 24 + 32 = 80 bytes, so 20 units.
constexpr int64_t kFace = words(sizeof(std::vector<size_t>) + 3 * sizeof(size_t) + kAllocation);
// The factor 4 matches the four links ReadJointsAndWeights creates for each vertex; change both
// together.
constexpr int64_t kVertexLinks = words(sizeof(std::vector<BoneLink>) + 4 * sizeof(BoneLink) + kAllocation);
// Overhead of one list without its values, which are charged separately: 24 + 32 = 56 bytes, 14
// units with 24-byte vectors.
constexpr int64_t kList = words(sizeof(std::vector<float>) + kAllocation);
// The four matrices are translation, rotation, scale and inverse bind matrix. Two map nodes cover
// a bone state that opens a new time in ReadAnimation: one in the map by time, one in the map by
// node.
const int64_t kBone = words(sizeof(Bone) + 4 * kMatrix + 2 * kMapNode);
const int64_t kNode = words(sizeof(Node) + 4 * kMatrix);
const int64_t kNodeAnimation = words(sizeof(NodeAnimation));

// Adds up what the outputs will hold and fails as soon as that passes the limit, so that
// no sum can overflow.
class OutputBudget {
public:
    // `cost` must be positive, as it is a divisor. A count of zero or less costs nothing here; a
    // negative one fails later in GetDataPointer.
    void add(int64_t count, int64_t cost, const char* what) {
        if (count <= 0) return;
        // Dividing the remainder avoids a product that could overflow. With limit 100, 40 spent
        // and cost 7, 60 / 7 gives 8, so 8 elements pass (56) and 9 fail (63). It also keeps
        // spent_ at or below limit_, so the difference cannot become negative.
        CHECK(count <= (limit_ - spent_) / cost)
            << "glTF output beyond the limit of " << limit_ << " values, passed at the " << what;
        spent_ += count * cost;
    }

private:
    // Read once, so a concurrent setGltfOutputLimit does not change the limit in the middle of a
    // sum.
    const int64_t limit_ = gltfOutputLimit();
    int64_t spent_ = 0;
};

// Empty `values` mean the property was absent, and the matrix keeps what it was constructed with.
// The matrix must hold contiguous floats; the smaller of the two sizes bounds the copy.
void copyInto(const std::vector<float>& values, cv::Mat& matrix) {
    if (values.empty()) return;
    std::memcpy(matrix.ptr<float>(), values.data(), std::min(values.size(), matrix.total()) * sizeof(float));
}

// A 4x4 matrix filled row by row with the stored column-major values, transposed back.
cv::Mat fromColumnMajor(const float* values, int type) {
    // Value i goes to row i / 4, column i % 4, which is the transpose of its real place. The x
    // translation, values[12], is stored at (3, 0) and ends up at (0, 3) after t(). `type` must be
    // CV_64F or CV_32F, since anything but CV_64F is written as float.
    cv::Mat stored(4, 4, type);
    for (int i = 0; i < 16; ++i) {
        if (type == CV_64F) stored.at<double>(i / 4, i % 4) = values[i];
        else stored.at<float>(i / 4, i % 4) = values[i];
    }
    return stored.t();
}

}  // namespace

int64_t gltfOutputLimit() { return outputLimit().load(); }

// Takes effect for GetMesh calls that start afterwards, in whichever reader they run.
void setGltfOutputLimit(int64_t values) {
    CHECK_GT(values, 0) << "the glTF output limit must be positive";
    outputLimit().store(values);
}

// Works from element counts alone and reads no data, so it can run before the outputs grow. Each
// use of an accessor is charged again: many meshes may name the same one, and a small document can
// thereby ask for a very large output. The flags must describe the same requests GetMesh is about
// to fulfil, and a new output there needs its charge here.
void GltfReader::checkOutputSize(bool faces, bool facesUv, bool blendshapes, bool skeleton, bool boneAnimations,
                                 bool nodesData, bool animationsData) const {
    // The element count of an accessor; one that does not exist fails its check when read.
    const auto count = [this](int accessor) -> int64_t {
        return accessor >= 0 && static_cast<size_t>(accessor) < accessors.size() ? accessors[accessor].count : 0;
    };
    const GltfKeys& k = gltfKeys();
    const int64_t nodeCount = static_cast<int64_t>(nodes.size());
    OutputBudget budget;
    bool skinned = false;
    for (const GltfMesh& mesh : meshes) {
        skinned = skinned || mesh.skin >= 0;
        // Charged even if the caller wants no vertices, because GetMesh then reads them into a
        // local array.
        budget.add(count(mesh.position), 3, "vertices");
        // Three indices make a triangle, and texture coordinates add two floats for each of its
        // three corners. 300 indices cost 100 * (kFace + 6) when facesUv is wanted.
        if (faces || facesUv) budget.add(count(mesh.indices) / 3, kFace + (facesUv ? 6 : 0), "faces");
        if (facesUv) budget.add(count(mesh.texcoord), 2, "texture coordinates");
        if (blendshapes) {
            for (const int32_t target : mesh.targets) budget.add(count(target), 3, "morph targets");
        }
        if (skeleton && mesh.skin >= 0) budget.add(count(mesh.position), kVertexLinks, "joint links");
    }
    // Bones are keyed by node, so however many meshes and skins there are, one bone per node is
    // the most they can add.
    if (skeleton && skinned) budget.add(nodeCount, kBone, "bones");
    for (const GltfAnimation& animation : animations) {
        if (boneAnimations) {
            // One state per key of each node and time list; every key of every channel is read.
            std::set<std::pair<int32_t, int32_t>> states;
            for (const GltfAnimationTarget& target : animation.targets) {
                // Nothing is stored for this unit; it bounds the reading work when many channels
                // share one long time list.
                budget.add(count(target.input), 1, "key frames");
                // Channels of one node on one time list write into the same states. Translation,
                // rotation and scale of a node over 100 shared keys cost 300 key frames but only
                // 100 bone states.
                if (states.emplace(target.node, target.input).second) {
                    budget.add(count(target.input), kBone, "bone states");
                }
            }
        }
        if (animationsData) {
            // GetMesh sizes nodesAnimation to the node count for each animation, whether or not a
            // node is animated.
            budget.add(nodeCount, kNodeAnimation, "node animations");
            std::set<int32_t> inputs;
            for (const GltfAnimationTarget& target : animation.targets) {
                // A time list is stored once per animation and input accessor, however many
                // channels use it, hence the set. The sum charges its values and its overhead
                // together.
                if (inputs.insert(target.input).second) budget.add(count(target.input) + kList, 1, "key-frame times");
                if (target.path == k.rotation) budget.add(count(target.output), 4, "rotations");
                if (target.path == k.weights) {
                    // One list for each key plus the values themselves. Translation and scale
                    // outputs are not charged because GetMesh stores nothing for them.
                    budget.add(count(target.input), kList, "weight lists");
                    budget.add(count(target.output), 1, "weights");
                }
            }
        }
    }
    if (nodesData) budget.add(nodeCount, kNode, "nodes");
}

// GetDataPointer returns null on a type mismatch, which becomes a failure here. It also checks the
// accessor index, so the count may be read only after it. The result points into the reader's
// buffer and must not be freed or outlive it. Callers pass as `minimumCount` the number of
// elements they will index, or 0 when they go by the accessor's own count.
const float* GltfReader::floatData(int accessor, const std::string& type, int minimumCount) {
    const char* data = GetDataPointer(accessor, FLOAT, type);
    CHECK(data) << "glTF accessor " << accessor << " does not hold FLOAT " << type;
    CHECK_GE(accessors[accessor].count, minimumCount) << "glTF accessor " << accessor << " has too few elements";
    return reinterpret_cast<const float*>(data);
}

// Null means the skin names no matrices, and callers then leave theirs as they are. Otherwise
// there is at least one matrix per joint, so stepping by 16 floats per joint stays in range.
const float* GltfReader::inverseBindMatrices(const GltfSkin& skin) {
    if (skin.inverseBindMatrices < 0) return nullptr;
    return floatData(skin.inverseBindMatrices, gltfKeys().MAT4, static_cast<int>(skin.joints.size()));
}

// Appends triangles and returns how many. `offset` moves a mesh's own indices to its place in the
// joint vertex array: with offset 100, the triangle 0, 1, 2 becomes 100, 101, 102. One or two
// leftover indices are dropped, so 8 indices give 2 triangles. Indices are not compared with the
// vertex count here; GetMesh does that once the mesh's vertices are read.
int GltfReader::ReadFaces(int accessor, std::vector<std::vector<size_t>>& faces, int offset) {
    // Needed ahead of GetDataPointer's own check, because the component type is read from the
    // record first.
    CHECK(accessor >= 0 && static_cast<size_t>(accessor) < accessors.size())
        << "glTF accessor " << accessor << " does not exist";
    const ComponentType type = static_cast<ComponentType>(accessors[accessor].componentType);
    // Only unsigned types pass, so GetValByIndex cannot return a negative index or its -1 for
    // unsupported types.
    CHECK(type == UNSIGNED_BYTE || type == UNSIGNED_SHORT || type == UNSIGNED_INT)
        << "glTF indices of component type " << int(type);
    const char* data = GetDataPointer(accessor, type, gltfKeys().SCALAR);
    CHECK(data) << "glTF accessor " << accessor << " holds no indices";
    const int count = accessors[accessor].count / 3;
    faces.reserve(faces.size() + static_cast<size_t>(count));
    for (int t = 0; t < count; ++t) {
        faces.push_back({static_cast<size_t>(GetValByIndex(data, 3 * t, type) + offset),
                         static_cast<size_t>(GetValByIndex(data, 3 * t + 1, type) + offset),
                         static_cast<size_t>(GetValByIndex(data, 3 * t + 2, type) + offset)});
    }
    return count;
}

// Appends three floats per vertex and returns the number of vertices, not of floats. GetMesh also
// uses it for morph targets, which have the same layout. The widening to size_t keeps 3 * count
// from overflowing int.
int GltfReader::ReadVertices(int accessor, std::vector<float>& out) {
    const float* data = floatData(accessor, gltfKeys().VEC3, 0);
    const int count = accessors[accessor].count;
    out.insert(out.end(), data, data + 3 * static_cast<size_t>(count));
    return count;
}

// Same contract as ReadVertices with two floats per element.
int GltfReader::ReadVerticesUv(int accessor, std::vector<float>& out) {
    const float* data = floatData(accessor, gltfKeys().VEC2, 0);
    const int count = accessors[accessor].count;
    out.insert(out.end(), data, data + 2 * static_cast<size_t>(count));
    return count;
}

// Without the map of known tops, the walk goes up to the root each time.
int GltfReader::AddNodeAndParentsToBones(int node, int child, std::map<int, Bone>& bones) {
    return addToBones(node, child, bones, nullptr);
}

// Enters `node` and its ancestors into `bones`, links each to the child it was reached from, and
// returns the topmost ancestor. A `child` of -1 means there is none to link. `tops` may be null;
// otherwise it must have been filled only by walks into these same `bones`, as a node found there
// is taken to be complete up to its root.
int GltfReader::addToBones(int node, int child, std::map<int, Bone>& bones, std::map<int, int>* tops) {
    // Iterative: the hierarchy was checked to be free of cycles, but may be deep. Above a node
    // that an earlier walk into the same bones passed, that walk left everything in place, so
    // the walk ends there with its top: a long chain of joints costs its length, not its square.
    std::vector<int> walked;
    int top = node;
    for (;;) {
        CHECK(node >= 0 && static_cast<size_t>(node) < nodes.size()) << "glTF node " << node << " does not exist";
        const GltfNode& record = nodes[node];
        // A bone that is already there keeps its values, including an inverse bind matrix copied
        // by an earlier ReadBones.
        const auto inserted = bones.try_emplace(node);
        Bone& bone = inserted.first->second;
        if (inserted.second) {
            copyInto(record.translation, bone.translation);
            copyInto(record.rotation, bone.rotation);
            copyInto(record.scale, bone.scale);
        }
        // Must come before the early exit below, since a known node can be reached through a new
        // child. If 0 has child 1, and 1 has children 2 and 3, the walk from 3 stops at 1 but must
        // still link 3 there. The search prevents a second entry when several walks use the same
        // link.
        if (child >= 0 && std::find(bone.children.begin(), bone.children.end(), child) == bone.children.end()) {
            bone.children.push_back(child);
        }
        if (tops) {
            const auto known = tops->find(node);
            if (known != tops->end()) {
                top = known->second;
                break;
            }
            walked.push_back(node);
        }
        if (record.parent < 0) {
            top = node;
            break;
        }
        child = node;
        node = record.parent;
    }
    if (tops) {
        // Nodes passed on this walk share its top, whether it ended at a root or at a known node.
        for (const int passed : walked) (*tops)[passed] = top;
    }
    return top;
}

// Adds the skin's joints with their ancestors to the bones. rootBone takes the top found for the
// last joint; joints under a common root all give the same one.
void GltfReader::ReadBones(const GltfMesh& mesh, BonesData& bonesData) {
    CHECK(mesh.skin >= 0 && static_cast<size_t>(mesh.skin) < skins.size()) << "glTF skin " << mesh.skin
                                                                            << " does not exist";
    const GltfSkin& skin = skins[mesh.skin];
    const float* matrices = inverseBindMatrices(skin);
    std::map<int, int> tops;
    for (size_t i = 0; i < skin.joints.size(); ++i) {
        const int j = skin.joints[i];
        bonesData.rootBone = addToBones(j, -1, bonesData.bones, &tops);
        // Joint i of the skin owns matrix i, while the bone is found by node index j. The 64 bytes
        // are 16 floats, kept in the stored column-major order, unlike the matrices GetMesh
        // transposes for nodesData.
        if (matrices) std::memcpy(bonesData.bones[j].inverseBindMatrix.ptr<float>(), matrices + 16 * i, 64);
    }
}

// Appends four links per vertex. boneIndex is a position in the skin's joint list, not a node
// index: with joints [7, 3], index 1 means node 3.
void GltfReader::ReadJointsAndWeights(const GltfMesh& mesh, int verticesCount,
                                      std::vector<std::vector<BoneLink>>& links) {
    const GltfKeys& k = gltfKeys();
    CHECK(mesh.skin >= 0 && static_cast<size_t>(mesh.skin) < skins.size()) << "glTF skin " << mesh.skin
                                                                            << " does not exist";
    const char* joints = GetDataPointer(mesh.joints, UNSIGNED_SHORT, k.VEC4);
    CHECK(joints) << "glTF JOINTS_0 must hold UNSIGNED_SHORT VEC4";
    CHECK_GE(accessors[mesh.joints].count, verticesCount) << "glTF JOINTS_0 has too few elements";
    const float* weights = floatData(mesh.weights, k.VEC4, verticesCount);
    const int64_t jointCount = static_cast<int64_t>(skins[mesh.skin].joints.size());
    links.reserve(links.size() + static_cast<size_t>(verticesCount));
    for (int v = 0; v < verticesCount; ++v) {
        std::vector<BoneLink> vertexLinks(4);
        for (int l = 0; l < 4; ++l) {
            const int64_t index = GetValByIndex(joints, 4 * v + l, UNSIGNED_SHORT);
            // The components are unsigned, so the upper bound is enough. A link is checked even if
            // its weight is 0.
            CHECK_LT(index, jointCount) << "glTF joint link of vertex " << v << " beyond the skin's joints";
            vertexLinks[l].boneIndex = static_cast<int32_t>(index);
            vertexLinks[l].weight = weights[4 * v + l];
        }
        links.push_back(std::move(vertexLinks));
    }
}

// Overwrites one property of `bone` with element `keyframe` of the channel's output. Asking for
// keyframe + 1 elements catches an output shorter than its time list. Vectors take 3 floats (12
// bytes) and rotations 4 (16 bytes), so key 2 of a translation starts at float 6.
void GltfReader::ReadAnimatedPropertyForBone(int keyframe, Bone* bone, const GltfAnimationTarget& target) {
    const GltfKeys& k = gltfKeys();
    if (target.path == k.translation) {
        const float* data = floatData(target.output, k.VEC3, keyframe + 1);
        std::memcpy(bone->translation.ptr<float>(), data + 3 * keyframe, 12);
    } else if (target.path == k.rotation) {
        const float* data = floatData(target.output, k.VEC4, keyframe + 1);
        std::memcpy(bone->rotation.ptr<float>(), data + 4 * keyframe, 16);
    } else if (target.path == k.scale) {
        const float* data = floatData(target.output, k.VEC3, keyframe + 1);
        std::memcpy(bone->scale.ptr<float>(), data + 3 * keyframe, 12);
    } else {
        LOG(WARNING) << "Unknown animated property: " << target.path;
    }
}

// Builds bone states by time, then by node. Channels of one node merge where their times are
// exactly equal: translation and rotation keys at 0.5 both write into frames[0.5][node]. Channels
// of nodes outside `bones` are skipped, so the bones must be collected first.
void GltfReader::ReadAnimation(int animation, const std::map<int, Bone>& bones,
                               std::map<float, std::map<int, Bone>>& frames) {
    const GltfKeys& k = gltfKeys();
    CHECK(animation >= 0 && static_cast<size_t>(animation) < animations.size());
    for (const GltfAnimationTarget& target : animations[animation].targets) {
        const auto bone = bones.find(target.node);
        if (bone == bones.end()) continue;
        if (target.interpolation != k.LINEAR) LOG(WARNING) << "Unexpected interpolation type: " << target.interpolation;
        const float* times = floatData(target.input, k.SCALAR, 0);
        const int count = accessors[target.input].count;
        for (int f = 0; f < count; ++f) {
            // A NaN compares false with everything and would break the ordering of the map that
            // uses times as keys.
            CHECK(std::isfinite(times[f])) << "glTF key-frame time " << times[f];
            std::map<int, Bone>& entry = frames[times[f]];
            auto state = entry.find(target.node);
            if (state == entry.end()) state = entry.emplace(target.node, bone->second).first;
            ReadAnimatedPropertyForBone(f, &state->second, target);
        }
    }
}

// A null pointer means that output is not wanted. Vertices, faces, facesUv, links and
// boneAnimations are appended to; nodesData and animationsData are replaced. Face indices count
// from the first vertex this call adds, so they fit `vertices` directly only if it starts empty. A
// check that fails midway leaves the outputs partly filled.
void GltfReader::GetMesh(std::vector<float>* vertices, std::vector<std::vector<size_t>>* faces,
                         std::vector<float>* facesUv, cv::Mat* texture, std::vector<std::vector<float>>* blendshapes,
                         BonesData* bonesData, std::vector<std::map<float, std::map<int, Bone>>>* boneAnimations,
                         std::vector<Node>* nodesData, std::vector<Animation>* animationsData) {
    const GltfKeys& k = gltfKeys();
    checkOutputSize(faces, facesUv, blendshapes, bonesData || boneAnimations, boneAnimations, nodesData,
                    animationsData);
    std::vector<std::vector<size_t>> localFaces;
    std::vector<float> localVertices;
    BonesData localBones;
    // Texture coordinates are laid out per triangle corner, so facesUv needs triangles even when
    // the caller wants none; likewise boneAnimations needs bones.
    std::vector<std::vector<size_t>>* triangles = faces ? faces : facesUv ? &localFaces : nullptr;
    BonesData* skeleton = bonesData ? bonesData : boneAnimations ? &localBones : nullptr;
    std::vector<float>* coordinates = vertices ? vertices : &localVertices;
    // Triangles the caller already had are left out when texture coordinates are expanded below.
    const size_t firstTriangle = triangles ? triangles->size() : 0;

    std::vector<float> verticesUv;
    int64_t totalVertices = 0;
    for (size_t m = 0; m < meshes.size(); ++m) {
        const GltfMesh& mesh = meshes[m];
        const size_t meshFirstTriangle = triangles ? triangles->size() : 0;
        if (triangles) {
            // Lines, points, strips and fans would read as other triangles.
            const Json::Value& document = root;
            const Json::Value& primitive = document[k.meshes][Json::ArrayIndex(m)][k.primitives][0];
            const int mode = primitive.get("mode", 4).asInt();
            CHECK_EQ(mode, 4) << "glTF mesh " << m << " is drawn in mode " << mode << ", not as triangles";
            ReadFaces(mesh.indices, *triangles, static_cast<int>(totalVertices));
        }
        const int verticesCount = ReadVertices(mesh.position, *coordinates);
        if (triangles) {
            const size_t end = static_cast<size_t>(totalVertices + verticesCount);
            for (size_t t = meshFirstTriangle; t < triangles->size(); ++t) {
                for (const size_t index : (*triangles)[t]) {
                    // ReadFaces has added the offset, so a mesh of 50 vertices after one of 100
                    // must have indices below 150. The texture-coordinate lookup further down
                    // relies on this bound.
                    CHECK_LT(index, end) << "glTF mesh " << m << " has a face index beyond its vertices";
                }
            }
        }
        if (facesUv) {
            const int uvCount = ReadVerticesUv(mesh.texcoord, verticesUv);
            // One coordinate pair per vertex keeps verticesUv parallel to the vertices, so one
            // index serves both.
            CHECK(uvCount == verticesCount);
        }
        if (blendshapes) {
            blendshapes->resize(mesh.targets.size());
            for (size_t i = 0; i < mesh.targets.size(); ++i) {
                // Target i of successive meshes goes into the same list i. Two meshes of 100 and
                // 50 vertices leave 450 floats in each list.
                const int verticesInBlendshape = ReadVertices(mesh.targets[i], (*blendshapes)[i]);
                CHECK(verticesInBlendshape == verticesCount);
            }
        }
        if (skeleton && mesh.skin >= 0) {
            ReadBones(mesh, *skeleton);
            ReadJointsAndWeights(mesh, verticesCount, skeleton->links);
        }
        totalVertices += verticesCount;
        // Keeps the offset passed to ReadFaces for the next mesh within int.
        CHECK_LT(totalVertices, INT_MAX) << "too many glTF vertices";
    }

    if (facesUv) {
        CHECK(verticesUv.size() == static_cast<size_t>(totalVertices) * 2) << "verticesUv.size() == totalVertices * 2";
        for (size_t t = firstTriangle; t < triangles->size(); ++t) {
            for (const size_t index : (*triangles)[t]) {
                // Corner index 5 takes floats 10 and 11, and each triangle adds six floats in
                // corner order.
                facesUv->push_back(verticesUv[2 * index]);
                facesUv->push_back(verticesUv[2 * index + 1]);
            }
        }
    }

    if (boneAnimations) {
        for (size_t i = 0; i < animations.size(); ++i) {
            std::map<float, std::map<int, Bone>> frames;
            // Runs after the mesh loop, which has filled the bones. An animation that moves none
            // of them still adds an empty map, so positions match `animations`.
            ReadAnimation(static_cast<int>(i), skeleton->bones, frames);
            boneAnimations->push_back(std::move(frames));
        }
    }

    if (animationsData) {
        animationsData->assign(animations.size(), Animation());
        for (size_t i = 0; i < animations.size(); ++i) {
            Animation& animation = (*animationsData)[i];
            animation.name = animations[i].name;
            animation.nodesAnimation.resize(nodes.size());
            // Maps an input accessor to its list in this animation's timeframes, so channels with
            // the same input share one list. It starts afresh per animation because the ids count
            // within that animation.
            std::map<int, int> timeframesOfInput;
            for (const GltfAnimationTarget& animationTarget : animations[i].targets) {
                // The system's own texts, whose sides differ in signedness.
                if (animationTarget.node >= static_cast<int>(nodes.size())) {
                    LOG(FATAL) << "Check failed: animationTarget.node < nodes.size() ";
                }
                CHECK(animationTarget.node >= 0);
                NodeAnimation& nodeAnimation = animation.nodesAnimation[animationTarget.node];
                const auto known = timeframesOfInput.find(animationTarget.input);
                if (known != timeframesOfInput.end()) {
                    nodeAnimation.timeframeId = known->second;
                } else {
                    const float* times = floatData(animationTarget.input, k.SCALAR, 0);
                    nodeAnimation.timeframeId = static_cast<int>(animation.timeframes.size());
                    timeframesOfInput[animationTarget.input] = nodeAnimation.timeframeId;
                    animation.timeframes.emplace_back(times, times + accessors[animationTarget.input].count);
                }
                const std::string& type = animationTarget.path == k.weights    ? k.SCALAR
                                          : animationTarget.path == k.rotation ? k.VEC4
                                                                               : k.VEC3;
                const int64_t frames = static_cast<int64_t>(animation.timeframes[nodeAnimation.timeframeId].size());
                // Guards the division below.
                CHECK_GT(frames, 0) << "glTF animation input without key frames";
                CHECK(animationTarget.output >= 0 && static_cast<size_t>(animationTarget.output) < accessors.size())
                    << "glTF accessor " << animationTarget.output << " does not exist";
                const GltfAccessor& dataAccessor = accessors[animationTarget.output];
                // Values per key: 20 weights over 10 keys give 2, while 21 fail the next test
                // because 10 * 2 is not 21. It is computed for the other paths too, where it only
                // serves that test.
                const int64_t blendshapesCount = dataAccessor.count / frames;
                if (dataAccessor.count != frames * blendshapesCount) {
                    LOG(FATAL) << "Check failed: dataAccessor.count == animation.timeframes[animation.nodesAnimation["
                                  "animationTarget.node].timeframeId].size() * blendshapesCount ";
                }
                if (animationTarget.path == k.weights) {
                    const float* data = floatData(animationTarget.output, type, 0);
                    nodeAnimation.blendshapesCoeffs.assign(static_cast<size_t>(frames),
                                                           std::vector<float>(static_cast<size_t>(blendshapesCount)));
                    if (blendshapes && static_cast<int64_t>(blendshapes->size()) != blendshapesCount) {
                        LOG(FATAL) << "Check failed: blendshapes->size() == blendshapesCount ";
                    }
                    for (int64_t f = 0; f < frames; ++f) {
                        // Weights are stored key by key, so with 2 morph targets key 3 takes
                        // values 6 and 7.
                        std::copy(data + f * blendshapesCount, data + (f + 1) * blendshapesCount,
                                  nodeAnimation.blendshapesCoeffs[f].begin());
                    }
                } else if (animationTarget.path == k.rotation) {
                    const float* data = floatData(animationTarget.output, type, 0);
                    nodeAnimation.quaternions.assign(data, data + 4 * static_cast<size_t>(dataAccessor.count));
                } else if (animationTarget.path == k.translation || animationTarget.path == k.scale) {
                    // Nothing is stored for these paths; the call is made for GetDataPointer's
                    // checks of type and range.
                    GetDataPointer(animationTarget.output, static_cast<ComponentType>(dataAccessor.componentType),
                                   type);
                } else {
                    LOG(ERROR) << "Unknown animation type: " << animationTarget.path;
                }
            }
        }
    }

    if (texture) {
        // The assignment of a cv::Mat shares pixels, so writing into the result also changes the
        // reader's image. It is empty if the image could not be loaded.
        CHECK(textures.size() >= 1);
        *texture = textures[0].second;
    }

    if (nodesData) {
        nodesData->assign(nodes.size(), Node());
        for (size_t i = 0; i < nodes.size(); ++i) {
            const GltfNode& record = nodes[i];
            Node& node = (*nodesData)[i];
            node.name = record.name;
            node.children.assign(record.children.begin(), record.children.end());
            node.mesh = record.mesh;
            node.skin = record.skin;
            // Applied before rotation and translation, which are set afterwards if the node has
            // them as well.
            if (record.matrix.size() == 16) node.pose.setProjectiveMatrix(fromColumnMajor(record.matrix.data(), CV_64F));
            node.scale = record.scale.size() == 3 ? cv::Point3f(record.scale[0], record.scale[1], record.scale[2])
                                                  : cv::Point3f(1, 1, 1);
            if (record.rotation.size() == 4) {
                node.pose.setQuaternion(record.rotation[0], record.rotation[1], record.rotation[2], record.rotation[3]);
            }
            if (record.translation.size() == 3) {
                node.pose.setTvec(record.translation[0], record.translation[1], record.translation[2]);
            }
        }
        for (const GltfMesh& mesh : meshes) {
            if (mesh.skin < 0) continue;
            CHECK(static_cast<size_t>(mesh.skin) < skins.size()) << "glTF skin " << mesh.skin << " does not exist";
            const GltfSkin& skin = skins[mesh.skin];
            const float* matrices = inverseBindMatrices(skin);
            for (size_t j = 0; j < skin.joints.size(); ++j) {
                const int nodeIdx = skin.joints[j];
                // A node may be a joint only once over all skinned meshes. Two meshes with the
                // same skin fail here. The index itself was bounded by ParseSkins.
                CHECK(!(*nodesData)[nodeIdx].isJoint);
                (*nodesData)[nodeIdx].isJoint = true;
                if (matrices) {
                    (*nodesData)[nodeIdx].inverseBindPose.setProjectiveMatrix(
                        fromColumnMajor(matrices + 16 * j, CV_32F));
                }
            }
            // The list that boneIndex in the links counts into. It is filled only when nodesData
            // is requested too.
            if (skeleton) skeleton->joints.assign(skin.joints.begin(), skin.joints.end());
        }
    }
}

}  // namespace korvilan
