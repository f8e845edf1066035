// The glTF writer: buffer layout, scene, texture, morph targets, skin, nodes and animations.
// Whole documents are checked by the validator in gltf_references_test.cpp.
#include "io/gltf/gltf_writer.h"

#include "io/gltf/gltf_fixtures.h"
#include "io/gltf/gltf_json.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace gltf_fixtures;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

using Faces = std::vector<std::vector<size_t>>;

// Copies count values out of the writer's buffer, starting at a byte offset. memcpy is used
// because the bytes need not be aligned for T. Nothing checks the range, so offset plus count *
// sizeof(T) must stay within the buffer.
template <typename T>
std::vector<T> bufferValues(const korvilan::GltfWriter& writer, int offset, int count) {
    std::vector<T> values(static_cast<size_t>(count));
    std::memcpy(values.data(), writer.buffer.data() + offset, sizeof(T) * values.size());
    return values;
}

const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

}  // namespace

TEST(GltfWriter, OneTriangleLayoutAndEveryMeshInTheDefaultScene) {
    korvilan::GltfWriter writer;
    // A writer without a model holds only the asset version: no empty arrays, which glTF does not
    // allow.
    EXPECT_EQ(writer.GetJson(), "{\n   \"asset\" : {\n      \"version\" : \"2.0\"\n   }\n}\n");
    const Faces faces = {{0, 1, 2}};
    const std::vector<float> uv = {0, 0, 1, 0, 0, 1};
    EXPECT_EQ(writer.AddModel(&kTriangle, &faces, &uv), 0);
    // 3 indices of 4 bytes, 3 positions of 12 and 3 coordinates of 8: 12 + 36 + 24 = 72.
    EXPECT_EQ(writer.buffer.size(), 72u);
    const Json::Value& root = writer.root;
    // Indices first, then positions at 12 and texture coordinates at 12 + 36 = 48.
    const int offsets[3] = {0, 12, 48};
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(root["bufferViews"][v]["byteOffset"].asInt(), offsets[v]);
        EXPECT_EQ(root["accessors"][v]["count"].asInt(), 3);
    }
    // 5125 is glTF's code for unsigned 32-bit integers.
    EXPECT_EQ(root["accessors"][0]["componentType"].asInt(), 5125);
    EXPECT_EQ(numbers(root["accessors"][1]["max"]), (std::vector<double>{1, 1, 0}));
    EXPECT_EQ(bufferValues<float>(writer, 48, 6), uv);

    // root is a reference into the writer, so the checks below see what this second model adds:
    // mesh 1, node 1 and a second entry in the same scene.
    EXPECT_EQ(writer.AddModel(&kTriangle, &faces, &uv), 1);
    EXPECT_EQ(root["scenes"][0]["nodes"], parseJson("[0, 1]"));
    EXPECT_EQ(root["nodes"][1]["mesh"].asInt(), 1);
    EXPECT_EQ(root["scene"].asInt(), 0);
    // The buffer is not described while models are being added; the entry appears in the documents
    // that WriteToFile writes.
    EXPECT_FALSE(root.isMember("buffers"));
}

TEST(GltfWriter, PerVertexCoordinatesComeFromTheLastFace) {
    // Vertex 1 is shared with different coordinates; the second face holds four indices.
    const std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    // The second face has a fourth index, 0, which the writer drops: the indices expected below
    // are 1, 3, 2.
    const Faces faces = {{0, 1, 2}, {1, 3, 2, 0}};
    // Three pairs per face. Vertex 1 gets (0.5, 0) from the first face and (1, 0) from the second.
    // The later one wins, since a glTF vertex holds a single coordinate.
    const std::vector<float> uv = {0, 0, 0.5f, 0, 0, 1, /**/ 1, 0, 1, 1, 0, 1};
    korvilan::GltfWriter writer;
    writer.AddModel(&vertices, &faces, &uv);
    EXPECT_EQ(bufferValues<uint32_t>(writer, 0, 6), (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
    // The coordinates start after 6 indices (24 bytes) and 4 positions (48 bytes).
    EXPECT_EQ(bufferValues<float>(writer, 24 + 48, 8), (std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1}));

    // The point form flattens the same coordinates; a short list keeps its own place.
    const std::vector<cv::Point3f> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The first face has only two pairs. If the flattened list closed that gap, the second face's
    // pairs would move to the wrong corners.
    const std::vector<std::vector<cv::Point2d>> corners = {{{0, 0}, {0.5, 0}}, {{1, 0}, {1, 1}, {0, 1}}};
    korvilan::GltfWriter pointWriter;
    LogCapture log;
    pointWriter.AddModel(&points, &faces, &corners);
    EXPECT_TRUE(log.contains("Unexpected face size: 2", google::GLOG_ERROR));
    // The result equals the flat form: vertex 2, left without a pair by the first face, gets (0,
    // 1) from the second.
    EXPECT_EQ(bufferValues<float>(pointWriter, 24 + 48, 8), (std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1}));
}

