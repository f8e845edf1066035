// The glTF writer's skin, node hierarchy and node animations.
#include "io/gltf/gltf_writer.h"

#include "foundation/check_expanded.h"
#include "io/gltf/gltf_json.h"

#include <cmath>
#include <limits>

namespace korvilan {
namespace {

// The four values keep the order getQuaternion gives them, and both callers write them as a glTF
// rotation, which is read as x, y, z, w. The type check has to come before the read through a
// double pointer, since float data would be misread.
std::vector<float> quaternionOf(const PoseRT& pose) {
    const cv::Mat quaternion = pose.getQuaternion();
    CHECK(quaternion.total() == 4);
    CHECK_EXPANDED(quaternion.type() == CV_64FC1);
    const double* q = quaternion.ptr<double>();
    return {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]), static_cast<float>(q[3])};
}

// Measures how far a scale lies from the identity (1, 1, 1), so (1, 1, 1.5) gives 0.5. Callers
// compare the result with epsilon to decide whether a scale is worth writing.
double distanceFromOne(const cv::Point3f& scale) {
    return std::sqrt((scale.x - 1.0) * (scale.x - 1.0) + (scale.y - 1.0) * (scale.y - 1.0) +
                     (scale.z - 1.0) * (scale.z - 1.0));
}

// Starting from an explicit array value makes an empty input come out as [] and not as null.
Json::Value floatArray(const std::vector<float>& values) {
    Json::Value array(Json::arrayValue);
    for (size_t i = 0; i < values.size(); ++i) array[static_cast<int>(i)] = static_cast<double>(values[i]);
    return array;
}

}  // namespace

