// The glTF conversion of an avatar folder: the written document checked by the Khronos
// validator, by a second glTF library, and by the tests' own matrix code for the re-posed
// skeleton; then the conversion's failures.
#include "avatar/gltf/avatar_gltf_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "avatar/skeleton/skeleton_reposing.h"
#include "avatar_gltf_fixtures.h"
#include "foundation/file_system.h"
#include "support/matchers.h"

#ifdef PLENMOR_HAVE_TINYGLTF
#include <tiny_gltf.h>
#endif

namespace {

using namespace avatar_gltf_fixtures;
using testing_support::TempDir;
using testing_support::TempResourceFolder;

// Converts small avatar folders with convertAvatarToGLTF and reads the result back, both through
// outside readers and through the document's own buffers. A test puts the template into the
// resource store, writes an avatar folder with mesh, texture, blendshapes and skeleton, converts
// it, and compares the document with the fixture's arrays. The failure tests spoil one thing in an
// otherwise complete folder and look for the message that names it. Broken node hierarchies go
// straight to reposeSkeleton, without any folder. Store and avatar folder belong to the fixture,
// so each test using it starts with new ones.
class AvatarGltfConversion : public testing::Test {
protected:
    TempResourceFolder store_;
    TempDir avatar_;
    std::string folder() const { return avatar_.path(); }
};

// The tolerance is absolute and applies to each element. cv::Matx stores rows one after another,
// so a reported element 7 is row 1, column 3, the y translation.
void expectNear(const cv::Matx44d& a, const cv::Matx44d& b, double tolerance, const std::string& what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.val[i], b.val[i], tolerance) << what << " element " << i;
}

cv::Matx44d matrixAt(const std::vector<float>& values, size_t index) {
    cv::Matx44d m;  // column-major in glTF
    // Matrix number index starts at float 16 * index, and column c lies 4 * c further on: the x
    // translation of matrix 1 is m(0, 3), read from 16 + 12 + 0 = 28.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) m(r, c) = values[16 * index + 4 * c + r];
    return m;
}

TEST_F(AvatarGltfConversion, WritesAModelTheValidatorAndASecondLibraryAccept) {
    putTemplate(store_);
    AvatarFolder().write(folder());
    EXPECT_EQ(korvilan::convertAvatarToGLTF(folder(), folder()), 0);

    const gltf_fixtures::ValidatorReport report = gltf_fixtures::runValidator({avatar_.file("model.gltf")});
    if (report.ran) {
        EXPECT_TRUE(report.clean) << report.output;
    } else {
        // A validator that cannot run is a failure, not a skip, or a machine without it would pass
        // unchecked. The failure is not fatal, so the remaining checks still run.
        ADD_FAILURE() << "the Khronos validator did not run: " << report.output;
    }
    const Document document(folder());
    EXPECT_EQ(document.root["buffers"][0]["uri"].asString(), "buffer.bin");
    EXPECT_EQ(document.root["images"][0]["uri"].asString(), "model.png");
#ifdef PLENMOR_HAVE_TINYGLTF
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    ASSERT_TRUE(loader.LoadASCIIFromFile(&model, &error, &warning, avatar_.file("model.gltf"))) << error;
    const tinygltf::Primitive& primitive = model.meshes.at(0).primitives.at(0);
    EXPECT_EQ(model.accessors[primitive.attributes.at("POSITION")].count, 15u);  // 12 + the middle column
    EXPECT_EQ(primitive.targets.size(), 51u);
    ASSERT_EQ(model.skins.size(), 1u);
    EXPECT_EQ(model.skins[0].joints, templateJoints());
    // Six nodes but five joints: one node of the template is outside the skin, so node numbers and
    // joint slots must not be confused.
    EXPECT_EQ(model.nodes.size(), 6u);
    ASSERT_EQ(model.animations.size(), 1u);
    EXPECT_EQ(model.animations[0].name, "talk");
    // The test leaves the order of the channels open, so the paths are sorted before the
    // comparison.
    std::vector<std::string> paths;
    for (const tinygltf::AnimationChannel& channel : model.animations[0].channels) paths.push_back(channel.target_path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"rotation", "weights"}));
#else
    GTEST_SKIP() << "tinygltf is not installed: the second reading is left out";
#endif
}