TEST(GltfWriter, ModelsThatGltfCannotHoldFailBeforeAnythingIsWritten) {
    const std::vector<float> none;
    // In beyond, index 3 is the smallest one that three vertices cannot satisfy, so it tests the
    // exact limit.
    const Faces triangle = {{0, 1, 2}}, beyond = {{0, 1, 3}}, shortFace = {{0, 1}}, noFaces;
    const std::vector<float> uv(6, 0.0f);
    // Holds pointers to the locals above, which outlive the loop. The message is the part of the
    // failure text that tells one check from another.
    struct Case {
        const std::vector<float>* vertices;
        const Faces* faces;
        const char* message;
    };
    const Case cases[] = {{&none, &triangle, "at least one vertex and one face"},
                          {&kTriangle, &noFaces, "at least one vertex and one face"},
                          {&kTriangle, &beyond, "face index beyond the vertices"},
                          {&kTriangle, &shortFace, "three vertices"}};
    for (const Case& c : cases) {
        korvilan::GltfWriter writer;
        EXPECT_CHECK_FAILURE(writer.AddModel(c.vertices, c.faces, &uv), c.message);
        // An empty buffer shows that the check came before the first byte was appended, so a
        // refused model leaves no remains.
        EXPECT_TRUE(writer.buffer.empty()) << c.message;
    }
}

TEST(GltfWriter, TextureEmbedsAJpegAsMaterial) {
    korvilan::GltfWriter writer;
    const Faces faces = {{0, 1, 2}};
    const std::vector<float> uv(6, 0.0f);
    const int mesh = writer.AddModel(&kTriangle, &faces, &uv);
    writer.AddTexture(mesh, smallTexture());
    const Json::Value& root = writer.root;
    const std::string uri = root["images"][0]["uri"].asString();
    // 23 is the length of the prefix; what follows it is the base64 text.
    ASSERT_EQ(uri.compare(0, 23, "data:image/jpeg;base64,"), 0);
    std::string jpeg;
    ASSERT_TRUE(korvilan::DecodeDataUri(uri, jpeg));
    // The bytes that begin a JPEG file, so the content matches the declared type.
    EXPECT_EQ(jpeg.compare(0, 3, "\xff\xd8\xff"), 0);
    EXPECT_EQ(root["textures"][0]["source"].asInt(), 0);
    // The metallic factor is written out because glTF takes 1 when it is absent, which would
    // render the texture as metal.
    EXPECT_EQ(root["materials"][0], parseJson(R"({"pbrMetallicRoughness":
                                                 {"baseColorTexture": {"index": 0}, "metallicFactor": 0.0}})"));
    EXPECT_EQ(root["meshes"][0]["primitives"][0]["material"].asInt(), 0);
}