// Index and link checks run before the skin, nodes and vertex attributes are added to the
// document, so a bad joint, child or link stops the call before those parts exist. Links and skin
// joints are independent inputs: either nodes or links may be empty, and the matching section is
// then skipped.
void GltfWriter::AddSkeleton(int modelId, const std::vector<Node>& nodes, const BonesData& bonesData) {
    const GltfKeys& k = gltfKeys();
    const int vertices = vertexCount(modelId);
    const int nodeCount = static_cast<int>(nodes.size());
    for (const int nodeIndex : bonesData.joints) {
        CHECK(nodeIndex >= 0 && nodeIndex < nodeCount) << "joint " << nodeIndex << " is not in the node list";
        CHECK(nodes[nodeIndex].isJoint);
    }
    const bool skinWritten = !bonesData.joints.empty();
    // The const view matters: jsoncpp's non-const operator[] would add a null "skins" member just
    // by asking for its size. The new skin is appended, so its index is the present size; with two
    // skins in the document it becomes 2.
    const int skinId = skinWritten ? static_cast<int>(static_cast<const Json::Value&>(root)[k.skins].size()) : 0;
    for (const Node& node : nodes) {
        if (node.mesh >= 0) CHECK(node.mesh == modelId);
        // Without joints skinId is 0, so a node left at its default skin of 0 still passes here;
        // the member is then dropped when the node is written.
        if (node.skin >= 0) CHECK(node.skin == skinId);
        for (const int child : node.children) {
            CHECK(child >= 0 && child < nodeCount) << "child " << child << " is not in the node list";
        }
    }
    if (!bonesData.links.empty()) {
        CHECK_EQ(bonesData.links.size(), static_cast<size_t>(vertices)) << "one list of joint links per vertex";
        for (size_t i = 0; i < bonesData.links.size(); ++i) {
            // Exactly four, because JOINTS_0 and WEIGHTS_0 are written as VEC4. A vertex with
            // fewer influences must be padded by the caller, and even a link of zero weight needs
            // a boneIndex inside the joint list. That index is a position in bonesData.joints, not
            // a node index: with joints {5, 7}, link 1 means node 7.
            CHECK(bonesData.links[i].size() == 4);
            for (const BoneLink& link : bonesData.links[i]) {
                // JOINTS_0 holds unsigned 16-bit positions in the skin's joint list.
                CHECK(link.boneIndex >= 0 && static_cast<size_t>(link.boneIndex) < bonesData.joints.size())
                    << "joint link " << link.boneIndex << " of vertex " << i << " is not in the skin's "
                    << bonesData.joints.size() << " joints";
                CHECK_LE(link.boneIndex, std::numeric_limits<uint16_t>::max())
                    << "JOINTS_0 holds joint links up to 65535";
            }
        }
    }

    // The skin: joints with their inverse bind matrices, column-major.
    if (skinWritten) {
        std::vector<float> matrices;
        Json::Value skin(Json::objectValue);
        for (const int nodeIndex : bonesData.joints) {
            // OpenCV stores rows first, so the transpose yields column-major order, with the
            // translation landing in elements 12 to 14. Assigning the expression to a Mat also
            // gives one continuous block, which the copy of 16 floats from the first row relies
            // on.
            const cv::Mat m = nodes[nodeIndex].inverseBindPose.getProjectiveMatrix(CV_32F).t();
            matrices.insert(matrices.end(), m.ptr<float>(), m.ptr<float>() + 16);
            Json::Value joint = nodeIndex;
            InsertToJsonArray(skin[k.joints], joint);
        }
        const int count = static_cast<int>(bonesData.joints.size());
        skin[k.inverseBindMatrices] = appendFloatAccessor(matrices, count, k.MAT4, false);
        InsertToJsonArray(root[k.skins], skin);
    }

    if (!nodes.empty()) {
        // The array is replaced, not extended, so positions in `nodes` are document indices and
        // the child and joint numbers can be written unshifted.
        root[k.nodes] = Json::Value(Json::arrayValue);
        // Filled while the nodes are written and read only afterwards, because a parent may come
        // later in the list than its child.
        std::vector<bool> isChild(nodes.size(), false);
        for (const Node& node : nodes) {
            Json::Value entry(Json::objectValue);
            if (!node.name.empty()) entry[k.name] = node.name;
            if (node.mesh >= 0) entry[k.mesh] = node.mesh;
            if (node.skin >= 0 && skinWritten) entry[k.skin] = node.skin;
            for (const int child : node.children) {
                Json::Value value = child;
                // The member comes into being with the first child, so a leaf gets no "children"
                // at all; glTF does not allow an empty list there.
                InsertToJsonArray(entry[k.children], value);
                isChild[child] = true;
            }
            // Transforms within epsilon of the identity are left out, as glTF takes a missing
            // rotation, translation or scale to be the identity. The length of rvec is the
            // rotation angle, so one test covers every axis.
            if (cv::norm(node.pose.rvec) > epsilon) entry[k.rotation] = floatArray(quaternionOf(node.pose));
            if (cv::norm(node.pose.tvec) > epsilon) {
                const double* t = node.pose.tvec.ptr<double>();
                entry[k.translation] = floatArray({float(t[0]), float(t[1]), float(t[2])});
            }
            // A scale left at its zeros is about 1.73 away from one and is therefore written as
            // zeros; callers wanting no scaling must set (1, 1, 1).
            if (distanceFromOne(node.scale) > epsilon) {
                entry[k.scale] = floatArray({node.scale.x, node.scale.y, node.scale.z});
            }
            InsertToJsonArray(root[k.nodes], entry);
        }
        // The default scene lists every root of the new hierarchy.
        Json::Value roots(Json::arrayValue);
        // With four nodes where node 0 has children 1 and 2, the roots are 0 and 3.
        for (int i = 0; i < nodeCount; ++i) {
            if (isChild[i]) continue;
            Json::Value value = i;
            InsertToJsonArray(roots, value);
        }
        root["scenes"][0][k.nodes] = roots;
        root["scene"] = 0;
    }

    if (!bonesData.links.empty()) {
        const size_t L = bonesData.links.size();
        std::vector<uint16_t> joints;
        std::vector<float> weights;
        joints.reserve(4 * L);
        weights.reserve(4 * L);
        // Both lists are flattened in the same vertex and link order, so entry 4 * v + i of each
        // describes link i of vertex v. Weights are copied as given, without normalising.
        for (const std::vector<BoneLink>& links : bonesData.links) {
            for (const BoneLink& link : links) {
                joints.push_back(static_cast<uint16_t>(link.boneIndex));
                weights.push_back(link.weight);
            }
        }
        const int start = appendBytes(joints.data(), joints.size() * sizeof(uint16_t));
        // Each vertex takes four 16-bit values, 8 bytes, so three vertices make a view of 24
        // bytes.
        Json::Value view =
            CreateBufferView(bufferIndex, start, static_cast<int>(8 * L), BufferViewTarget(0), nullptr);
        // The view is inserted first because the accessor needs its index. The count is in VEC4
        // elements, one per vertex, not in single numbers.
        Json::Value accessor = CreateAccessor(InsertToJsonArray(root[k.bufferViews], view), 0, UNSIGNED_SHORT,
                                              static_cast<int>(L), k.VEC4, nullptr, nullptr);
        // This reference survives the insertions below: they grow other members of root, and
        // jsoncpp keeps object members in a map whose entries do not move.
        Json::Value& attributes = root[k.meshes][modelId][k.primitives][0][k.attributes];
        attributes[k.JOINTS_0] = InsertToJsonArray(root[k.accessors], accessor);
        attributes[k.WEIGHTS_0] = appendFloatAccessor(weights, static_cast<int>(L), k.VEC4, false);
    }
}

