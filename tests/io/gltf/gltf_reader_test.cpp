// The glTF reader: documents of our writer read back, parse rules on small hand-written
// documents, references and streams, and hostile documents.
#include "io/gltf/gltf_reader.h"

#include "foundation/file_system.h"
#include "io/gltf/gltf_fixtures.h"
#include "io/gltf/gltf_json.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <functional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace gltf_fixtures;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

using BoneFrames = std::map<float, std::map<int, korvilan::Bone>>;

// Everything GetMesh can give.
struct Everything {
    // GetMesh fills these through pointers. Positions and texture coordinates are plain float
    // lists, three and two values to a point, so expected data has to be flattened before it is
    // compared.
    std::vector<float> vertices, facesUv;
    std::vector<std::vector<size_t>> faces;
    cv::Mat texture;
    std::vector<std::vector<float>> blendshapes;
    korvilan::BonesData bones;
    std::vector<BoneFrames> boneAnimations;
    std::vector<korvilan::Node> nodes;
    std::vector<korvilan::Animation> animations;

    // Passes no null pointer, so every output of GetMesh is produced in one call. The tests below
    // pass null for outputs they do not want, which leaves those parts out of the call.
    void read(korvilan::GltfReader& reader) {
        reader.GetMesh(&vertices, &faces, &facesUv, &texture, &blendshapes, &bones, &boneAnimations, &nodes,
                       &animations);
    }
};

// Writes each point as x, y, z in list order, the layout GetMesh uses for vertices and
// blendshapes: four points become 12 floats.
std::vector<float> flat(const std::vector<cv::Point3f>& points) {
    std::vector<float> values;
    for (const cv::Point3f& p : points) values.insert(values.end(), {p.x, p.y, p.z});
    return values;
}

// Reads the elements row by row as floats without converting them, so the matrix must really hold
// CV_32F.
std::vector<float> values(const cv::Mat& m) { return std::vector<float>(m.begin<float>(), m.end<float>()); }

// Unlike the float matrices of a Bone, the two vectors of a pose hold doubles, hence a separate
// overload. The flag picks the rotation vector or the translation.
std::vector<double> values(const PoseRT& pose, bool rotation) {
    const cv::Mat& v = rotation ? pose.rvec : pose.tvec;
    return std::vector<double>(v.begin<double>(), v.end<double>());
}

// For values that passed through a quaternion or matrix conversion, where exact equality is too
// strict. The size assertion returns from this helper alone, before the loop could index past the
// shorter list; the calling test carries on.
void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << i;
}

// Builds the avatar document with its bytes inside the JSON. The avatar must be written first,
// because the data URI is made from what the writer's buffer holds at that moment; later additions
// to the buffer would not be in it.
std::string embeddedAvatar() {
    korvilan::GltfWriter writer;
    Avatar().write(writer);
    Json::Value buffer = korvilan::CreateBuffer(writer.buffer.data(), static_cast<int>(writer.buffer.size()), "");
    korvilan::InsertToJsonArray(writer.root["buffers"], buffer);
    return writer.GetJson();
}

// A reader over the document text alone, as the converter builds one from resources.
struct StreamReader {
    // The map keeps a plain pointer to document, so this object must stay alive and in place while
    // a reader is made from it.
    std::istringstream document;
    std::map<std::string, std::istream*> streams;
    explicit StreamReader(const std::string& text) : document(text) { streams["doc.gltf"] = &document; }
    // Successive calls would share one stream and its read position, so the tests build a new
    // StreamReader for each reader they need.
    korvilan::GltfReader make() { return korvilan::GltfReader("doc.gltf", streams); }
};

}  // namespace

// A document that cannot be opened is logged as an error and leaves an empty reader, with no
// failed check. A buffer that cannot be opened does fail a check, as the reference test below
// shows.
TEST(GltfReader, MissingFileLeavesTheReaderEmpty) {
    LogCapture log;
    korvilan::GltfReader reader("/nonexistent/model.gltf");
    EXPECT_TRUE(log.contains("Can't open gltf file!", google::GLOG_ERROR));
    EXPECT_TRUE(reader.root.isNull());
    EXPECT_TRUE(reader.meshes.empty() && reader.buffers.empty());
}

