// The glTF writer's documents checked by independent references: the Khronos validator (every
// document, 0 errors) and a second glTF library, which must load them with the same counts and
// write documents that our reader reads.
#include "io/gltf/gltf_fixtures.h"
#include "io/gltf/gltf_reader.h"
#include "io/model_file.h"

#include "foundation/file_system.h"
#include "io/formats/format_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <functional>

#ifdef PLENMOR_HAVE_TINYGLTF
#include <tiny_gltf.h>
#endif

using namespace gltf_fixtures;
using testing_support::TempDir;

namespace {

// What a document holds, as counted by the reference reader.
struct Counts {
    size_t vertices = 0;  // POSITION elements of every mesh's first primitive
    // Taken from the first primitive of each mesh, as the vertices are.
    size_t morphTargets = 0;
    size_t joints = 0;  // over all skins
    size_t channels = 0;  // over all animations
};

// One way of producing documents. The validator test checks every path that write returns, while
// the count test loads only the first, so the document described by counts must come first in the
// list.
struct Scenario {
    const char* name;
    std::function<std::vector<std::string>(const TempDir&)> write;  // the documents written
    Counts counts;  // of the first document
};

// The numbers closing each entry follow the order of Counts: {4, 2, 3, 5} means 4 vertices, 2
// morph targets, 3 joints and 5 channels. File names must differ between entries, because the
// validator test runs them in one folder.
std::vector<Scenario> scenarios() {
    // Captured by value below: this local is gone by the time the returned function runs.
    const format_fixtures::TexturedSquare square;
    return {
        {"avatar with side buffer",
         [](const TempDir& tmp) {
             korvilan::GltfWriter writer;
             Avatar().write(writer);
             writer.WriteToFile(tmp.file("avatar.gltf"), tmp.file("avatar.bin"));
             return std::vector<std::string>{tmp.file("avatar.gltf")};
         },
         {4, 2, 3, 5}},
        {"avatar with embedded buffer",
         [](const TempDir& tmp) {
             korvilan::GltfWriter writer;
             Avatar().write(writer);
             // An empty buffer path makes the writer put the bytes into the document as a data
             // URI, so there is no second file.
             writer.WriteToFile(tmp.file("embedded.gltf"), "");
             return std::vector<std::string>{tmp.file("embedded.gltf")};
         },
         {4, 2, 3, 5}},
        {"two model files in one folder",
         [square](const TempDir& tmp) {
             const cv::Mat texture = smallTexture();
             format_fixtures::Uv seam = square.uv;
             // Changes the first corner of the second face only. The first document is then
             // expected to hold 5 vertices, one more than without the seam.
             seam[1][0] = {0.5, 1};  // vertex 2 gets a second coordinate, and so a copy
             // Both models are saved before either is checked, so a second save that replaced
             // something the first document refers to would show up in the validator's report.
             for (const char* name : {"a.gltf", "b.gltf"}) {
                 morvane::saveModel(tmp.file(name), &square.vertices, nullptr, &square.faces, &seam, "", &texture,
                                    nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
             }
             return std::vector<std::string>{tmp.file("a.gltf"), tmp.file("b.gltf")};
         },
         {5, 0, 0, 0}},
        {"flat model file",
         [](const TempDir& tmp) {
             const std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
             const std::vector<std::vector<size_t>> f = {{0, 1, 2}};
             // One coordinate pair per corner and no corner in conflict, so no vertex is copied
             // and the count stays 3.
             const std::vector<float> uv = {0, 0, 1, 0, 0, 1};
             morvane::saveFloatModel(tmp.file("flat.gltf"), &v, &f, &uv, "", nullptr, nullptr, PHYSICAL_UNITS_METERS,
                                     false);
             return std::vector<std::string>{tmp.file("flat.gltf")};
         },
         {3, 0, 0, 0}},
        {"morph-weight animation and texture by name",
         [](const TempDir& tmp) {
             const Avatar avatar;
             korvilan::GltfWriter writer;
             const int mesh = writer.AddModel(&avatar.vertices, &avatar.faces, &avatar.uv);
             writer.AddBlendshapes(mesh, avatar.blendshapes);
             // Rows are key frames and columns are morph targets: 3 frames for the avatar's 2
             // targets.
             cv::Mat weights = (cv::Mat_<float>(3, 2) << 0, 0, 0.5f, 1, 1, 0);
             // The last argument is the time between key frames, so these lie at 0, 0.1 and 0.2.
             // The animation gives a single channel on node 0.
             writer.AddAnimation(0, "blink", weights, 0.1f);
             // The document will only name this image, so the file has to lie beside it when the
             // references resolve the name.
             cv::imwrite(tmp.file("skin.png"), smallTexture());
             writer.AddTexture(mesh, std::string("skin.png"));
             writer.WriteToFile(tmp.file("morph.gltf"), tmp.file("morph.bin"));
             return std::vector<std::string>{tmp.file("morph.gltf")};
         },
         {4, 2, 0, 1}},
        {"node hierarchy without joints, two meshes",
         [](const TempDir& tmp) {
             korvilan::GltfWriter writer;
             // The expected 7 vertices are the sum over both meshes.
             writePlainHierarchy(writer);
             writer.WriteToFile(tmp.file("plain.gltf"), tmp.file("plain.bin"));
             return std::vector<std::string>{tmp.file("plain.gltf")};
         },
         {7, 0, 0, 0}},
        {"skin below a separate root",
         [](const TempDir& tmp) {
             korvilan::GltfWriter writer;
             SkinTree().write(writer);
             writer.WriteToFile(tmp.file("tree.gltf"), "");
             return std::vector<std::string>{tmp.file("tree.gltf")};
         },
         {4, 0, 2, 0}},
    };
}

}  // namespace

TEST(GltfReferences, ValidatorFindsNoErrorInAnyWrittenDocument) {
    TempDir tmp;
    std::vector<std::string> paths;
    for (const Scenario& scenario : scenarios()) {
        // The folder outlives the loop, since the validator opens the files only after every
        // scenario has written its own.
        const std::vector<std::string> written = scenario.write(tmp);
        paths.insert(paths.end(), written.begin(), written.end());
    }
    const ValidatorReport report = runValidator(paths);
    // A machine without the validator skips the test. A validator that ran and found errors goes
    // on to the expectations below.
    if (!report.ran) GTEST_SKIP() << "node or the gltf-validator package is not installed: " << report.output;
    EXPECT_TRUE(report.clean) << report.output;
    // The leading blank matters: "10 errors" contains "0 errors" but not " 0 errors".
    EXPECT_NE(report.output.find(" 0 errors"), std::string::npos) << report.output;
}

#ifdef PLENMOR_HAVE_TINYGLTF

namespace {

bool loadWithTinyGltf(const std::string& path, tinygltf::Model& model, std::string& messages) {
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    const bool loaded = loader.LoadASCIIFromFile(&model, &error, &warning, path);
    // Warnings are kept for the failure message but do not make the load fail; only the returned
    // flag decides.
    messages = error + warning;
    return loaded;
}

// Appends `values` to the model's buffer 0 with a view and an accessor of their own.
template <typename T>
int addAccessor(tinygltf::Model& model, const std::vector<T>& values, int componentType, int type, int count) {
    // Buffer 0 must exist before the first call. The padding below keeps each view on a 4-byte
    // boundary, as glTF wants offsets that fit the component size: the three 16-bit indices end at
    // byte 66, so the next view starts at 68.
    std::vector<unsigned char>& bytes = model.buffers[0].data;
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    // Read after the padding and before the values are appended, so it is where the values begin.
    view.byteOffset = bytes.size();
    // The exact size of the values; padding added by a later call stays outside the view.
    view.byteLength = values.size() * sizeof(T);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(values.data());
    bytes.insert(bytes.end(), data, data + view.byteLength);
    model.bufferViews.push_back(view);
    tinygltf::Accessor accessor;
    // The index of the view pushed just above. The accessor's own byteOffset stays 0, because no
    // other accessor uses this view.
    accessor.bufferView = static_cast<int>(model.bufferViews.size()) - 1;
    accessor.componentType = componentType;
    accessor.type = type;
    // Counts elements, not numbers: nine floats of type VEC3 make a count of 3. The caller has to
    // keep count and values in step, as nothing here compares them.
    accessor.count = static_cast<size_t>(count);
    model.accessors.push_back(accessor);
    // The new accessor is also the last in the list, which lets callers set its bounds through
    // accessors.back() before they add another.
    return static_cast<int>(model.accessors.size()) - 1;
}

// One skinned triangle with 16-bit indices and a rotation channel of its joint.
tinygltf::Model skinnedTriangle() {
    tinygltf::Model model;
    model.asset.version = "2.0";
    // Has to come before the first addAccessor, which appends to buffer 0.
    model.buffers.resize(1);
    // The name of the side file when buffers are not embedded; the reading test looks for it on
    // disk.
    model.buffers[0].uri = "tiny.bin";
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    primitive.attributes["POSITION"] = addAccessor<float>(model, {0, 0, 0, 2, 0, 0, 0, 2, 0},
                                                          TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3);
    // glTF requires bounds on POSITION. They must be set here, while the position accessor is
    // still the last one.
    model.accessors.back().minValues = {0, 0, 0};
    model.accessors.back().maxValues = {2, 2, 0};
    primitive.attributes["TEXCOORD_0"] =
        addAccessor<float>(model, {0, 0, 1, 0, 0, 1}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 3);
    primitive.indices =
        addAccessor<uint16_t>(model, {0, 1, 2}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, 3);
    // Three vertices with four slots each. The zeros are places in skin.joints, so they mean node
    // 1 and not node 0.
    primitive.attributes["JOINTS_0"] = addAccessor<uint16_t>(model, std::vector<uint16_t>(12, 0),
                                                             TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4, 3);
    // Each vertex gives its whole weight to its first slot, so the weights of a vertex add up to
    // 1.
    primitive.attributes["WEIGHTS_0"] = addAccessor<float>(model, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
                                                           TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 3);
    tinygltf::Mesh mesh;
    mesh.primitives.push_back(primitive);
    model.meshes.push_back(mesh);
    tinygltf::Skin skin;
    // A node index: the joint is the second entry of model.nodes below.
    skin.joints = {1};
    // Column-major, so the translation (0, -1, 0) is in elements 12 to 14. It undoes the joint's
    // own translation of (0, 1, 0).
    skin.inverseBindMatrices = addAccessor<float>(model, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1},
                                                  TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, 1);
    model.skins.push_back(skin);
    tinygltf::Node carrier, joint;
    carrier.mesh = 0;
    carrier.skin = 0;
    joint.name = "joint";
    joint.translation = {0, 1, 0};
    // This order fixes the indices used by the skin, the scene and the channel: carrier is 0,
    // joint is 1.
    model.nodes = {carrier, joint};
    tinygltf::Scene scene;
    scene.nodes = {0, 1};
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    tinygltf::AnimationSampler sampler;
    // Two key-frame times. glTF requires bounds on an animation's input as well, hence the two
    // lines after it.
    sampler.input = addAccessor<float>(model, {0, 1}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 2);
    model.accessors.back().minValues = {0};
    model.accessors.back().maxValues = {1};
    // Two quaternions in x, y, z, w order: the identity, then (0, 0, 0.6, 0.8), which has unit
    // length since 0.36 + 0.64 = 1.
    sampler.output = addAccessor<float>(model, {0, 0, 0, 1, 0, 0, 0.6f, 0.8f}, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                        TINYGLTF_TYPE_VEC4, 2);
    sampler.interpolation = "LINEAR";
    tinygltf::AnimationChannel channel;
    channel.sampler = 0;
    channel.target_node = 1;
    channel.target_path = "rotation";
    tinygltf::Animation animation;
    animation.name = "turn";
    animation.samplers.push_back(sampler);
    animation.channels.push_back(channel);
    model.animations.push_back(animation);
    return model;
}

}  // namespace