// Re-posing, from the document alone: joints at the avatar's positions, inverse bind matrices
// that undo the joints' world matrices, and the template's local rotations.
TEST_F(AvatarGltfConversion, RePosesTheTemplateSkeletonOntoTheAvatarJoints) {
    // Two layouts of the same six nodes. With the hierarchy running against the index order, code
    // that visits nodes by index would meet a child before its parent's world pose is known; with
    // roots only, local and world poses must agree.
    for (const bool allRoots : {false, true}) {
        SCOPED_TRACE(allRoots ? "every node a root" : "hierarchy against the index order");
        TempResourceFolder store;
        putTemplate(store, allRoots);
        const AvatarFolder avatar;
        avatar.write(folder());
        korvilan::convertAvatarToGLTF(folder(), folder());
        const Document document(folder());
        const Json::Value& nodes = document.root["nodes"];
        ASSERT_EQ(nodes.size(), 6u);
        const std::vector<cv::Matx44d> world = worldMatrices(nodes);
        const std::vector<korvilan::Node> templ = templateNodes(allRoots);
        const std::vector<PoseRT> templateWorld = templateGlobalPoses(templ);
        for (size_t i = 0; i < 6; ++i) {
            // The translation column must be the avatar's joint while the rotation part must be
            // the template's: re-posing moves joints and does not turn them.
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(world[i](c, 3), cv::Vec3f(avatar.joints[i])[c], 1e-5) << "node " << i;
            // Local and world rotations stay the template's; a root's pose is its world pose.
            const cv::Matx44d local = localMatrix(nodes[static_cast<int>(i)]);
            const cv::Matx33d templateLocal(templ[i].pose.getRotationMatrix());
            const cv::Matx33d templateGlobal(templateWorld[i].getRotationMatrix());
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(local(r, c), templateLocal(r, c), 1e-6) << "node " << i;
                    EXPECT_NEAR(world[i](r, c), templateGlobal(r, c), 1e-6) << "node " << i;
                }
            }
        }
        const std::vector<float> inverseBind =
            document.values(document.root["skins"][0]["inverseBindMatrices"].asInt());
        const std::vector<int> joints = templateJoints();
        for (size_t j = 0; j < joints.size(); ++j) {
            // Inverse bind matrices are stored by slot in the skin, world matrices by node, so
            // joints[j] leads from one to the other. Their product is the identity when the bind
            // pose leaves the mesh where it is.
            expectNear(matrixAt(inverseBind, j) * world[joints[j]], cv::Matx44d::eye(), 1e-5,
                       "joint " + std::to_string(joints[j]));
        }
    }
}

