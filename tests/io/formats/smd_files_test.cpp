// SMD files with skeletons, and the bone records they share with the glTF code.
#include "io/model_file.h"

#include "foundation/file_system.h"
#include "io/formats/format_fixtures.h"
#include "io/skeleton_records.h"
#include "support/cv_assert.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace format_fixtures;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace korvilan {
// Found by argument-dependent lookup when link lists are compared.
static bool operator==(const BoneLink& a, const BoneLink& b) {
    // Weights are compared exactly, with no tolerance. That works because the linked weights the
    // tests expect back, such as 0.25, 0.5 and 1, have exact binary forms and survive the trip
    // through text unchanged.
    return a.boneIndex == b.boneIndex && a.weight == b.weight;
}
}  // namespace korvilan

namespace {

using Links = std::vector<std::vector<korvilan::BoneLink>>;

// Builds a skeleton of a root and one child. The quotation marks are part of the stored names,
// because the expected file text has them and the reader hands them back in the name. Entry i of
// links belongs to vertex i, so callers that write triangles must pass one list per vertex, an
// empty one for a vertex without bones.
korvilan::BonesData twoBones(Links links) {
    korvilan::BonesData bones;
    bones.bones[0].name = "\"root\"";
    bones.bones[0].parent = -1;
    bones.bones[1].name = "\"spine\"";
    bones.bones[1].parent = 0;
    bones.links = std::move(links);
    return bones;
}

// Holds every output of one load. The tests use a new object for each file, so nothing left from
// an earlier load can satisfy a check.
struct SmdRead {
    Points vertices, normals;
    Faces faces;
    Uv uv;
    korvilan::MaterialData materials;
    korvilan::BonesData bones;
    std::string skeleton;
    void load(const std::string& path) {
        morvane::loadModelFromSMD(path, &vertices, &normals, &faces, &uv, &materials, &bones, &skeleton);
    }
};

// Stops right after the "triangles" keyword, so a test can append material lines, corner lines and
// the closing "end", or leave them out to make a broken file.
const char* const kHead = "version 1\nnodes\n0 root -1\nend\nskeleton\nend\ntriangles\n";

}  // namespace

class SmdFiles : public testing_support::TempDirTest {};

TEST_F(SmdFiles, WriterText) {
    const Points v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Points n(3, {0, 0, 1});
    const Faces f = {{0, 1, 2}};
    const Uv uv = {{{0, 0}, {1, 0}, {0.5, 1}}};
    // Vertex 0 has two links, vertex 1 none and vertex 2 one, which covers the three forms of a
    // corner line. Bones 3 and 4 are not in the two-bone skeleton; the expected text shows their
    // numbers passing through unchanged.
    const korvilan::BonesData bones = twoBones({{{3, 0.5f}, {4, 0.5f}}, {}, {{1, 1}}});
    korvilan::MaterialData materials;
    materials.names = {"skin"};
    materials.faceMaterials = {0};
    const std::string path = tmp.file("m.smd");
    morvane::saveModelToSMD(path, &v, &n, &f, &uv, &materials, &bones, nullptr, false);
    // A corner line holds a bone, position, normal, uv, link count and then bone and weight pairs.
    // Vertex 0 gives "3", the bone of its first link, then 0 0 0, 0 0 1, 0 0, and "2 3 0.5 4 0.5".
    // Vertex 1 has no links, so its line opens with 0 and ends in a count of 0 and a space. The
    // built-in skeleton block keeps bare "\n" endings while the lines around it use "\r\n", so the
    // comparison must be on raw bytes.
    EXPECT_EQ(TempDir::read(path),
              "version 1\r\nnodes\r\n  0 \"root\" -1\r\n  1 \"spine\" 0\r\nend\r\nskeleton\nend\ntriangles\r\nskin\r\n"
              "  3 0 0 0 0 0 1 0 0 2 3 0.5 4 0.5\r\n  0 1 0 0 0 0 1 1 0 0 \r\n  1 0 1 0 0 0 1 0.5 1 1 1 1\r\nend\r\n");

    // Without bones: the header and the skeleton block only; without materials, "stub".
    morvane::saveModelToSMD(path, &v, &n, &f, &uv, &materials, nullptr, nullptr, false);
    EXPECT_EQ(TempDir::read(path), "version 1\r\nskeleton\nend\n");
    const std::string skeleton = "skeleton\r\ntime 0\r\nend\r\n";
    // Missing normals and uv are written as zeros, which keeps the later fields of the corner line
    // in place. The skeleton text that is passed in takes the place of the built-in block and is
    // copied as it stands.
    morvane::saveModelToSMD(path, &v, nullptr, &f, nullptr, nullptr, &bones, &skeleton, false);
    EXPECT_NE(TempDir::read(path).find("end\r\nskeleton\r\ntime 0\r\nend\r\ntriangles\r\nstub\r\n"
                                       "  3 0 0 0 0 0 0 0 0 2 3 0.5 4 0.5\r\n"),
              std::string::npos);
}