TEST(GltfWriter, MorphTargetsShareOneStridedViewWithBounds) {
    const Avatar avatar;
    korvilan::GltfWriter writer;
    const int mesh = writer.AddModel(&avatar.vertices, &avatar.faces, &avatar.uv);
    const size_t before = writer.buffer.size();
    // An empty list changes nothing: no bytes, and no weights entry.
    writer.AddBlendshapes(mesh, std::vector<std::vector<float>>());
    EXPECT_EQ(writer.buffer.size(), before);
    EXPECT_FALSE(writer.root["meshes"][0].isMember("weights"));

    writer.AddBlendshapes(mesh, avatar.blendshapes);
    const Json::Value& root = writer.root;
    // The model took views 0 to 2 and 24 + 48 + 32 = 104 bytes. Two targets of 4 vertices at 12
    // bytes each make 96. glTF requires byteStride once several accessors share a vertex view.
    EXPECT_EQ(root["bufferViews"][3], parseJson(R"({"buffer": 0, "byteOffset": 104, "byteLength": 96,
                                                    "target": 34962, "byteStride": 12})"));
    for (int t = 0; t < 2; ++t) {
        const Json::Value& accessor = root["accessors"][3 + t];
        // Relative to the shared view and not to the buffer: the second target starts after 4 * 12
        // = 48 bytes.
        EXPECT_EQ(accessor["byteOffset"].asInt(), 48 * t);
        EXPECT_EQ(accessor["count"].asInt(), 4);
        EXPECT_EQ(root["meshes"][0]["primitives"][0]["targets"][t]["POSITION"].asInt(), 3 + t);
    }
    // The expected bounds are float literals widened to double, the form in which the stored
    // floats come back; a double -0.1 would not compare equal.
    EXPECT_EQ(numbers(root["accessors"][3]["min"]), (std::vector<double>{0, 0, -0.1f}));
    EXPECT_EQ(numbers(root["accessors"][3]["max"]), (std::vector<double>{0, 0, 0.2f}));
    EXPECT_EQ(numbers(root["accessors"][4]["min"]), (std::vector<double>{0, -0.3f, 0}));
    // One starting weight for each target.
    EXPECT_EQ(root["meshes"][0]["weights"], parseJson("[0, 0]"));

    // A target of another length than the mesh would make an invalid document.
    const std::vector<std::vector<float>> wrong = {std::vector<float>(12, 0.0f), std::vector<float>(9, 0.0f)};
    // In the list above the first target is right and only the second is short, so an unchanged
    // size proves that the lengths are checked before any target is appended.
    const size_t size = writer.buffer.size();
    EXPECT_CHECK_FAILURE(writer.AddBlendshapes(mesh, wrong), "every morph target needs x, y, z for each vertex");
    EXPECT_EQ(writer.buffer.size(), size);
}

TEST(GltfWriter, MorphWeightAnimationTimesWithoutStride) {
    const Avatar avatar;
    korvilan::GltfWriter writer;
    const int mesh = writer.AddModel(&avatar.vertices, &avatar.faces, &avatar.uv);
    writer.AddBlendshapes(mesh, avatar.blendshapes);
    // The animation's bytes are expected to begin exactly where the buffer ends now. It holds 104
    // + 96 = 200 bytes, so no padding is needed.
    const int start = static_cast<int>(writer.buffer.size());
    cv::Mat weights = (cv::Mat_<float>(3, 2) << 0, 0, 0.5f, 1, 1, 0);
    writer.AddAnimation(0, "blink", weights, 0.5f);
    // Three times at steps of 0.5, then the weights frame by frame, two for each frame.
    EXPECT_EQ(bufferValues<float>(writer, start, 9), (std::vector<float>{0, 0.5f, 1, 0, 0, 0.5f, 1, 1, 0}));
    const Json::Value& root = writer.root;
    // Stride and target belong to vertex and index data; an animation's view has neither.
    EXPECT_FALSE(root["bufferViews"][4].isMember("byteStride"));
    EXPECT_FALSE(root["bufferViews"][4].isMember("target"));
    EXPECT_EQ(root["accessors"][5]["max"], parseJson("[1.0]"));
    // Times and weights share one view, and the weights follow three 4-byte times.
    EXPECT_EQ(root["accessors"][6]["byteOffset"].asInt(), 12);
    // Weights are scalars, so 3 key frames of 2 targets count as 6.
    EXPECT_EQ(root["accessors"][6]["count"].asInt(), 6);
    EXPECT_EQ(root["animations"][0], parseJson(R"({"name": "blink",
        "samplers": [{"input": 5, "interpolation": "LINEAR", "output": 6}],
        "channels": [{"sampler": 0, "target": {"node": 0, "path": "weights"}}]})"));
}