// A vertex split at the seam keeps its source's displacements and links; weights that do not
// sum to one are divided by their sum.
TEST_F(AvatarGltfConversion, SplitVerticesKeepTheirSourceMorphsAndLinks) {
    putTemplate(store_);
    // The fixture's weights add up to 2.5 per vertex, so a stored 1.25 would have to come out as
    // 0.5.
    const AvatarFolder avatar(2.5f);
    avatar.write(folder());
    korvilan::convertAvatarToGLTF(folder(), folder());
    const Document document(folder());
    const std::vector<float> positions = document.values(document.attributes()["POSITION"].asInt());
    const std::vector<float> joints = document.values(document.attributes()["JOINTS_0"].asInt());
    const std::vector<float> weights = document.values(document.attributes()["WEIGHTS_0"].asInt());
    ASSERT_EQ(positions.size(), 3u * 15);
    std::vector<size_t> source(15);
    for (size_t i = 0; i < 15; ++i) {
        const P3 p(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
        // Finds the original of each written vertex by exact position, which needs coordinates to
        // pass through the conversion unchanged. A vertex with no match gets the index one past
        // the end, and the assertion below stops the test before that index is used.
        source[i] =
            static_cast<size_t>(std::find(avatar.vertices.begin(), avatar.vertices.end(), p) - avatar.vertices.begin());
        ASSERT_LT(source[i], avatar.vertices.size()) << "vertex " << i;
        // The first twelve keep their places, which leaves the copies at the end: 12, 13 and 14
        // come from 1, 5 and 9.
        if (i < 12) {
            EXPECT_EQ(source[i], i);
        }
    }
    EXPECT_EQ((std::vector<size_t>(source.begin() + 12, source.end())), (std::vector<size_t>{1, 5, 9}));
    const Json::Value& targets = document.root["meshes"][0]["primitives"][0]["targets"];
    ASSERT_EQ(targets.size(), 51u);
    for (Json::ArrayIndex t = 0; t < targets.size(); ++t) {
        // Sorted file names are the morph target order.
        const std::vector<std::string> sorted = [&] {
            std::vector<std::string> names = avatar.blendshapeNames;
            std::sort(names.begin(), names.end());
            return names;
        }();
        // Target t belongs to the t-th name in sorted order, while the fixture keeps its shapes in
        // an order of its own, so the name leads back to the right displacements.
        const size_t shape =
            static_cast<size_t>(std::find(avatar.blendshapeNames.begin(), avatar.blendshapeNames.end(), sorted[t]) -
                                avatar.blendshapeNames.begin());
        const std::vector<float> deltas = document.values(targets[t]["POSITION"].asInt());
        for (size_t i = 0; i < 15; ++i) {
            const P3& expected = avatar.blendshapes[shape][source[i]];
            // Compared exactly, without a tolerance: a copy at the seam must move just like its
            // source, or the seam would open when the shape is applied.
            EXPECT_EQ(P3(deltas[3 * i], deltas[3 * i + 1], deltas[3 * i + 2]), expected)
                << sorted[t] << " vertex " << i;
        }
    }
    for (size_t i = 0; i < 15; ++i) {
        float sum = 0;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(joints[4 * i + k], avatar.jointIndices[source[i]][k]) << "vertex " << i;
            EXPECT_NEAR(weights[4 * i + k], avatar.weights[source[i]][k] / 2.5f, 1e-6) << "vertex " << i;
            sum += weights[4 * i + k];
        }
        EXPECT_NEAR(sum, 1.f, 1e-6) << "vertex " << i;
    }
}

// The texture the document names: nothing for an empty name; copied beside a document written
// into another, new folder.
TEST_F(AvatarGltfConversion, NamesTheTextureThatLiesBesideTheDocument) {
    putTemplate(store_);
    AvatarFolder avatar;
    avatar.write(folder());
    const std::string elsewhere = avatar_.file("out/nested");
    korvilan::convertAvatarToGLTF(folder(), elsewhere);
    EXPECT_EQ(Document(elsewhere).root["images"][0]["uri"].asString(), "model.png");
    EXPECT_EQ(TempDir::read(elsewhere + "/model.png"), TempDir::read(avatar_.file("model.png")));
    gltf_fixtures::expectValid({elsewhere + "/model.gltf"});

    avatar.textureName.clear();
    // Only the mesh is written anew, now naming no texture; skeleton and blendshapes stay from the
    // first write. The old model.png is still there too, so its mere presence must not bring back
    // an image.
    morvane::saveModel(avatar_.file("model.ply"), &avatar.vertices, nullptr, &avatar.faces, &avatar.uv, "", nullptr,
                       nullptr, nullptr, PhysicalUnits(1), false);
    korvilan::convertAvatarToGLTF(folder(), folder());
    const Document document(folder());
    EXPECT_FALSE(document.root.isMember("images"));
    EXPECT_FALSE(document.root.isMember("materials"));
    gltf_fixtures::expectValid({avatar_.file("model.gltf")});
}

// Hidden files and sub-folders of the blendshape folder do not count.
TEST_F(AvatarGltfConversion, CountsOnlyTheBlendshapeFiles) {
    putTemplate(store_);
    AvatarFolder().write(folder());
    avatar_.write(std::string(kBlendshapeFolder) + "/.hidden.bin", "x");
    // The folder carries the .bin ending, so being a directory is the only thing that can exclude
    // it. Counting either extra entry would break the rule of exactly 51 shapes.
    makeDirectory(avatar_.file(std::string(kBlendshapeFolder) + "/extra.bin"));
    EXPECT_EQ(korvilan::convertAvatarToGLTF(folder(), folder()), 0);
}