// The writer ends its lines in "\r\n"; the reader takes them back whole.
TEST_F(SmdFiles, RoundTripKeepsEveryPart) {
    const TexturedSquare m;
    // The file stores links per corner, not per vertex, so vertices 1 and 2, used by both faces,
    // are written twice. The reader has to merge them by position to give these four lists back,
    // including the empty one.
    const Links links = {{{0, 1}}, {{0, 0.5f}, {1, 0.5f}}, {}, {{1, 0.25f}}};
    const korvilan::BonesData bones = twoBones(links);
    korvilan::MaterialData materials;
    materials.names = {"skin", "eyes"};
    // Face 0 uses "eyes" and face 1 uses "skin". The reader numbers materials as it meets them, so
    // "eyes" becomes 0 and "skin" 1, and {1, 0} comes back as {0, 1} with the names swapped to
    // match.
    materials.faceMaterials = {1, 0};
    const std::string skeleton = "skeleton\r\ntime 0\r\n  0 0 0 0 0 0 0\r\nend\r\n";
    const std::string path = tmp.file("m.smd");
    morvane::saveModelToSMD(path, &m.vertices, &m.normals, &m.faces, &m.uv, &materials, &bones, &skeleton, false);

    SmdRead r;
    r.load(path);
    EXPECT_EQ(r.vertices, m.vertices);
    EXPECT_EQ(r.normals, m.normals);
    EXPECT_EQ(r.faces, m.faces);
    EXPECT_EQ(r.uv, m.uv);                                                     // as stored: v is not flipped
    EXPECT_EQ(r.materials.names, (std::vector<std::string>{"eyes", "skin"}));  // in order of first use
    EXPECT_EQ(r.materials.faceMaterials, (std::vector<int16_t>{0, 1}));
    ASSERT_EQ(r.bones.bones.size(), 2u);
    EXPECT_EQ(r.bones.bones[0].name, "\"root\"");
    EXPECT_EQ(r.bones.bones[0].parent, -1);
    EXPECT_EQ(r.bones.bones[1].name, "\"spine\"");
    EXPECT_EQ(r.bones.bones[1].parent, 0);
    EXPECT_EQ(r.bones.links, links);
    EXPECT_EQ(r.skeleton, skeleton);

    Points v, n;
    Faces f;
    Uv uv;
    // After the rename just the upper-case name exists, so this load passes only if loadModel
    // picks the SMD reader whatever the case of the extension. The null outputs show that a caller
    // may leave out the texture, its name and the units.
    ASSERT_EQ(std::rename(path.c_str(), tmp.file("m.SMD").c_str()), 0);
    morvane::loadModel(tmp.file("m.SMD"), &v, &n, &f, &uv, nullptr, nullptr, nullptr);
    EXPECT_EQ(v, m.vertices);
    EXPECT_EQ(f, m.faces);
}