TEST(GltfReader, AvatarReadsBackFromSideFileAndFromDataUris) {
    TempDir tmp;
    korvilan::GltfWriter side;
    Avatar().write(side);
    side.WriteToFile(tmp.file("avatar.gltf"), tmp.file("avatar.bin"));
    tmp.write("embedded.gltf", embeddedAvatar());
    expectValid({tmp.file("avatar.gltf"), tmp.file("embedded.gltf")});

    // A second default Avatar serves as the expected value. This relies on the fixture giving the
    // same data each time it is constructed.
    const Avatar avatar;
    // The same expectations run on both forms, so a difference between loading a side file and
    // decoding a data URI shows up under the file's name.
    for (const char* name : {"avatar.gltf", "embedded.gltf"}) {
        SCOPED_TRACE(name);
        korvilan::GltfReader reader(tmp.file(name));
        Everything got;
        got.read(reader);
        EXPECT_EQ(got.vertices, flat(avatar.vertices));
        EXPECT_EQ(got.faces, avatar.faces);
        // One u, v pair for each face corner, not for each vertex: two triangles have six corners,
        // so 12 floats come back for four vertices.
        EXPECT_EQ(got.facesUv, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1}));
        EXPECT_EQ(got.texture.size(), cv::Size(8, 8));
        EXPECT_EQ(got.texture.channels(), 3);
        ASSERT_EQ(got.blendshapes.size(), 2u);
        EXPECT_EQ(got.blendshapes[1], flat(avatar.blendshapes[1]));

        // Bones: the joints and their ancestors, inverse bind matrices as stored.
        EXPECT_EQ(got.bones.rootBone, 1);
        // Bones are keyed by node index, not by position in the skin. With three bones the keys
        // here are 1, 2 and 3, the mesh node 0 having none.
        ASSERT_EQ(got.bones.bones.size(), 3u);
        EXPECT_EQ(got.bones.bones[1].children, std::vector<int>{2});
        EXPECT_EQ(got.bones.bones[2].children, std::vector<int>{3});
        EXPECT_EQ(values(got.bones.bones[2].translation), (std::vector<float>{0, 0.5f, 0}));
        // glTF stores matrices column by column and the 16 floats are kept in that order, so the
        // translation lies in the last row: y is at (3, 1), not at (1, 3). The same -0.75 comes
        // back as the y of inverseBindPose below.
        EXPECT_FLOAT_EQ(got.bones.bones[2].inverseBindMatrix.at<float>(3, 1), -0.75f);
        // Node indices in the order of the skin's joint list. A link's boneIndex is a position in
        // this list, not a node index, so boneIndex 1 here means node 2.
        EXPECT_EQ(got.bones.joints, (std::vector<int>{1, 2, 3}));
        ASSERT_EQ(got.bones.links.size(), 4u);
        for (size_t v = 0; v < 4; ++v) {
            for (size_t l = 0; l < 4; ++l) {
                EXPECT_EQ(got.bones.links[v][l].boneIndex, avatar.bones.links[v][l].boneIndex);
                EXPECT_EQ(got.bones.links[v][l].weight, avatar.bones.links[v][l].weight);
            }
        }

        // Nodes with their transforms.
        ASSERT_EQ(got.nodes.size(), 4u);
        EXPECT_EQ(got.nodes[0].name, "head_mesh");
        EXPECT_EQ(got.nodes[0].mesh, 0);
        EXPECT_EQ(got.nodes[0].skin, 0);
        EXPECT_FALSE(got.nodes[0].isJoint);
        // -1 stands for "no mesh", since 0 is a valid mesh index.
        EXPECT_EQ(got.nodes[1].mesh, -1);
        EXPECT_EQ(got.nodes[1].children, std::vector<int>{2});
        EXPECT_TRUE(got.nodes[3].isJoint);
        // The stored quaternion comes back as a rotation vector, axis times angle in radians: 0.1
        // about x.
        expectNear(values(got.nodes[2].pose, true), {0.1, 0, 0});
        expectNear(values(got.nodes[2].pose, false), {0, 0.5, 0});
        expectNear(values(got.nodes[2].inverseBindPose, false), {0, -0.75, 0});
        EXPECT_EQ(got.nodes[2].scale, cv::Point3f(1, 1, 1));

        // Animations: channels sharing an input share a time list.
        ASSERT_EQ(got.animations.size(), 1u);
        const korvilan::Animation& talk = got.animations[0];
        EXPECT_EQ(talk.name, "talk");
        // Two lists serve the whole animation, and a node's timeframeId is an index into them:
        // node 2 uses list 0 with three stamps, node 1 uses list 1 with two.
        EXPECT_EQ(talk.timeframes, (std::vector<std::vector<float>>{{0, 0.5f, 1}, {0, 1}}));
        ASSERT_EQ(talk.nodesAnimation.size(), 4u);
        EXPECT_EQ(talk.nodesAnimation[0].blendshapesCoeffs, avatar.animations[0].nodesAnimation[0].blendshapesCoeffs);
        EXPECT_EQ(talk.nodesAnimation[1].timeframeId, 1);
        EXPECT_TRUE(talk.nodesAnimation[1].scales.empty());
        EXPECT_EQ(talk.nodesAnimation[2].timeframeId, 0);
        // Four components for each of the three stamps in time list 0.
        EXPECT_EQ(talk.nodesAnimation[2].quaternions.size(), 12u);
        // Node 2 has rotation and translation keys, but they are not joined into poses here. The
        // bone frames further down are where both meet in one value.
        EXPECT_TRUE(talk.nodesAnimation[2].poses.empty());
        // Quaternions are in glTF order x, y, z, w. The second is a unit one, 0.36 + 0.64 = 1, so
        // it can be expected back exactly.
        EXPECT_EQ(talk.nodesAnimation[3].quaternions, (std::vector<float>{0, 0, 0, 1, 0, 0.6f, 0, 0.8f}));

        // Bone states by time: one entry per time stamp, rotation and translation in one bone.
        ASSERT_EQ(got.boneAnimations.size(), 1u);
        const BoneFrames& frames = got.boneAnimations[0];
        // The frames are the union of the time lists: {0, 0.5, 1} and {0, 1} share two stamps,
        // which leaves three.
        ASSERT_EQ(frames.size(), 3u);
        // A frame holds just the bones that have a key at that stamp. Bones keyed at 0 and 1 are
        // absent at 0.5 and are not interpolated.
        EXPECT_EQ(frames.at(0.5f).size(), 1u);
        const korvilan::Bone& neck = frames.at(1.0f).at(2);
        // Bone rotation stays a quaternion, whose x is the sine of half the angle, so this is a
        // turn of 0.2 radians about x.
        EXPECT_NEAR(neck.rotation.at<float>(0), std::sin(0.1), 1e-6);
        EXPECT_NEAR(neck.translation.at<float>(2), 0.02, 1e-6);
        // The two animation outputs differ here: the bone frame carries a scale for node 1, while
        // the scales of the same node in nodesAnimation came back empty above.
        EXPECT_EQ(values(frames.at(1.0f).at(1).scale), (std::vector<float>{1.5f, 1, 1}));
    }
}