TEST_F(AvatarGltfConversion, RefusesInconsistentFoldersClearly) {
    const std::string set = std::string(kBlendshapeFolder) + "/";
    struct Case {
        const char* name;
        // Receives the intact fixture and the folder already written from it. Cases that change
        // skeleton data take the fixture by value, edit that copy and write the skeleton again,
        // leaving the other files alone.
        std::function<void(const AvatarFolder&, const TempDir&)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"50 blendshapes",
         [&](const AvatarFolder&, const TempDir& d) { std::remove(d.file(set + "eyeBlinkLeft.bin").c_str()); },
         "blendshapesNames.size() == 51"},
        {"52 blendshapes",
         [&](const AvatarFolder&, const TempDir& d) { d.write(set + "zzz.bin", std::string(144, '\0')); },
         "blendshapesNames.size() == 51"},
        {"a file of another kind",
         [&](const AvatarFolder&, const TempDir& d) {
             // Renamed, not removed: the count stays at 51, so the ending is what has to be
             // refused.
             std::rename(d.file(set + "eyeBlinkLeft.bin").c_str(), d.file(set + "eyeBlinkLeft.bix").c_str());
         },
         "eyeBlinkLeft.bix is not a .bin file"},
        {"a name shorter than the extension",
         [&](const AvatarFolder&, const TempDir& d) {
             // The name is shorter than .bin itself, so comparing the last four characters without
             // looking at the length first would run past its start.
             std::rename(d.file(set + "eyeBlinkLeft.bin").c_str(), d.file(set + "a").c_str());
         },
         "a is not a .bin file"},
        {"no blendshape folder", [&](const AvatarFolder&, const TempDir& d) { cleanDirectory(d.file(set), true); },
         "dir != 0"},
        {"no mesh", [](const AvatarFolder&, const TempDir& d) { std::remove(d.file("model.ply").c_str()); },
         "model.ply does not exist"},
        {"no skeleton", [](const AvatarFolder&, const TempDir& d) { std::remove(d.file("skeleton.bin").c_str()); },
         "skeleton.bin does not exist"},
        {"a joint too few",
         [](AvatarFolder a, const TempDir& d) {
             a.joints.pop_back();
             a.writeSkeleton(d.path());
         },
         "nodesPoints.size() == nodes.size()"},
        {"fewer weight records than vertices",
         [](AvatarFolder a, const TempDir& d) {
             // Weights and indices shrink together, so the skeleton agrees with itself and
             // disagrees only with the mesh, eleven records against twelve vertices.
             a.weights.pop_back();
             a.jointIndices.pop_back();
             a.writeSkeleton(d.path());
         },
         "one weight record per vertex of model.ply"},
        {"a joint index past the skin",
         [](AvatarFolder a, const TempDir& d) {
             // The first index past the end, as slots 0 to 4 are joints. It would still be a legal
             // node number, since the template has six nodes, so the limit has to be the skin's
             // size.
             a.jointIndices[7][1] = 5;
             a.writeSkeleton(d.path());
         },
         "joint index 1 of vertex 7 in skeleton.bin is 5, outside the template's 5 joints"},
        {"a negative joint index",
         [](AvatarFolder a, const TempDir& d) {
             a.jointIndices[2][3] = -1;
             a.writeSkeleton(d.path());
         },
         "joint index 3 of vertex 2 in skeleton.bin is -1"},
        {"a vertex without weight",
         [](AvatarFolder a, const TempDir& d) {
             // Weights are divided by their sum, which is impossible when the sum is zero.
             a.weights[4] = cv::Vec4f(0, 0, 0, 0);
             a.writeSkeleton(d.path());
         },
         "vertex 4 in skeleton.bin has no positive weight"},
        {"a negative weight",
         [](AvatarFolder a, const TempDir& d) {
             a.weights[3][1] = -0.5f;
             a.writeSkeleton(d.path());
         },
         "weight 1 of vertex 3 in skeleton.bin is -0.5"},
        {"a joint position that is not a number",
         [](AvatarFolder a, const TempDir& d) {
             a.joints[2].y = std::numeric_limits<float>::quiet_NaN();
             a.writeSkeleton(d.path());
         },
         "position of node 2 in skeleton.bin is not finite"},
    };
    putTemplate(store_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir avatar;
        const AvatarFolder fixture;
        fixture.write(avatar.path());
        c.spoil(fixture, avatar);
        const std::string output = avatar.file("converted");
        // The message is matched as well, since a spoiled folder could fail for another reason and
        // hide that its own check is gone.
        EXPECT_CHECK_FAILURE(korvilan::convertAvatarToGLTF(avatar.path(), output), c.message);
        // The output folder is made first and stays, without a document.
        EXPECT_TRUE(doesDirectoryExist(output));
        EXPECT_FALSE(doesFileExist(output + "/model.gltf"));
    }
}