TEST(GltfWriter, BufferGoesToItsFileOrIntoTheDocument) {
    TempDir tmp;
    const Faces faces = {{0, 1, 2}};
    const std::vector<float> uv(6, 0.0f);
    korvilan::GltfWriter side, embedded;
    side.AddModel(&kTriangle, &faces, &uv);
    embedded.AddModel(&kTriangle, &faces, &uv);
    side.WriteToFile(tmp.file("side.gltf"), tmp.file("buffer.bin"));
    embedded.WriteToFile(tmp.file("embedded.gltf"), "");
    const Json::Value sideBuffer = readJson(tmp.file("side.gltf"))["buffers"][0];
    // The document stores the bare file name rather than the path given to WriteToFile, so the two
    // files can be moved together.
    EXPECT_EQ(sideBuffer["uri"].asString(), "buffer.bin");
    EXPECT_EQ(sideBuffer["byteLength"].asInt(), 72);
    EXPECT_EQ(TempDir::read(tmp.file("buffer.bin")).size(), 72u);
    std::string bytes;
    ASSERT_TRUE(korvilan::DecodeDataUri(readJson(tmp.file("embedded.gltf"))["buffers"][0]["uri"].asString(), bytes));
    // The embedded form has to decode to the writer's buffer byte for byte.
    EXPECT_EQ(bytes, std::string(embedded.buffer.begin(), embedded.buffer.end()));
    expectValid({tmp.file("side.gltf"), tmp.file("embedded.gltf")});
}

TEST(GltfWriter, NodesCarryOnlyTransformsThatDifferFromTheIdentity) {
    const Avatar avatar;
    korvilan::GltfWriter writer;
    const int mesh = writer.AddModel(&avatar.vertices, &avatar.faces, &avatar.uv);
    std::vector<korvilan::Node> nodes(5, plainNode());
    nodes[0].mesh = mesh;
    nodes[1].name = "tiny";
    // A rotation this small counts as none, so node 1 is written with its name alone. The 1e-3 on
    // the next node must be kept.
    nodes[1].pose.setRvec(1e-8, 0, 0);
    nodes[2].pose.setRvec(1e-3, 0, 0);
    nodes[3].pose.setTvec(0, 0, 2);
    nodes[3].scale = {1, 2, 1};
    nodes[3].children = {4};
    // Empty bones: the nodes are written as a plain hierarchy without a skin.
    writer.AddSkeleton(mesh, nodes, korvilan::BonesData());
    const Json::Value& written = writer.root["nodes"];
    EXPECT_EQ(written[0], parseJson(R"({"mesh": 0})"));
    EXPECT_EQ(written[1], parseJson(R"({"name": "tiny"})"));
    ASSERT_EQ(written[2]["rotation"].size(), 4u);
    // A turn of 1e-3 about x has the quaternion (sin 0.0005, 0, 0, cos 0.0005), so x is about 5e-4
    // and w about 1.
    EXPECT_NEAR(written[2]["rotation"][0].asDouble(), 5e-4, 1e-9);
    EXPECT_NEAR(written[2]["rotation"][3].asDouble(), 1.0, 1e-6);
    // jsoncpp returns the names sorted. The comparison covers the full list, so it also shows that
    // no rotation was written.
    EXPECT_EQ(written[3].getMemberNames(), (std::vector<std::string>{"children", "scale", "translation"}));
    EXPECT_EQ(numbers(written[3]["translation"]), (std::vector<double>{0, 0, 2}));
    EXPECT_EQ(numbers(written[3]["scale"]), (std::vector<double>{1, 2, 1}));
    // A node with nothing to say is still written as an empty object; leaving it out would shift
    // the indices of later nodes.
    EXPECT_EQ(written[4], parseJson("{}"));
    // Every root of the hierarchy is in the default scene; node 4 is a child.
    EXPECT_EQ(writer.root["scenes"][0]["nodes"], parseJson("[0, 1, 2, 3]"));
}