TEST(GltfReferences, OurReaderReadsTheSecondLibrarysFiles) {
    TempDir tmp;
    const tinygltf::Model model = skinnedTriangle();
    tinygltf::TinyGLTF writer;
    // The second flag after the path embeds the buffers. It is false here and true in the next
    // call, so the reader meets both forms of the same model.
    ASSERT_TRUE(writer.WriteGltfSceneToFile(&model, tmp.file("side.gltf"), false, false, true, false));
    ASSERT_TRUE(writer.WriteGltfSceneToFile(&model, tmp.file("embedded.gltf"), false, true, true, false));
    // Shows that the first document really depends on a side file.
    ASSERT_TRUE(doesFileExist(tmp.file("tiny.bin")));
    for (const char* name : {"side.gltf", "embedded.gltf"}) {
        SCOPED_TRACE(name);
        korvilan::GltfReader reader(tmp.file(name));
        std::vector<float> vertices, uv;
        std::vector<std::vector<size_t>> faces;
        korvilan::BonesData bones;
        std::vector<korvilan::Node> nodes;
        std::vector<korvilan::Animation> animations;
        reader.GetMesh(&vertices, &faces, &uv, nullptr, nullptr, &bones, nullptr, &nodes, &animations);
        EXPECT_EQ(vertices, (std::vector<float>{0, 0, 0, 2, 0, 0, 0, 2, 0}));
        EXPECT_EQ(faces, (std::vector<std::vector<size_t>>{{0, 1, 2}}));
        EXPECT_EQ(uv, (std::vector<float>{0, 0, 1, 0, 0, 1}));
        ASSERT_EQ(bones.links.size(), 3u);
        // The last vertex's first link, which carries its full weight.
        EXPECT_EQ(bones.links[2][0].weight, 1.0f);
        // Joints come back as node indices, not as places in the skin's list.
        EXPECT_EQ(bones.joints, std::vector<int>{1});
        EXPECT_EQ(bones.rootBone, 1);
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes[1].name, "joint");
        EXPECT_TRUE(nodes[1].isJoint);
        // The y translation of the inverse bind matrix, stored as -1 in skinnedTriangle.
        EXPECT_NEAR(nodes[1].inverseBindPose.tvec.at<double>(1), -1.0, 1e-9);
        ASSERT_EQ(animations.size(), 1u);
        EXPECT_EQ(animations[0].name, "turn");
        // nodesAnimation is indexed by node, so the joint's keys are at 1. The quaternions keep
        // the x, y, z, w order of the file.
        EXPECT_EQ(animations[0].nodesAnimation[1].quaternions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0.6f, 0.8f}));
    }
}