TEST_F(AvatarGltfConversion, NamesAMissingTemplate) {
    AvatarFolder().write(folder());
    EXPECT_CHECK_FAILURE(korvilan::convertAvatarToGLTF(folder(), folder()),
                         "the template resource templates/head/mobile/template.gltf cannot be read");
}

// The hierarchy faults the template's node lists may hold: clear failures, never an index
// past the nodes or a pose that depends on which parent listing wins.
TEST(SkeletonHierarchy, RefusesBrokenHierarchies) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> children;
        const char* message;
    };
    // The last two cases pass the two-parent rule: in {{}, {2}, {1}} nodes 1 and 2 have one parent
    // each, and in {{0}, {}, {}} node 0 has only itself. What betrays them is that no root leads
    // to these nodes.
    const Case cases[] = {
        {"child outside the nodes", {{1}, {3}, {}}, "node 1 lists child 3 outside the 3 nodes"},
        {"negative child", {{-1}, {}, {}}, "node 0 lists child -1 outside the 3 nodes"},
        {"two parents", {{2}, {2}, {}}, "node 2 is listed as a child of both node 0 and node 1"},
        {"one child listed twice", {{1, 1}, {}, {}}, "node 1 is listed as a child of both node 0 and node 0"},
        {"a cycle", {{}, {2}, {1}}, "Check failed: nodesFlags[nodeIndex] "},
        {"its own child", {{0}, {}, {}}, "Check failed: nodesFlags[nodeIndex] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<korvilan::Node> nodes(c.children.size(), gltf_fixtures::plainNode());
        for (size_t i = 0; i < nodes.size(); ++i) nodes[i].children = c.children[i];
        // One position per node, so the counts match and only the hierarchy can be at fault.
        EXPECT_CHECK_FAILURE(korvilan::reposeSkeleton(nodes, std::vector<cv::Point3f>(nodes.size())), c.message);
    }
}

}  // namespace

// A record naming one joint in two slots: the validator refuses repeated joints with weight, so
// the conversion joins them into one slot.
TEST_F(AvatarGltfConversion, JoinsAJointNamedInTwoSlots) {
    putTemplate(store_);
    AvatarFolder avatar;
    for (size_t v = 0; v < avatar.weights.size(); ++v) {
        // Joint 2 sits in slots 0 and 2 with 0.25 each, and again in slot 3 with no weight; joint
        // 1 has 0.5. Joined, the record gives one half to each joint.
        avatar.weights[v] = cv::Vec4f(0.25f, 0.5f, 0.25f, 0.f);
        avatar.jointIndices[v] = cv::Vec4i(2, 1, 2, 2);
    }
    avatar.write(folder());
    korvilan::convertAvatarToGLTF(folder(), folder());
    const gltf_fixtures::ValidatorReport report = gltf_fixtures::runValidator({avatar_.file("model.gltf")});
    ASSERT_TRUE(report.ran) << "run npm ci in tests/io/gltf_validator";
    // This is what shows the joining: the sums checked below would be the same if the joint were
    // still split over two slots.
    EXPECT_TRUE(report.clean) << report.output;
    const Document document(folder());
    const std::vector<float> joints = document.values(document.attributes()["JOINTS_0"].asInt());
    const std::vector<float> weights = document.values(document.attributes()["WEIGHTS_0"].asInt());
    ASSERT_EQ(joints.size(), weights.size());
    for (size_t i = 0; i < joints.size(); i += 4) {
        float onTwo = 0.f, onOne = 0.f;
        // A slot that names any joint but 2 is added to onOne, so unused slots must carry zero
        // weight, whichever joint they name.
        for (size_t k = 0; k < 4; ++k) (joints[i + k] == 2.f ? onTwo : onOne) += weights[i + k];
        EXPECT_NEAR(onTwo, 0.5f, 1e-6) << "vertex " << i / 4;
        EXPECT_NEAR(onOne, 0.5f, 1e-6) << "vertex " << i / 4;
    }
}