TEST(GltfReader, LaterMeshesAreOffsetAndCoordinatesLaidOutPerCorner) {
    TempDir tmp;
    korvilan::GltfWriter writer;
    writePlainHierarchy(writer);
    writer.WriteToFile(tmp.file("plain.gltf"), tmp.file("plain.bin"));
    korvilan::GltfReader reader(tmp.file("plain.gltf"));
    std::vector<std::vector<size_t>> faces;
    std::vector<float> uv, uvWithoutFaces;
    reader.GetMesh(nullptr, &faces, &uv, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Mesh indices start at 0 in the document, and the reader adds the number of vertices before
    // them. The first mesh has three vertices, so the second mesh's 0, 1, 2 and 2, 1, 3 become 3,
    // 4, 5 and 5, 4, 6.
    EXPECT_EQ(faces, (std::vector<std::vector<size_t>>{{0, 1, 2}, {3, 4, 5}, {5, 4, 6}}));
    // Vertex 5 (the quad's vertex 2) is in two triangles: its coordinates appear twice.
    EXPECT_EQ(uv, (std::vector<float>{0, 0, 0.5f, 0, 0, 0.5f, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1}));
    // Coordinates are laid out by face corner, so the reader has to go through the faces even when
    // the caller did not ask for them.
    reader.GetMesh(nullptr, nullptr, &uvWithoutFaces, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(uvWithoutFaces, uv);
    // Faces already in the list are the caller's: they get no coordinates.
    std::vector<std::vector<size_t>> appended = {{100, 200, 300}};
    std::vector<float> appendedUv;
    reader.GetMesh(nullptr, &appended, &appendedUv, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // One face from the caller and three from the document: GetMesh appends to the list and does
    // not clear it.
    EXPECT_EQ(appended.size(), 4u);
    EXPECT_EQ(appendedUv, uv);
    cv::Mat texture;
    // Asking for a texture the document lacks is a failed check, not an empty image, so a caller
    // must pass null when there may be none.
    EXPECT_CHECK_FAILURE(reader.GetMesh(nullptr, nullptr, nullptr, &texture, nullptr, nullptr, nullptr, nullptr,
                                        nullptr),
                         "Check failed: textures.size() >= 1 ");
}

TEST(GltfReader, SkinBonesReachTheirTopmostAncestor) {
    TempDir tmp;
    korvilan::GltfWriter writer;
    SkinTree().write(writer);
    writer.WriteToFile(tmp.file("tree.gltf"), "");
    korvilan::GltfReader reader(tmp.file("tree.gltf"));
    korvilan::BonesData bones;
    std::vector<korvilan::Node> nodes;
    reader.GetMesh(nullptr, nullptr, nullptr, nullptr, nullptr, &bones, nullptr, &nodes, nullptr);
    // The skin names joints 2 and 5 only, but node 0 above them becomes the root bone, since its
    // transform moves them too.
    EXPECT_EQ(bones.rootBone, 0);
    ASSERT_EQ(bones.bones.size(), 3u);
    EXPECT_EQ(bones.bones[0].children, std::vector<int>{2});
    EXPECT_EQ(bones.bones[2].children, std::vector<int>{5});
    EXPECT_TRUE(bones.bones[5].children.empty());
    EXPECT_EQ(values(bones.bones[0].translation), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(values(bones.bones[5].scale), (std::vector<float>{2, 2, 2}));
    // The last quaternion component is the cosine of half the angle, so node 2 is turned by 0.2
    // radians. Exact equality holds because the value is stored and read as the same float.
    EXPECT_EQ(values(bones.bones[2].rotation)[3], std::cos(0.1f));
    EXPECT_EQ(bones.joints, (std::vector<int>{2, 5}));
    ASSERT_EQ(bones.links.size(), 4u);
    const std::vector<korvilan::BoneLink>& first = bones.links[0];
    // Position 1 in the joint list {2, 5}, so the first vertex follows node 5.
    EXPECT_EQ(first[0].boneIndex, 1);
    EXPECT_EQ(first[0].weight, 1.0f);
    // A vertex has four link slots. Unused ones hold index 0 with weight 0, so the weight, not the
    // index, tells whether a slot counts.
    for (int l = 1; l < 4; ++l) EXPECT_TRUE(first[l].boneIndex == 0 && first[l].weight == 0.0f);
    // Being a bone and being a joint differ: node 0 is in the bone map as an ancestor, yet it is
    // not marked, because the skin does not list it.
    for (int n = 0; n < 6; ++n) EXPECT_EQ(nodes[n].isJoint, n == 2 || n == 5) << n;
    EXPECT_EQ(nodes[5].scale, cv::Point3f(2, 2, 2));

    // Without inverse bind matrices, glTF's identities.
    Json::Value root = readJson(tmp.file("tree.gltf"));
    // Edits a copy, because the shared-joint case below starts from the unchanged root.
    Json::Value identities = root;
    identities["skins"][0].removeMember("inverseBindMatrices");
    StreamReader noMatrices(Json::StyledWriter().write(identities));
    korvilan::GltfReader noMatricesReader = noMatrices.make();
    korvilan::BonesData identityBones;
    // The nodes list still holds the first read's joints, marked as such. GetMesh has to rebuild
    // it, or the check that a joint is not yet marked would fail on this ordinary document.
    noMatricesReader.GetMesh(nullptr, nullptr, nullptr, nullptr, nullptr, &identityBones, nullptr, &nodes, nullptr);
    EXPECT_EQ(cv::norm(identityBones.bones[5].inverseBindMatrix, cv::Mat::eye(4, 4, CV_32F)), 0.0);
    EXPECT_TRUE(nodes[5].isJoint);
    EXPECT_EQ(cv::norm(nodes[5].inverseBindPose.tvec), 0.0);

    // Two skinned meshes that share a joint cannot be read.
    root["meshes"][1] = root["meshes"][0];
    // Node 6 now carries a copy of the first mesh with the same skin, so both meshes bring joints
    // 2 and 5.
    root["nodes"][6]["mesh"] = 1;
    root["nodes"][6]["skin"] = 0;
    StreamReader shared(Json::StyledWriter().write(root));
    korvilan::GltfReader sharedReader = shared.make();
    // A node has room for one inverse bind pose, and isJoint records that it is taken. The second
    // mesh finds its joint already marked and the check stops the read.
    EXPECT_CHECK_FAILURE(sharedReader.GetMesh(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nodes,
                                              nullptr),
                         "Check failed: !(*nodesData)[nodeIdx].isJoint ");
}

TEST(GltfReader, LongJointChainIsReadWhole) {
    // The skin's joints become a chain of n new nodes below node 6, the last one first; each
    // joint's walk to the root meets the walk before it.
    korvilan::GltfWriter writer;
    SkinTree().write(writer);
    Json::Value buffer = korvilan::CreateBuffer(writer.buffer.data(), static_cast<int>(writer.buffer.size()), "");
    korvilan::InsertToJsonArray(writer.root["buffers"], buffer);
    Json::Value& root = writer.root;
    // Nodes 6 to 100005. If the walk from every joint went up to the root, the chain would take
    // about five billion steps; stopping where an earlier walk has passed keeps the work in
    // proportion to the chain.
    const int first = 6, n = 100000, last = first + n - 1;
    // The stored matrices were written for a skin of two joints and would not cover 100000.
    // Without them the reader falls back to identities.
    root["skins"][0].removeMember("inverseBindMatrices");
    Json::Value& joints = root["skins"][0]["joints"];
    joints = Json::Value(Json::arrayValue);
    for (int j = first; j <= last; ++j) {
        root["nodes"][j] = Json::Value(Json::objectValue);
        if (j < last) root["nodes"][j]["children"][0] = j + 1;
        // Reverses the order: the deepest node, 100005, becomes joint 0 and node 6 the last joint.
        // The first walk then climbs the entire chain.
        joints[last - j] = j;
    }
    StreamReader document(Json::FastWriter().write(root));
    korvilan::GltfReader reader = document.make();
    korvilan::BonesData bones;
    reader.GetMesh(nullptr, nullptr, nullptr, nullptr, nullptr, &bones, nullptr, nullptr, nullptr);
    EXPECT_EQ(bones.rootBone, first);
    ASSERT_EQ(bones.bones.size(), static_cast<size_t>(n));
    // Asserts instead of expecting, so a broken chain stops at its first wrong link and does not
    // print thousands of failures.
    for (int j = first; j < last; ++j) ASSERT_EQ(bones.bones[j].children, std::vector<int>{j + 1}) << j;
    EXPECT_TRUE(bones.bones[last].children.empty());
}

TEST(GltfReader, NodeTransformsAndParents) {
    // Node 1: a matrix turning 90 degrees about z and moving to (5, 6, 7), and a translation.
    StreamReader document(R"({"asset": {"version": "2.0"}, "nodes": [
        {"name": "a", "children": [2], "translation": [1, 2]},
        {"children": [2], "translation": [1, 1, 1],
         "matrix": [0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1]},
        {"rotation": [0, 0, 0, 2], "scale": [1, 2, 3]}]})");
    LogCapture log;
    korvilan::GltfReader reader = document.make();
    // Missing buffers are logged as an error but do not end the parse: the nodes checked below are
    // still read.
    EXPECT_TRUE(log.contains("Unable to parse buffers: null", google::GLOG_ERROR));
    EXPECT_FALSE(log.contains("animations"));
    // -1 reports an array that is absent, while an empty array gives 0, as the next test shows.
    EXPECT_EQ(reader.ParseAnimations(), -1);
    EXPECT_EQ(reader.ParseTextures(), -1);
    // The document gives two numbers; the missing z becomes 0.
    EXPECT_EQ(reader.nodes[0].translation, (std::vector<float>{1, 2, 0}));
    EXPECT_EQ(reader.nodes[2].parent, 1);  // the later parent wins
    std::vector<korvilan::Node> nodes;
    reader.GetMesh(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nodes, nullptr);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].name, "a");
    EXPECT_EQ(nodes[0].scale, cv::Point3f(1, 1, 1));
    expectNear(values(nodes[1].pose, true), {0, 0, CV_PI / 2});
    // The node's own translation wins over the (5, 6, 7) in its matrix, while the rotation above
    // is still taken from the matrix.
    expectNear(values(nodes[1].pose, false), {1, 1, 1});
    // The quaternion (0, 0, 0, 2) is not of unit length, yet it reads as no rotation.
    expectNear(values(nodes[2].pose, true), {0, 0, 0});
    EXPECT_EQ(nodes[2].scale, cv::Point3f(1, 2, 3));
}

