// Fuzz target of the glTF reader, with every output wanted. The seeds carry their buffers and
// images as data URIs, so the document is the whole input.
#include "fuzz_file.h"
#include "io/gltf/gltf_reader.h"

// Loads the input as a glTF document, asks the reader for geometry, skeleton and animations, and
// aborts if indices or array sizes in these outputs disagree. Json::Exception is caught inside the
// attempt, which itself accepts the library's check failures and OpenCV's errors.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_file::write("model.gltf", data, size);
    fuzz_file::attempt([&] {
        try {
            korvilan::GltfReader reader(path);
            std::vector<float> v, uv;
            std::vector<std::vector<size_t>> f;
            std::vector<std::vector<float>> blendshapes;
            korvilan::BonesData bones;
            std::vector<std::map<float, std::map<int, korvilan::Bone>>> boneAnimations;
            std::vector<korvilan::Node> nodes;
            std::vector<korvilan::Animation> animations;
            reader.GetMesh(&v, &f, &uv, nullptr, &blendshapes, &bones, &boneAnimations, &nodes, &animations);
            fuzz_file::require(v.size() % 3 == 0 && fuzz_file::indicesInRange(f, v.size() / 3));
            // Texture coordinates are stored per face corner, two floats for each of three
            // corners: two triangles need 12 floats, and a model without faces must give none.
            fuzz_file::require(uv.size() == 6 * f.size());
            for (const auto& vertexLinks : bones.links) {
                fuzz_file::require(vertexLinks.size() == 4);
                for (const korvilan::BoneLink& link : vertexLinks) fuzz_file::require(link.boneIndex >= 0);
            }
            for (const auto& bone : bones.bones) {
                for (int child : bone.second.children) fuzz_file::require(bones.bones.count(child) == 1);
            }
            for (const korvilan::Node& node : nodes) {
                for (int child : node.children) fuzz_file::require(child >= 0 && size_t(child) < nodes.size());
            }
            for (const korvilan::Animation& animation : animations) {
                for (const korvilan::NodeAnimation& entry : animation.nodesAnimation) {
                    // With two timeframes only ids 0 and 1 pass; an animation without timeframes
                    // has no upper limit for the id.
                    fuzz_file::require(entry.timeframeId >= 0 &&
                                       (animation.timeframes.empty() || size_t(entry.timeframeId) < animation.timeframes.size()));
                }
            }
            // The texture is decoded by a second call on the same reader, reached only if the
            // geometry was read and passed its checks.
            cv::Mat texture;
            reader.GetMesh(nullptr, nullptr, nullptr, &texture, nullptr, nullptr, nullptr, nullptr, nullptr);
        } catch (const Json::Exception&) {  // a value of the wrong JSON kind
        }
    });
    return 0;
}