TEST(GltfWriter, SkinJointsAndLinks) {
    const Avatar avatar;
    korvilan::GltfWriter writer;
    avatar.write(writer, false);
    const Json::Value& root = writer.root;
    ASSERT_EQ(root["skins"].size(), 1u);
    // These are node indices. The values in JOINTS_0 checked below are places in this list.
    EXPECT_EQ(root["skins"][0]["joints"], parseJson("[1, 2, 3]"));
    EXPECT_EQ(root["nodes"][0]["skin"].asInt(), 0);
    const Json::Value& attributes = root["meshes"][0]["primitives"][0]["attributes"];
    const Json::Value& joints = root["accessors"][attributes["JOINTS_0"].asInt()];
    // 5123 is glTF's code for unsigned 16-bit integers, hence the uint16_t read below.
    EXPECT_EQ(joints["componentType"].asInt(), 5123);
    EXPECT_EQ(joints["count"].asInt(), 4);
    const int jointsView = joints["bufferView"].asInt();
    // Four slots for each of the first two vertices. The second vertex's 1 means the skin's second
    // joint, which is node 2.
    EXPECT_EQ(bufferValues<uint16_t>(writer, root["bufferViews"][jointsView]["byteOffset"].asInt(), 8),
              (std::vector<uint16_t>{0, 0, 0, 0, 0, 1, 0, 0}));
    // The inverse bind matrix of joint 1 (node 2) is stored column-major: translation last.
    const int matrices = root["accessors"][root["skins"][0]["inverseBindMatrices"].asInt()]["bufferView"].asInt();
    // The 64 skips the first matrix, 16 floats of 4 bytes. In column-major order element 13 is the
    // y translation and 15 the corner that must be 1.
    const std::vector<float> second =
        bufferValues<float>(writer, root["bufferViews"][matrices]["byteOffset"].asInt() + 64, 16);
    EXPECT_FLOAT_EQ(second[13], -0.75f);
    EXPECT_FLOAT_EQ(second[15], 1.0f);
    EXPECT_EQ(root["scenes"][0]["nodes"], parseJson("[0, 1]"));
}

TEST(GltfWriter, NoSkinWithoutJoints) {
    const Avatar avatar;
    korvilan::GltfWriter writer;
    const int mesh = writer.AddModel(&avatar.vertices, &avatar.faces, &avatar.uv);
    std::vector<korvilan::Node> nodes(1, plainNode());
    nodes[0].mesh = mesh;
    // The node names a skin, but the bones have no joints. The reference must be dropped with the
    // skin, or it would point at nothing.
    nodes[0].skin = 0;
    writer.AddSkeleton(mesh, nodes, korvilan::BonesData());
    EXPECT_FALSE(writer.root.isMember("skins"));
    EXPECT_EQ(writer.root["nodes"][0], parseJson(R"({"mesh": 0})"));
}

TEST(GltfWriter, SkeletonsGltfCannotHoldFailChecks) {
    const Avatar avatar;
    // change spoils one thing in a valid skeleton, and message names the check expected to catch
    // it.
    struct Case {
        const char* name;
        std::function<void(korvilan::BonesData&, std::vector<korvilan::Node>&)> change;
        const char* message;
    };
    // The bad joint links are 3, the first place past the three joints, and 70000, which does not
    // even fit the 16 bits of JOINTS_0. The latter has to be refused before it is narrowed.
    const Case cases[] = {
        {"three links", [](korvilan::BonesData& b, auto&) { b.links[1].pop_back(); },
         "Check failed: bonesData.links[i].size() == 4 "},
        {"beyond JOINTS_0", [](korvilan::BonesData& b, auto&) { b.links[0][0].boneIndex = 70000; },
         "is not in the skin's 3 joints"},
        {"beyond the joints", [](korvilan::BonesData& b, auto&) { b.links[0][0].boneIndex = 3; },
         "is not in the skin's 3 joints"},
        {"links for other vertices", [](korvilan::BonesData& b, auto&) { b.links.pop_back(); },
         "one list of joint links per vertex"},
        {"not a joint", [](korvilan::BonesData&, auto& n) { n[2].isJoint = false; },
         "Check failed: nodes[nodeIndex].isJoint "},
        {"another mesh", [](korvilan::BonesData&, auto& n) { n[1].mesh = 1; }, "Check failed: node.mesh == modelId "},
        {"another skin", [](korvilan::BonesData&, auto& n) { n[0].skin = 1; }, "Check failed: node.skin == skinId "},
        {"missing child", [](korvilan::BonesData&, auto& n) { n[3].children = {4}; }, "child 4 is not in the node list"},
    };
    for (const Case& c : cases) {
        // Fresh copies, so each case has exactly one fault and the avatar stays as it was.
        korvilan::BonesData bones = avatar.bones;
        std::vector<korvilan::Node> nodes = avatar.nodes;
        c.change(bones, nodes);
        korvilan::GltfWriter writer;
        const int mesh = writer.AddModel(&avatar.vertices, &avatar.faces, &avatar.uv);
        // Taken after AddModel, so the comparison covers only what AddSkeleton might have appended
        // before failing.
        const size_t size = writer.buffer.size();
        EXPECT_CHECK_FAILURE(writer.AddSkeleton(mesh, nodes, bones), c.message);
        EXPECT_EQ(writer.buffer.size(), size) << c.name;
    }
}