TEST(GltfReader, PrimitivesAndOptionalArrays) {
    StreamReader document(R"({"asset": {"version": "2.0"}, "animations": [], "images": [], "nodes": [{"mesh": 0,
        "skin": 3}], "meshes": [{"primitives": [{"attributes": {"POSITION": 4, "TEXCOORD_0": 5}, "indices": 6,
        "targets": [{"POSITION": 7}, {}]}, {}, {}]}, {"primitives": 5}, {"primitives": [{}]}]})");
    LogCapture log;
    korvilan::GltfReader reader = document.make();
    // Counted once: the warning belongs to the mesh, not to each of its two extra primitives.
    EXPECT_EQ(log.count("Mesh contains several primitives. The first will be used"), 1u);
    EXPECT_TRUE(log.contains("Unable to parse primitives: 5", google::GLOG_ERROR));
    // Reading stops at the second mesh, whose primitives are a number, so the well-formed third
    // mesh is not reached and the first is kept.
    ASSERT_EQ(reader.meshes.size(), 1u);
    const korvilan::GltfMesh& mesh = reader.meshes[0];
    EXPECT_EQ(mesh.position, 4);
    EXPECT_EQ(mesh.texcoord, 5);
    EXPECT_EQ(mesh.indices, 6);
    EXPECT_EQ(mesh.joints, -1);
    // The second target has no POSITION. It keeps its slot as -1, so a target's position in the
    // list still matches its weight.
    EXPECT_EQ(mesh.targets, (std::vector<int32_t>{7, -1}));
    EXPECT_EQ(mesh.skin, -1);  // the mesh step stopped before the nodes gave skins
    EXPECT_EQ(reader.ParseAnimations(), 0);
    EXPECT_EQ(reader.ParseTextures(), 0);
    EXPECT_TRUE(reader.animations.empty() && reader.textures.empty());
}

