// glTF model files through the model-file dispatch and the float-array loader.
#include "io/model_file.h"

#include "foundation/file_system.h"
#include "io/formats/format_fixtures.h"
#include "io/gltf/gltf_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <unistd.h>

using namespace gltf_fixtures;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// Output arrays of one float load. Vertices are flat x, y, z triples, so vertex i starts at 3 * i,
// and the tests compute their offsets that way.
struct FloatModel {
    std::vector<float> vertices, uv;
    std::vector<std::vector<size_t>> faces;
    cv::Mat texture;
    void load(const std::string& path, bool withTexture = false) {
        // A null pointer marks an output that is not wanted: morph targets, bones and animations
        // here, and the texture unless the caller asks for it.
        morvane::loadModelFromGLTFinFloat(path, &vertices, &faces, &uv, withTexture ? &texture : nullptr, nullptr,
                                          nullptr, nullptr);
    }
};

// Works in another folder while it lives.
class WorkingFolder {
public:
    // The old folder is stored before the change, because the destructor needs it to go back. If
    // either call fails the constructor throws, and since the object was never completed its
    // destructor does not run on an unfilled previous_.
    explicit WorkingFolder(const std::string& path) {
        if (!getcwd(previous_, sizeof previous_) || chdir(path.c_str()) != 0) throw std::runtime_error("chdir");
    }
    // The result is dropped on purpose, as a destructor has no good way to report that the way
    // back failed.
    ~WorkingFolder() { static_cast<void>(chdir(previous_)); }

private:
    char previous_[4096];
};

// The square with a seam: vertex 2 holds (0, 1) in one face and (0.5, 1) in the other.
format_fixtures::Uv seamUv() {
    format_fixtures::Uv uv = format_fixtures::TexturedSquare().uv;
    // Indexed by face, then corner: the first corner of the second face is the one that uses
    // vertex 2.
    uv[1][0] = {0.5, 1};
    return uv;
}

}  // namespace

class GltfFiles : public testing_support::TempDirTest {};