TEST(GltfWriter, AnimationChannelsOfMovingNodes) {
    const Avatar avatar;
    korvilan::GltfWriter writer;
    avatar.write(writer, false);
    const Json::Value& animation = writer.root["animations"][0];
    EXPECT_EQ(animation["name"].asString(), "talk");
    std::vector<std::string> channels;
    for (const Json::Value& channel : animation["channels"]) {
        const Json::Value& sampler = animation["samplers"][channel["sampler"].asInt()];
        // Describes a channel as "node path input count", so one comparison covers target, time
        // list and key count. "1 scale" with B and 2 is node 1 scaled over the second time list
        // with two keys.
        channels.push_back(std::to_string(channel["target"]["node"].asInt()) + " " +
                           channel["target"]["path"].asString() + " " + std::to_string(sampler["input"].asInt()) +
                           " " + writer.root["accessors"][sampler["output"].asInt()]["count"].asString());
    }
    // Nodes 0 and 2 share the first time list (input accessor a), nodes 1 and 3 the second (b).
    const int a = animation["samplers"][0]["input"].asInt(), b = a + 1;
    const std::string A = std::to_string(a), B = std::to_string(b);
    // The weights count 6 because each of 3 key frames holds 2 scalars; the other outputs have one
    // element per key frame.
    EXPECT_EQ(channels, (std::vector<std::string>{"0 weights " + A + " 6", "1 scale " + B + " 2",
                                                  "2 rotation " + A + " 3", "2 translation " + A + " 3",
                                                  "3 rotation " + B + " 2"}));
    EXPECT_EQ(writer.root["accessors"][b]["max"], parseJson("[1.0]"));
}

TEST(GltfWriter, AnimationsWithoutMotionOrWithTwoRotations) {
    const Avatar avatar;
    korvilan::GltfWriter writer;
    avatar.write(writer, false);
    korvilan::Animation still;
    still.name = "still";
    still.timeframes = {{0, 1}};
    still.nodesAnimation.resize(2);
    // Two identity quaternions, one for each key frame, and poses without motion: there is no
    // channel to write.
    still.nodesAnimation[0].quaternions = {0, 0, 0, 1, 0, 0, 0, 1};
    still.nodesAnimation[0].poses.resize(2);
    writer.AddAnimations(0, {still});
    EXPECT_EQ(writer.root["animations"].size(), 1u);  // glTF wants a channel in every animation

    // Now the quaternions change between the frames, and the pose below turns too. Both would feed
    // the node's one rotation channel, so the writer has to refuse instead of choosing.
    still.nodesAnimation[0].quaternions[1] = 1;
    still.nodesAnimation[0].poses[0].setRvec(0.5, 0, 0);
    EXPECT_CHECK_FAILURE(writer.AddAnimations(0, {still}), "Check failed: !(quaternionExists && rotationExists) ");
    // Only key-frame list 0 exists. The two rotations are still set, so the message expected here
    // also shows that the list is checked before them.
    still.nodesAnimation[0].timeframeId = 1;
    EXPECT_CHECK_FAILURE(writer.AddAnimations(0, {still}), "names key-frame list 1");
}