TEST(GltfReader, AnimationRecordsKeepChannelOrderAndImagesTheirs) {
    TempDir tmp;
    cv::imwrite(tmp.file("a.png"), smallTexture());
    cv::imwrite(tmp.file("b.png"), cv::Mat(2, 3, CV_8UC1, cv::Scalar(7)));
    tmp.write("doc.gltf", R"({"asset": {"version": "2.0"},
        "images": [{"uri": "b.png", "name": "second"}, {"uri": "a.png"}, {"uri": "missing.png"}],
        "animations": [{"name": "one", "samplers": [{"input": 1, "output": 2, "interpolation": "STEP"}],
                        "channels": [{"sampler": 0, "target": {"node": 4, "path": "scale"}},
                                     {"sampler": 0, "target": {"node": 3, "path": "rotation"}}]},
                       {"channels": []}]})");
    korvilan::GltfReader reader(tmp.file("doc.gltf"));
    // The animation without channels is kept as well, so indices agree with the document.
    ASSERT_EQ(reader.animations.size(), 2u);
    const korvilan::GltfAnimation& one = reader.animations[0];
    EXPECT_EQ(one.name, "one");
    ASSERT_EQ(one.targets.size(), 2u);
    // Channels stay in document order, node 4 before node 3, and are not sorted by node.
    EXPECT_EQ(one.targets[0].node, 4);
    EXPECT_EQ(one.targets[1].path, "rotation");
    // The record holds the sampler's values directly, so both channels of sampler 0 have output 2
    // and no lookup is needed later.
    EXPECT_EQ(one.targets[1].output, 2);
    EXPECT_EQ(one.targets[1].interpolation, "STEP");
    ASSERT_EQ(reader.textures.size(), 3u);
    EXPECT_EQ(reader.textures[0].first, "second");
    EXPECT_EQ(reader.textures[0].second.type(), CV_8UC1);  // as stored
    EXPECT_EQ(reader.textures[1].second.size(), cv::Size(8, 8));
    // An image that cannot be read keeps its place with an empty matrix, so the images after it
    // would not shift.
    EXPECT_TRUE(reader.textures[2].second.empty());
    cv::Mat texture;
    reader.GetMesh(nullptr, nullptr, nullptr, &texture, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The first image of the document is the one returned. cv::Size is width by height, so the 2
    // rows and 3 columns of b.png give (3, 2).
    EXPECT_EQ(texture.size(), cv::Size(3, 2));
}