// Saves the same square once from points with per-face coordinates and once from flat floats, then
// holds both files to the same expectations, so the two save paths cannot drift apart.
TEST_F(GltfFiles, SeamCoordinatesSurvivePerCornerFromBothDispatches) {
    const format_fixtures::TexturedSquare square;
    const format_fixtures::Uv uv = seamUv();
    const cv::Mat texture = smallTexture();
    morvane::saveModel(tmp.file("points.gltf"), &square.vertices, nullptr, &square.faces, &uv, "t.png", &texture,
                       nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
    // The flat form lists the coordinates face by face and corner by corner: 2 faces of 3 corners
    // give 12 floats. The same array is input for the float save and the expected result of both
    // loads, so its order matters.
    std::vector<float> flatVertices, flatUv;
    for (const cv::Point3f& p : square.vertices) flatVertices.insert(flatVertices.end(), {p.x, p.y, p.z});
    for (const auto& face : uv) {
        for (const cv::Point2d& c : face) flatUv.insert(flatUv.end(), {float(c.x), float(c.y)});
    }
    morvane::saveFloatModel(tmp.file("flat.gltf"), &flatVertices, &square.faces, &flatUv, "t.png", &texture, nullptr,
                            PHYSICAL_UNITS_METERS, false);
    EXPECT_FALSE(doesFileExist(tmp.file("t.png")));  // the texture is embedded
    expectValid({tmp.file("points.gltf"), tmp.file("flat.gltf")});

    for (const char* name : {"points.gltf", "flat.gltf"}) {
        SCOPED_TRACE(name);
        FloatModel read;
        read.load(tmp.file(name), true);
        // Four vertices and the copy make 5 * 3 = 15 floats. One vertex can hold one coordinate
        // pair in glTF, so the seam forces the split.
        EXPECT_EQ(read.vertices.size(), 15u);  // vertex 2 has a copy
        // The loader returns coordinates per corner, not per vertex, which is why the result still
        // has 12 floats although the file stores 5 vertices.
        EXPECT_EQ(read.uv, flatUv);
        // Has to stop the test on failure, because the loops below index both faces.
        ASSERT_EQ(read.faces.size(), 2u);
        for (size_t f = 0; f < 2; ++f) {
            for (size_t c = 0; c < 3; ++c) {
                const cv::Point3f& expected = square.vertices[square.faces[f][c]];
                // Positions are compared rather than indices: a corner on the seam may point to
                // the copy, whose index differs from the one in the square while its position is
                // the same.
                const size_t at = 3 * read.faces[f][c];
                EXPECT_EQ(cv::Point3f(read.vertices[at], read.vertices[at + 1], read.vertices[at + 2]), expected);
            }
        }
        EXPECT_EQ(read.texture.size(), texture.size());
    }
}

// The buffer file takes its name from the model file. With one shared name the second save would
// overwrite the data that the first model still refers to.
TEST_F(GltfFiles, ModelsInOneFolderKeepTheirOwnBuffers) {
    const format_fixtures::TexturedSquare square;
    // Just the first three vertices are kept, so the one face taken with them must not refer to
    // the fourth.
    const std::vector<cv::Point3f> triangle(square.vertices.begin(), square.vertices.begin() + 3);
    const std::vector<std::vector<size_t>> oneFace(square.faces.begin(), square.faces.begin() + 1);
    const format_fixtures::Uv oneUv(square.uv.begin(), square.uv.begin() + 1);
    morvane::saveModel(tmp.file("a.gltf"), &square.vertices, nullptr, &square.faces, &square.uv, "", nullptr, nullptr,
                       nullptr, PHYSICAL_UNITS_METERS, false);
    morvane::saveModel(tmp.file("b.gltf"), &triangle, nullptr, &oneFace, &oneUv, "", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
    EXPECT_EQ(readJson(tmp.file("a.gltf"))["buffers"][0]["uri"].asString(), "a.bin");
    EXPECT_EQ(readJson(tmp.file("b.gltf"))["buffers"][0]["uri"].asString(), "b.bin");
    EXPECT_FALSE(doesFileExist(tmp.file("buffer.bin")));
    expectValid({tmp.file("a.gltf"), tmp.file("b.gltf")});
    // Both models are loaded after both saves, so two faces in the first one show that its buffer
    // outlived the second save.
    FloatModel a, b;
    a.load(tmp.file("a.gltf"));
    b.load(tmp.file("b.gltf"));
    EXPECT_EQ(a.faces.size(), 2u);
    EXPECT_EQ(b.faces.size(), 1u);
}

// Covers two different outcomes: a missing coordinate array stops the save before any file
// appears, while a request for encryption is logged and the model is still written, unencrypted.
TEST_F(GltfFiles, MissingArraysWriteNothingAndEncryptionIsRefused) {
    const format_fixtures::TexturedSquare square;
    const std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<std::vector<size_t>> f = {{0, 1, 2}};
    {
        // Both save functions are called without coordinates and must log the same message, hence
        // the count of 2. The block ends this capture before the next one begins, which keeps the
        // two counts apart.
        LogCapture log;
        morvane::saveModel(tmp.file("none.gltf"), &square.vertices, nullptr, &square.faces, nullptr, "", nullptr,
                           nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
        morvane::saveFloatModel(tmp.file("none.gltf"), &v, &f, nullptr, "", nullptr, nullptr, PHYSICAL_UNITS_METERS,
                                false);
        EXPECT_EQ(log.count("Unable to save model in GLTF. Some data is undefined!"), 2u);
        EXPECT_FALSE(doesFileExist(tmp.file("none.gltf")));
        EXPECT_FALSE(doesFileExist(tmp.file("none.bin")));
    }
    LogCapture log;
    // The last argument asks for encryption; the other saves pass false.
    morvane::saveModel(tmp.file("plain.gltf"), &square.vertices, nullptr, &square.faces, &square.uv, "", nullptr,
                       nullptr, nullptr, PHYSICAL_UNITS_METERS, true);
    EXPECT_EQ(log.count("Encription isn't implemented for GLTF"), 1u);
    EXPECT_EQ(readJson(tmp.file("plain.gltf"))["asset"]["version"].asString(), "2.0");
    // Six indices of 4 bytes, four positions of 12 bytes and four coordinate pairs of 8 bytes: 24
    // + 48 + 32 = 104 bytes, with no padding and no copied vertex, since this square has no seam.
    EXPECT_EQ(TempDir::read(tmp.file("plain.bin")).size(), 24u + 48u + 32u);
    expectValid({tmp.file("plain.gltf")});
}

TEST_F(GltfFiles, BareFileNamesLiveInTheWorkingFolder) {
    const format_fixtures::TexturedSquare square;
    FloatModel read;
    {
        // The load belongs inside the block too: a bare name is looked up in the working folder,
        // which changes back when the block ends.
        const WorkingFolder inTmp(tmp.path());
        morvane::saveModel("bare.gltf", &square.vertices, nullptr, &square.faces, &square.uv, "", nullptr, nullptr,
                           nullptr, PHYSICAL_UNITS_METERS, false);
        read.load("bare.gltf");
    }
    EXPECT_TRUE(doesFileExist(tmp.file("bare.bin")));
    expectValid({tmp.file("bare.gltf")});
    EXPECT_EQ(read.faces.size(), 2u);
}

TEST_F(GltfFiles, FloatLoaderPassesMorphTargetsBonesAndAnimations) {
    korvilan::GltfWriter writer;
    Avatar().write(writer);
    writer.WriteToFile(tmp.file("avatar.gltf"), tmp.file("avatar.bin"));
    std::vector<std::vector<float>> blendshapes;
    korvilan::BonesData bones;
    std::vector<std::map<float, std::map<int, korvilan::Bone>>> animations;
    // Geometry and texture are passed as null, so this also checks that the skeleton and animation
    // outputs can be had without them.
    morvane::loadModelFromGLTFinFloat(tmp.file("avatar.gltf"), nullptr, nullptr, nullptr, nullptr, &blendshapes, &bones,
                                      &animations);
    EXPECT_EQ(blendshapes.size(), 2u);
    // One link entry for each of the quad's 4 vertices, and below it one bone for each of the 3
    // joints.
    EXPECT_EQ(bones.links.size(), 4u);
    EXPECT_EQ(bones.bones.size(), 3u);
    ASSERT_EQ(animations.size(), 1u);
    // Frames are keyed by time. The avatar's two timelines, {0, 0.5, 1} and {0, 1}, have three
    // distinct times between them.
    EXPECT_EQ(animations[0].size(), 3u);
}