TEST_F(SmdFiles, ReaderMergesShiftsAndSkipsComments) {
    // Bone 0 is blender_implicit and is dropped, so the others move down by one: "root" goes from
    // 1 to 0, "spine" from 2 to 1, and the parent of "spine" from 1 to 0. Bone numbers in the
    // corner links must move with them, or they would point at the wrong bone.
    const std::string file =
        "// exported\nversion 1\nnodes\n0 blender_implicit -1\n1 \"root\" -1\n   // a bone comment\n"
        "2 \"spine\" 1\nend\nskeleton\n  // none\ntime 0\nend\ntriangles\nskin\n"
        "1  0 0 0  0 0 1  0 0  1 2 1\n1 1 0 0 0 0 1 1 0 1 1 1\n  // corner comment\n1 0 1 0 0 0 1 0 1 1 1 1\n"
        "eyes\n2 1 0 0 9 9 9 0 0 1 2 0.5\n2 0 1 0 0 0 1 0 1 0\n2 1 1 0 0 0 1 1 1 0\nend\n";
    SmdRead r;
    LogCapture log;
    r.load(tmp.write("m.smd", file));
    EXPECT_TRUE(log.contains("bone: 0 blender_implicit -1 detected! Remove it!", google::GLOG_WARNING));
    ASSERT_EQ(r.bones.bones.size(), 2u);
    EXPECT_EQ(r.bones.bones[0].name, "\"root\"");
    EXPECT_EQ(r.bones.bones[0].parent, -1);
    EXPECT_EQ(r.bones.bones[1].name, "\"spine\"");
    EXPECT_EQ(r.bones.bones[1].parent, 0);
    EXPECT_EQ(r.vertices, (Points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
    // The six corners hold four different positions. The second triangle starts at (1, 0, 0) and
    // (0, 1, 0), which are already vertices 1 and 2, and adds only (1, 1, 0) as vertex 3.
    EXPECT_EQ(r.faces, (Faces{{0, 1, 2}, {1, 2, 3}}));
    EXPECT_EQ(r.normals[1], cv::Point3f(0, 0, 1));  // the first corner at a position decides
    // File bone 2 in the first corner becomes 1, and file bone 1 becomes 0. Vertex 1 keeps the
    // link of its first corner; the later "2 0.5" at the same position is dropped. Vertex 3 has a
    // link count of 0 but still gets an empty entry, so links stays as long as vertices.
    EXPECT_EQ(r.bones.links, (Links{{{1, 1}}, {{0, 1}}, {{0, 1}}, {}}));
    EXPECT_EQ(r.materials.faceMaterials, (std::vector<int16_t>{0, 1}));
    // The comment line is gone from the returned text and the bare "\n" endings have become
    // "\r\n".
    EXPECT_EQ(r.skeleton, "skeleton\r\ntime 0\r\nend\r\n");
}

// Bone names are quoted and may hold spaces, as in the common "Bip01 Pelvis"; the importer
// builds the chain Bip01, Bip01 Pelvis, Bip01 Spine from this file too.
TEST_F(SmdFiles, QuotedBoneNamesMayHoldSpaces) {
    SmdRead r;
    // Spaces between fields vary in number and are skipped, while those inside quotes belong to
    // the name, so the double space in "Bip01  Spine" must survive. Splitting the line on spaces
    // would take Pelvis" for the parent.
    r.load(tmp.write("q.smd", "version 1\nnodes\n0 \"Bip01\" -1\n1  \"Bip01 Pelvis\"  0\n2 \"Bip01  Spine\" 1\n"
                              "end\nskeleton\nend\ntriangles\nend\n"));
    ASSERT_EQ(r.bones.bones.size(), 3u);
    EXPECT_EQ(r.bones.bones[1].name, "\"Bip01 Pelvis\"");
    EXPECT_EQ(r.bones.bones[1].parent, 0);
    EXPECT_EQ(r.bones.bones[2].name, "\"Bip01  Spine\"");
    EXPECT_EQ(r.bones.bones[2].parent, 1);

    korvilan::BonesData bones = twoBones({});
    bones.bones[1].name = "\"left arm\"";
    const std::string path = tmp.file("w.smd");
    // The skeleton is written even though every mesh pointer is null, so a file can carry bones
    // alone.
    morvane::saveModelToSMD(path, nullptr, nullptr, nullptr, nullptr, nullptr, &bones, nullptr, false);
    SmdRead back;
    LogCapture log;
    back.load(path);
    ASSERT_EQ(back.bones.bones.size(), 2u);
    EXPECT_EQ(back.bones.bones[1].name, "\"left arm\"");
    EXPECT_EQ(back.bones.bones[1].parent, 0);

    SmdRead open;  // an unclosed quote takes the rest of the line, leaving no parent
    open.load(tmp.write("o.smd", "version 1\nnodes\n0 \"root -1\nend\n"));
    EXPECT_TRUE(log.contains("loadModelFromSMD incorrect format, could not read parent bone, aborting..."));
    // The name is stored before the parent is read, so the bone remains after the load gives up.
    // It has its opening quote and everything after it, including the -1 meant as the parent.
    EXPECT_EQ(open.bones.bones[0].name, "\"root -1");
}

TEST_F(SmdFiles, LongLinesAndOddNumbers) {
    // A corner with many links is one long line; no part of it is cut.
    std::ostringstream corner;
    // Bone 0, position 0 0 0, normal 0 0 1, uv 0 0, then a count of 3000 links, each added as a
    // pair by the loop below.
    corner << "0 0 0 0 0 0 1 0 0 3000";
    for (int k = 0; k < 3000; ++k) corner << " " << k << " 0.5";
    const std::string nan = "0 nan nan nan 0 0 1 0 0 0\n";
    SmdRead r;
    // The first triangle is the long corner and two NaN corners, the second is NaN, the 1e39
    // corner and NaN. NaN is unequal to itself, so a plain comparison of positions would make a
    // new vertex for each of the four NaN corners; merged, they are all vertex 1. The values of
    // 1e39 exceed the float range of about 3.4e38 and are read as infinity, not refused.
    r.load(tmp.write("l.smd", std::string(kHead) + "m\n" + corner.str() + "\n" + nan + nan + "m\n" + nan +
                                  "0 1e39 -1e39 0 0 0 1 0 0 0\n" + nan + "end\n"));
    ASSERT_EQ(r.bones.links.size(), r.vertices.size());
    ASSERT_EQ(r.bones.links[0].size(), 3000u);
    EXPECT_EQ(r.bones.links[0][2999].boneIndex, 2999);
    EXPECT_EQ(r.faces, (Faces{{0, 1, 1}, {1, 2, 1}}));  // every NaN position is one vertex
    EXPECT_TRUE(std::isnan(r.vertices[1].x));
    EXPECT_TRUE(std::isinf(r.vertices[2].x));

    // Face materials are 16-bit: the material after the 32768th ends the load.
    std::string many = kHead;
    // The bound is inclusive, so 32769 materials are written, numbered 0 to 32768. The last number
    // does not fit int16_t, whose largest value is 32767. Every triangle repeats the same three
    // positions, which keeps the vertex count at three while the faces grow.
    for (int m = 0; m <= 32768; ++m) {
        many += "m" + std::to_string(m) + "\n0 0 0 0 0 0 1 0 0 0\n0 1 0 0 0 0 1 0 0 0\n0 0 1 0 0 0 1 0 0 0\n";
    }
    SmdRead big;
    LogCapture log;
    big.load(tmp.write("many.smd", many + "end\n"));
    EXPECT_TRUE(log.contains("loadModelFromSMD too many materials, aborting...", google::GLOG_ERROR));
    // The load stops before the refused material leaves a trace: names and faces both end at 32768
    // entries, and the last face has material 32767.
    EXPECT_EQ(big.faces.size(), 32768u);
    EXPECT_EQ(big.materials.names.size(), 32768u);
    EXPECT_EQ(big.materials.faceMaterials.back(), 32767);
}

TEST_F(SmdFiles, MissingPartsEndTheLoadKeepingWhatWasRead) {
    struct Case {
        std::string file;
        const char* message;
    };
    // A complete triangle with its material. Placed ahead of a broken one, it shows what a load
    // keeps when a later triangle fails.
    const std::string one = "m\n0 0 0 0 0 0 1 0 0 0\n0 1 0 0 0 0 1 0 0 0\n0 0 1 0 0 0 1 0 0 0\n";
    // Each file stops at a different field, in the order the reader takes them. "nodes " with a
    // trailing space is not the keyword. A blank line is not skipped either: among the nodes it is
    // a bone without an id, and among the triangles a corner without a bone. In "2 4 0.5" the
    // count promises two links, so the second bone index is what is missing; adding "5" moves the
    // failure on to its weight.
    const Case cases[] = {
        {"", " incorrect format, header section not found, aborting..."},
        {"version 1\n", " incorrect format, 'nodes' section not found, aborting..."},
        {"version 1\nnodes \n", " incorrect format, 'nodes' section not found, aborting..."},
        {"version 1\nnodes\nend\n", " incorrect format, 'skeleton' section not found, aborting..."},
        {"version 1\nnodes\nend\nskeleton\nend\n", " incorrect format, 'triangles' section not found, aborting..."},
        {"version 1\nnodes\n\nend\n", " incorrect format, could not read bone id, aborting..."},
        {"version 1\nnodes\n0\nend\n", " incorrect format, could not read bone name, aborting..."},
        {"version 1\nnodes\n0 root\nend\n", " incorrect format, could not read parent bone, aborting..."},
        {std::string(kHead) + one + "m\n", " could not read vertex, aborting..."},
        {std::string(kHead) + one + "m\n\n", " incorrect format, could not read parent bone id, aborting..."},
        {std::string(kHead) + one + "m\n0 1 2\n", " could not read coordinate, aborting..."},
        {std::string(kHead) + one + "m\n0 1 2 3 0 0\n", " could not read normal, aborting..."},
        {std::string(kHead) + one + "m\n0 1 2 3 0 0 1 0\n", " could not read uv, aborting..."},
        {std::string(kHead) + one + "m\n0 1 2 3 0 0 1 0 0\n", " could not read num bone links, aborting..."},
        {std::string(kHead) + one + "m\n0 1 2 3 0 0 1 0 0 2 4 0.5\n", " could not read link bone idx, aborting..."},
        {std::string(kHead) + one + "m\n0 1 2 3 0 0 1 0 0 2 4 0.5 5\n", " could not read bone weight, aborting..."},
    };
    for (const Case& t : cases) {
        SmdRead r;
        LogCapture log;
        r.load(tmp.write("x.smd", t.file));
        EXPECT_TRUE(log.contains(std::string("loadModelFromSMD") + t.message, google::GLOG_ERROR)) << t.message << "\n"
                                                                                                   << log.text();
        // Looks in the file text, not in the message, because one message also says 'triangles'
        // for a file that never gets that far.
        const bool triangles = t.file.find("triangles") != std::string::npos;
        EXPECT_EQ(r.faces.size(), triangles ? 1u : 0u) << t.message;  // the triangle before the fault stays
        // uv has one entry per face even after a failure, so the half-read triangle has left
        // nothing in either list.
        EXPECT_EQ(r.uv.size(), r.faces.size()) << t.message;
    }
    LogCapture log;
    SmdRead absent;
    absent.load(tmp.file("absent.smd"));
    EXPECT_TRUE(log.contains("Can't load mesh from " + tmp.file("absent.smd"), google::GLOG_ERROR));
}

TEST_F(SmdFiles, WriterNeedsTrianglesWithLinksAndKnownMaterials) {
    const TexturedSquare m;
    const korvilan::BonesData bones = twoBones(Links(4));
    // Three link lists for four vertices: the faces reach vertex 3, which has no list. The
    // underscore is needed because short is a keyword.
    const korvilan::BonesData short_ = twoBones(Links(3));
    const Faces quad = {{0, 1, 3, 2}};
    korvilan::MaterialData materials;
    materials.names = {"skin"};
    materials.faceMaterials = {0, 1};
    const std::string path = tmp.file("x.smd");
    // The second argument is the text of the failed condition, so rewording a condition in the
    // writer means changing it here too.
    EXPECT_CV_ASSERT(
        morvane::saveModelToSMD(path, &m.vertices, nullptr, &quad, nullptr, nullptr, &bones, nullptr, false),
        "face.size() == 3");
    EXPECT_CV_ASSERT(
        morvane::saveModelToSMD(path, &m.vertices, nullptr, &m.faces, nullptr, nullptr, &short_, nullptr, false),
        "index < vertices->size() && index < bones->links.size()");
    // There is one material name, but face 1 asks for material 1, so index 1 is not below the size
    // of 1.
    EXPECT_CV_ASSERT(
        morvane::saveModelToSMD(path, &m.vertices, nullptr, &m.faces, nullptr, &materials, &bones, nullptr, false),
        "!materials || (materials->faceMaterials[f] >= 0 && size_t(materials->faceMaterials[f]) < "
        "materials->names.size())");
    EXPECT_CV_ASSERT(
        morvane::saveModelToSMD(path, &m.vertices, &m.vertices, &quad, nullptr, nullptr, &bones, nullptr, false),
        "face.size() == 3");
    // None of the failed calls has left a file, so the checks have to come before the output is
    // opened.
    EXPECT_FALSE(doesFileExist(path));
}

TEST_F(SmdFiles, IndependentImporterLoadsTheWrittenFile) {
    if (!haveImporter()) GTEST_SKIP() << "assimp is not installed";
    const TexturedSquare m;
    const korvilan::BonesData bones = twoBones({{{0, 1}}, {{0, 0.5f}, {1, 0.5f}}, {{1, 1}}, {{1, 1}}});
    const std::string path = tmp.file("m.smd");
    morvane::saveModelToSMD(path, &m.vertices, &m.normals, &m.faces, &m.uv, nullptr, &bones, nullptr, false);
    const ImporterInfo info = importerInfo(path);
    ASSERT_TRUE(info.loaded) << info.output;
    EXPECT_EQ(info.faces, 2);
    EXPECT_EQ(info.vertices, 6);  // one per face corner
    EXPECT_EQ(info.bones, 2);
    // The match ends the line right after root, so a closing quote in the printed name would fail
    // it.
    EXPECT_NE(info.output.find("root\n"), std::string::npos) << info.output;
}

TEST(SkeletonRecords, DefaultsAndDeepCopies) {
    const korvilan::Bone bone;
    EXPECT_EQ(bone.parent, -1);
    EXPECT_TRUE(bone.name.empty() && bone.children.empty() && bone.extraMatrix.empty());
    // The infinity norm of a difference is the largest absolute difference of any element, so 0
    // means that the matrices are equal throughout.
    EXPECT_EQ(cv::norm(bone.inverseBindMatrix, cv::Mat::eye(4, 4, CV_32F), cv::NORM_INF), 0);
    EXPECT_EQ(bone.inverseBindMatrix.type(), CV_32F);
    EXPECT_EQ(cv::norm(bone.translation, cv::Mat::zeros(3, 1, CV_32F), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(bone.rotation, cv::Mat::zeros(4, 1, CV_32F), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(bone.scale, cv::Mat::ones(3, 1, CV_32F), cv::NORM_INF), 0);
    const korvilan::BonesData data;
    EXPECT_EQ(data.rootBone, -1);

    korvilan::Bone source;
    source.name = "hip";
    source.parent = 2;
    source.children = {4, 5};
    // This matrix holds doubles while the others hold floats. The element type given to at<> below
    // has to follow that, or the bytes would be misread.
    source.extraMatrix = cv::Mat::ones(2, 2, CV_64F);
    korvilan::Bone copy(source);
    korvilan::Bone assigned;
    assigned = source;
    // Copying a cv::Mat shares its pixels, so a member-by-member copy of a Bone would still point
    // into the source. Writing 7 through both the constructed and the assigned copy, then finding
    // 0 and 1 still in source, shows that both paths clone the matrices.
    for (korvilan::Bone* b : {&copy, &assigned}) {
        EXPECT_EQ(b->name, "hip");
        EXPECT_EQ(b->parent, 2);
        EXPECT_EQ(b->children, (std::vector<int>{4, 5}));
        b->translation.at<float>(0) = 7;
        b->extraMatrix.at<double>(0) = 7;
    }
    EXPECT_EQ(source.translation.at<float>(0), 0);
    EXPECT_EQ(source.extraMatrix.at<double>(0), 1);
    korvilan::Bone& self = source;
    // Assigning through the reference makes source and target the same object. Its name and matrix
    // contents must outlive the assignment, so the operator may not clear its target before it
    // reads from it.
    source = self;
    EXPECT_EQ(source.name, "hip");
    EXPECT_EQ(source.scale.at<float>(2), 1);
}