// Entry j of nodesAnimation addresses document node j, so the nodes must have been written before
// an animation that yields channels.
void GltfWriter::AddAnimations(int /*modelId*/, const std::vector<Animation>& animations) {
    const GltfKeys& k = gltfKeys();
    const Json::Value& document = root;
    for (const Animation& animation : animations) {
        // One accessor per list of times, at the same position as in `timeframes`, so channels
        // with the same timeframeId share their input.
        std::vector<int> inputs;
        for (const std::vector<float>& times : animation.timeframes) {
            CHECK(!times.empty()) << "a list of key-frame times is empty";
            inputs.push_back(appendFloatAccessor(times, static_cast<int>(times.size()), k.SCALAR, true));
        }
        Json::Value entry(Json::objectValue);
        entry[k.name] = animation.name;
        for (size_t nodeIndex = 0; nodeIndex < animation.nodesAnimation.size(); ++nodeIndex) {
            const NodeAnimation& nodeAnimation = animation.nodesAnimation[nodeIndex];
            CHECK(nodeAnimation.timeframeId >= 0 &&
                  static_cast<size_t>(nodeAnimation.timeframeId) < animation.timeframes.size())
                << "node " << nodeIndex << " names key-frame list " << nodeAnimation.timeframeId;
            const size_t framesCount = animation.timeframes[nodeAnimation.timeframeId].size();

            // A single key away from the identity is enough to write a whole track, and then all
            // its keys are written, identity ones included.
            bool rotationExists = false, translationExists = false, scaleExists = false, quaternionExists = false;
            for (const PoseRT& pose : nodeAnimation.poses) {
                rotationExists = rotationExists || cv::norm(pose.rvec) > epsilon;
                translationExists = translationExists || cv::norm(pose.tvec) > epsilon;
            }
            for (const cv::Point3f& scale : nodeAnimation.scales) {
                scaleExists = scaleExists || distanceFromOne(scale) > epsilon;
            }
            for (size_t i = 0; i < nodeAnimation.quaternions.size(); ++i) {
                // The identity quaternion is 0, 0, 0, 1, so w sits at indices 3, 7, 11 and so on.
                const float identity = i % 4 == 3 ? 1.0f : 0.0f;
                quaternionExists = quaternionExists || std::fabs(nodeAnimation.quaternions[i] - identity) > epsilon;
            }

            // Appends the values, then a sampler joining them to the node's key times, then a
            // channel naming that sampler by its index in this animation. `count` is in elements
            // of `type`, not floats.
            auto addChannel = [&](const std::vector<float>& values, int count, const std::string& type,
                                  const std::string& path) {
                // Checked here and not per list entry, so trailing entries without any track may
                // go beyond the document's nodes.
                CHECK_LT(nodeIndex, document[k.nodes].size()) << "an animated node is not in the document";
                const int output = appendFloatAccessor(values, count, type, false);
                Json::Value sampler(Json::objectValue);
                sampler[k.input] = inputs[nodeAnimation.timeframeId];
                sampler[k.interpolation] = k.LINEAR;
                sampler[k.output] = output;
                Json::Value channel(Json::objectValue);
                channel[k.sampler] = InsertToJsonArray(entry[k.samplers], sampler);
                channel[k.target][k.node] = static_cast<int>(nodeIndex);
                channel[k.target][k.path] = path;
                InsertToJsonArray(entry[k.channels], channel);
            };

            const size_t quaternionDim = 4;
            if (quaternionExists) {
                // Both would feed the same rotation path. Poses may still accompany quaternions to
                // carry translations, provided their rotation vectors are near zero.
                CHECK(!(quaternionExists && rotationExists));
                CHECK(framesCount * quaternionDim == animation.nodesAnimation[nodeIndex].quaternions.size());
                addChannel(nodeAnimation.quaternions, static_cast<int>(framesCount), k.VEC4, k.rotation);
            } else if (rotationExists) {
                CHECK(animation.nodesAnimation[nodeIndex].poses.size() ==
                      animation.timeframes[animation.nodesAnimation[nodeIndex].timeframeId].size());
                std::vector<float> values;
                for (const PoseRT& pose : nodeAnimation.poses) {
                    const std::vector<float> q = quaternionOf(pose);
                    values.insert(values.end(), q.begin(), q.end());
                }
                addChannel(values, static_cast<int>(nodeAnimation.poses.size()), k.VEC4, k.rotation);
            }
            if (translationExists) {
                CHECK(animation.nodesAnimation[nodeIndex].poses.size() ==
                      animation.timeframes[animation.nodesAnimation[nodeIndex].timeframeId].size());
                std::vector<float> values;
                for (const PoseRT& pose : nodeAnimation.poses) {
                    const cv::Mat& tvec = pose.tvec;
                    CHECK_EXPANDED(tvec.type() == CV_64FC1);
                    for (int c = 0; c < 3; ++c) values.push_back(static_cast<float>(tvec.at<double>(c)));
                }
                addChannel(values, static_cast<int>(nodeAnimation.poses.size()), k.VEC3, k.translation);
            }
            if (scaleExists) {
                CHECK(animation.nodesAnimation[nodeIndex].scales.size() ==
                      animation.timeframes[animation.nodesAnimation[nodeIndex].timeframeId].size());
                std::vector<float> values;
                for (const cv::Point3f& s : nodeAnimation.scales) values.insert(values.end(), {s.x, s.y, s.z});
                addChannel(values, static_cast<int>(nodeAnimation.scales.size()), k.VEC3, k.scale);
            }
            // Unlike the other tracks, morph weights are written even when all are zero.
            if (!nodeAnimation.blendshapesCoeffs.empty()) {
                CHECK(animation.nodesAnimation[nodeIndex].blendshapesCoeffs.size() ==
                      animation.timeframes[animation.nodesAnimation[nodeIndex].timeframeId].size());
                // The first key sets the number of weights; longer keys are cut to it. Keys {0.1,
                // 0.2} and {0.3, 0.4, 0.5} give 0.1, 0.2, 0.3, 0.4.
                const size_t n = nodeAnimation.blendshapesCoeffs[0].size();
                std::vector<float> values;
                for (const std::vector<float>& frame : nodeAnimation.blendshapesCoeffs) {
                    CHECK_GE(frame.size(), n) << "a key frame has fewer morph weights than the first";
                    values.insert(values.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
                }
                // Weights are scalars laid out key after key, so three keys of two targets count
                // 6. With no weights in the first key, no channel is written.
                if (!values.empty()) addChannel(values, static_cast<int>(framesCount * n), k.SCALAR, k.weights);
            }
        }
        // glTF wants at least one channel per animation.
        if (entry.isMember(k.channels)) InsertToJsonArray(root[k.animations], entry);
    }
}

}  // namespace korvilan