TEST(GltfReferences, SecondLibraryLoadsTheSameCounts) {
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        // A fresh folder for each scenario, so a document cannot lean on files that another one
        // left behind.
        TempDir tmp;
        const std::vector<std::string> paths = scenario.write(tmp);
        tinygltf::Model model;
        std::string messages;
        ASSERT_TRUE(loadWithTinyGltf(paths[0], model, messages)) << messages;
        Counts counts;
        for (const tinygltf::Mesh& mesh : model.meshes) {
            // at() throws when a mesh has no POSITION, which fails the test instead of counting
            // nothing.
            counts.vertices += model.accessors[mesh.primitives[0].attributes.at("POSITION")].count;
            counts.morphTargets += mesh.primitives[0].targets.size();
        }
        for (const tinygltf::Skin& skin : model.skins) counts.joints += skin.joints.size();
        for (const tinygltf::Animation& animation : model.animations) counts.channels += animation.channels.size();
        EXPECT_EQ(counts.vertices, scenario.counts.vertices);
        EXPECT_EQ(counts.morphTargets, scenario.counts.morphTargets);
        EXPECT_EQ(counts.joints, scenario.counts.joints);
        EXPECT_EQ(counts.channels, scenario.counts.channels);
        // tinygltf leaves -1 here when a document names no default scene, so this also requires
        // the "scene" entry.
        EXPECT_EQ(model.defaultScene, 0);
    }
}

#else

// The same test names exist in both builds, so a build without the library reports a skip rather
// than silently having fewer tests.
TEST(GltfReferences, SecondLibraryLoadsTheSameCounts) { GTEST_SKIP() << "built without tinygltf"; }
TEST(GltfReferences, OurReaderReadsTheSecondLibrarysFiles) { GTEST_SKIP() << "built without tinygltf"; }

#endif