TEST(GltfReader, ReferencesStayInTheDocumentFolderOrTheStreams) {
    TempDir tmp;
    korvilan::GltfWriter writer;
    Avatar().write(writer, false);
    makeDirectoryWithParents(tmp.file("in"));
    writer.WriteToFile(tmp.file("in/model.gltf"), tmp.file("in/buffer.bin"));
    expectValid({tmp.file("in/model.gltf")});
    const Json::Value root = readJson(tmp.file("in/model.gltf"));
    const std::string document = Json::StyledWriter().write(root);

    // Built from streams, the buffer comes from the stream of its name, and nothing else.
    std::istringstream text(document), bytes(TempDir::read(tmp.file("in/buffer.bin")));
    // Keys are the names as the document writes them: the buffer's uri is looked up here as it
    // stands.
    std::map<std::string, std::istream*> streams = {{"model.gltf", &text}, {"buffer.bin", &bytes}};
    korvilan::GltfReader fromStreams("model.gltf", streams);
    std::vector<float> vertices;
    fromStreams.GetMesh(&vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(vertices.size(), 12u);
    // The first stream has already been read, so the next reader needs a new one over the same
    // text.
    std::istringstream again(document);
    std::map<std::string, std::istream*> documentOnly = {{"model.gltf", &again}};
    EXPECT_CHECK_FAILURE(korvilan::GltfReader("model.gltf", documentOnly), "is not among the given streams");
    // The document's own name is looked up first, so this fails before any text is read and the
    // used stream does not matter.
    EXPECT_CHECK_FAILURE(korvilan::GltfReader("other.gltf", documentOnly), "Check failed: it != namesStreams.end() ");

    // From a file, references resolve inside the document's folder only, links followed.
    tmp.write("outside.bin", TempDir::read(tmp.file("in/buffer.bin")));
    // The link leads from inside the folder to its parent, so "up/outside.bin" has no ".." and
    // still ends outside.
    ASSERT_EQ(symlink(tmp.path().c_str(), tmp.file("in/up").c_str()), 0);
    ASSERT_EQ(symlink(tmp.file("outside.bin").c_str(), tmp.file("in/outside.bin").c_str()), 0);
    // Five ways out: a parent step, an absolute path, a parent step behind a subfolder, a linked
    // folder and a linked file. The folder "sub" does not exist yet at this point, so the refusal
    // cannot depend on it being there.
    for (const std::string& uri : {std::string("../outside.bin"), tmp.file("outside.bin"), std::string("sub/../../outside.bin"),
                                   std::string("up/outside.bin"), std::string("outside.bin")}) {
        SCOPED_TRACE(uri);
        Json::Value escaping = root;
        escaping["buffers"][0]["uri"] = uri;
        tmp.write("in/escaping.gltf", Json::StyledWriter().write(escaping));
        EXPECT_CHECK_FAILURE(korvilan::GltfReader(tmp.file("in/escaping.gltf")), "leaves the document's folder");
    }
    // What is not a file there is not data: a missing name, a folder, a pipe that would never end.
    makeDirectoryWithParents(tmp.file("in/sub"));
    // Opening a pipe for reading waits until something opens it for writing, so the reader has to
    // look at the kind of file before opening it. Otherwise this test would hang.
    ASSERT_EQ(mkfifo(tmp.file("in/pipe.bin").c_str(), 0600), 0);
    // These names stay inside the folder, so the failure is a different one: nothing could be
    // opened, as opposed to a reference that leaves the folder.
    for (const char* uri : {"gone.bin", ".", "sub", "sub/", "pipe.bin"}) {
        SCOPED_TRACE(uri);
        Json::Value missing = root;
        missing["buffers"][0]["uri"] = uri;
        tmp.write("in/missing.gltf", Json::StyledWriter().write(missing));
        EXPECT_CHECK_FAILURE(korvilan::GltfReader(tmp.file("in/missing.gltf")), "Check failed: ifs.is_open() ");
    }
    cv::imwrite(tmp.file("outside.png"), smallTexture());
    // The same kinds of reference are milder for an image: no check fails, and the texture keeps
    // its entry with an empty matrix.
    for (const char* uri : {"../outside.png", "up/outside.png", "sub", "pipe.bin"}) {
        SCOPED_TRACE(uri);
        Json::Value image = root;
        image["images"][0]["uri"] = uri;
        tmp.write("in/image.gltf", Json::StyledWriter().write(image));
        korvilan::GltfReader imageReader(tmp.file("in/image.gltf"));
        ASSERT_EQ(imageReader.textures.size(), 1u);
        EXPECT_TRUE(imageReader.textures[0].second.empty());
    }
}

TEST(GltfReader, DataPointerRefusesAnotherElementType) {
    StreamReader document(embeddedAvatar());
    korvilan::GltfReader reader = document.make();
    const int texcoord = reader.meshes[0].texcoord;
    LogCapture log;
    // A mismatch gives null and a logged error, not a failed check, so a caller must test the
    // pointer. The accessor holds FLOAT VEC2, and each of the two refused calls gets one of the
    // two wrong.
    EXPECT_EQ(reader.GetDataPointer(texcoord, korvilan::FLOAT, "VEC3"), nullptr);
    EXPECT_TRUE(log.contains("Invalid data type: VEC2. Expected: VEC3", google::GLOG_ERROR));
    EXPECT_EQ(reader.GetDataPointer(texcoord, korvilan::UNSIGNED_SHORT, "VEC2"), nullptr);
    EXPECT_TRUE(log.contains("Invalid component type: 5126. Expected: 5123", google::GLOG_ERROR));
    EXPECT_NE(reader.GetDataPointer(texcoord, korvilan::FLOAT, "VEC2"), nullptr);
}

TEST(GltfReader, HostileDocumentsFailChecksBeforeAnyBadAccess) {
    const Json::Value base = parseJson(embeddedAvatar());
    // One change to a good document and a part of the message it must cause. The message matters
    // as much as the failure: it shows that the intended check fired and not another one further
    // on.
    struct Case {
        const char* name;
        std::function<void(Json::Value&)> change;
        const char* message;
    };
    // Follows channel, sampler and output to the accessor and returns it for editing. Channel 0
    // holds weights for three stamps and two blendshapes: a count of 5 does not divide by three,
    // while 3 divides into one weight a stamp and then disagrees with the two blendshapes.
    const auto output = [](Json::Value& r, int channel) -> Json::Value& {
        const Json::Value& animation = r["animations"][0];
        return r["accessors"][animation["samplers"][animation["channels"][channel]["sampler"].asInt()]["output"]
                                  .asInt()];
    };
    const Case cases[] = {
        {"view of a missing buffer", [](Json::Value& r) { r["bufferViews"][0]["buffer"] = 1; }, "names buffer 1 of 1"},
        {"view beyond its buffer", [](Json::Value& r) { r["bufferViews"][0]["byteLength"] = 1 << 20; },
         "reaches beyond its buffer"},
        {"negative view offset", [](Json::Value& r) { r["bufferViews"][1]["byteOffset"] = -4; },
         "reaches beyond its buffer"},
        {"accessor beyond its view", [](Json::Value& r) { r["accessors"][1]["count"] = 1000; },
         "reaches beyond its buffer view"},
        {"accessor of a missing view", [](Json::Value& r) { r["accessors"][1]["bufferView"] = 99; },
         "names buffer view 99"},
        {"missing position accessor",
         [](Json::Value& r) { r["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 99; },
         "accessor 99 does not exist"},
        {"face beyond the vertices", [](Json::Value& r) { r["accessors"][1]["count"] = 3; },
         "has a face index beyond its vertices"},
        {"float indices", [](Json::Value& r) { r["accessors"][0]["componentType"] = 5126; },
         "indices of component type 5126"},
        {"positions as integers", [](Json::Value& r) { r["accessors"][1]["componentType"] = 5123; },
         "does not hold FLOAT VEC3"},
        {"misaligned floats",
         [](Json::Value& r) {
             // Floats must start at a multiple of four bytes, and 2 is not one.
             r["accessors"][1]["byteOffset"] = 2;
             // Keeps the range check quiet so that alignment is what fails: from byte 2, four
             // positions of 12 bytes would end at 50, past the 48 that four positions take, while
             // three end at 38.
             r["accessors"][1]["count"] = 3;
         },
         "is not aligned"},
        {"interleaved positions", [](Json::Value& r) { r["bufferViews"][1]["byteStride"] = 16; },
         "interleaved data is not read"},
        {"missing child", [](Json::Value& r) { r["nodes"][1]["children"][0] = 9; }, "has child 9"},
        {"missing mesh", [](Json::Value& r) { r["nodes"][0]["mesh"] = 5; }, "carries mesh 5"},
        {"missing skin", [](Json::Value& r) { r["nodes"][0]["skin"] = 5; }, "skin 5 does not exist"},
        {"missing joint node", [](Json::Value& r) { r["skins"][0]["joints"][0] = 40; }, "has joint 40"},
        {"parent cycle", [](Json::Value& r) { r["nodes"][3]["children"][0] = 1; }, "is its own ancestor"},
        {"child cycle whose nodes have a later parent",
         [](Json::Value& r) {
             // Closes the loop 2, 3, 2 through the children.
             r["nodes"][3]["children"][0] = 2;
             // Node 4 is new and also claims node 2. As the later parent wins, climbing from node
             // 2 now leads to node 4 and ends there, so the loop shows only when going down
             // through children.
             r["nodes"][4]["children"][0] = 2;
         },
         "is its own ancestor"},
        {"missing sampler", [](Json::Value& r) { r["animations"][0]["channels"][0]["sampler"] = 9; },
         "names sampler 9"},
        {"link beyond the joints", [](Json::Value& r) { r["skins"][0]["joints"].resize(1); },
         "beyond the skin's joints"},
        {"missing animated node", [](Json::Value& r) { r["animations"][0]["channels"][0]["target"]["node"] = 10; },
         "Check failed: animationTarget.node < nodes.size() "},
        {"negative animated node", [](Json::Value& r) { r["animations"][0]["channels"][0]["target"]["node"] = -1; },
         "Check failed: animationTarget.node >= 0 "},
        {"weights of another count", [output](Json::Value& r) { output(r, 0)["count"] = 5; },
         "Check failed: dataAccessor.count == animation.timeframes[animation.nodesAnimation[animationTarget.node]"
         ".timeframeId].size() * blendshapesCount "},
        {"weights of another target count", [output](Json::Value& r) { output(r, 0)["count"] = 3; },
         "Check failed: blendshapes->size() == blendshapesCount "},
        {"too few rotations", [output](Json::Value& r) { output(r, 2)["count"] = 2; }, "has too few elements"},
        {"text buffer", [](Json::Value& r) { r["buffers"][0]["uri"] = "data:text/plain,abc"; },
         "only base64 data URIs"},
        // Valid glTF that would read as other data than it holds.
        {"sparse morph target",
         [](Json::Value& r) {
             const int target = r["meshes"][0]["primitives"][0]["targets"][1]["POSITION"].asInt();
             r["accessors"][target]["sparse"] = parseJson(R"({"count": 1, "indices": {"bufferView": 0,
                 "componentType": 5125}, "values": {"bufferView": 1}})");
         },
         "sparse"},
        {"triangle strip", [](Json::Value& r) { r["meshes"][0]["primitives"][0]["mode"] = 5; }, "mode 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so changes do not add up.
        Json::Value root = base;
        c.change(root);
        StreamReader document(Json::StyledWriter().write(root));
        // Building and reading both belong inside, because some checks fire while the document is
        // parsed and others not before GetMesh follows the references.
        EXPECT_CHECK_FAILURE(
            {
                korvilan::GltfReader reader = document.make();
                Everything got;
                got.read(reader);
            },
            c.message);
    }
}

TEST(GltfReader, UnparsableTextLeavesAnEmptyDocument) {
    // The first text simply ends too early. The second nests deeper than JsonCpp allows by
    // default, where the library throws instead of returning a parse error; both must end in the
    // same log line and a null root.
    for (const std::string& text : {std::string("{\"asset\": "), std::string(5000, '[')}) {
        StreamReader document(text);
        LogCapture log;
        korvilan::GltfReader reader = document.make();
        EXPECT_TRUE(log.contains("Could not parse gltf file!", google::GLOG_ERROR));
        EXPECT_TRUE(reader.root.isNull());
    }
}
