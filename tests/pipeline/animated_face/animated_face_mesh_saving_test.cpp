/*
 * Saves the three-part mesh and reads the files back to see what reached the disk.
 * runSaveSplittedMeshes writes one file per texture part, while runSaveMesh writes the whole mesh
 * in the format its extension names. readPly loads results with the project's own reader, and
 * assimp, where installed, serves as a second opinion on PLY and OBJ. The remaining cases cover
 * malformed parts, which must leave the folder empty, and the handling of texture names, FBX,
 * encryption and a missing texture.
 */
#include "pipeline/animated_face/animated_face_mesh_saving.h"

#include "animated_face_fixtures.h"
#include "core/params/texturing_params.h"
#include "foundation/file_system.h"
#include "io/binary_ply.h"
#include "io/formats/format_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using animated_face_fixtures::threePartMesh;
using testing_support::TempDir;
using testing_support::TempDirTest;

struct ReadBack {
    std::vector<cv::Point3_<float>> vertices;
    std::vector<std::vector<size_t>> faces;
    std::vector<std::vector<cv::Point_<double>>> uv;
    std::vector<std::string> textureNames;
    std::vector<int> textureIndices;
};

ReadBack readPly(const std::string& path) {
    ReadBack r;
    std::string textureName;
    PhysicalUnits units = PHYSICAL_UNITS_UNKNOWN;
    // Null arguments leave out what the tests do not compare. The units are checked on each read,
    // so a file that does not declare metres fails whichever test reads it.
    morvane::loadModelFromBinPLY(path, &r.vertices, nullptr, &r.faces, &r.uv, nullptr, &textureName, &units, nullptr,
                                 nullptr, &r.textureNames, &r.textureIndices, false);
    EXPECT_EQ(units, PHYSICAL_UNITS_METERS) << path;
    return r;
}

class AnimatedFaceMeshSaving : public TempDirTest {};

TEST_F(AnimatedFaceMeshSaving, SplitPartsOfTheThreePartSubtype) {
    const korvilan::Mesh mesh = threePartMesh();
    const TexturingParams params(ANIMATED_FACE_PIPELINE_SUBTYPE_ORUK_MALE_V1, MESH_FORMAT_PLY);
    const std::string full = tmp.file("full"), bare = tmp.file("bare");
    makeDirectoryWithParents(full);
    makeDirectoryWithParents(bare);
    // File names are matched to texture parts by position: part 0 is head.ply, part 1 eyes.ply and
    // part 2 mouth.ply. The last argument chooses between faces with coordinates and bare
    // positions.
    korvilan::runSaveSplittedMeshes(mesh, full, params.splitMeshFilenames, true);
    korvilan::runSaveSplittedMeshes(mesh, bare, params.splitMeshFilenames, false);

    // Vertices are renumbered from 0 within each part, so the mouth's face {3, 7, 8} becomes {0,
    // 1, 2}. Vertex 3 belongs to both head and mouth and is written to each, which makes 10
    // vertices in the three files from 9 in the mesh.
    const struct {
        const char* file;
        std::vector<cv::Point3_<float>> vertices;
        std::vector<std::vector<size_t>> faces;
    } parts[] = {
        {"head.ply", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}}, {{0, 1, 2}, {2, 1, 3}}},
        {"eyes.ply", {{2, 0, 0}, {3, 0, 0}, {2, 1, 0}}, {{0, 1, 2}}},
        {"mouth.ply", {{1, 1, 0.5f}, {2, 2, 0}, {1, 2, 0.25f}}, {{0, 1, 2}}},
    };
    for (const auto& part : parts) {
        SCOPED_TRACE(part.file);
        const ReadBack withFaces = readPly(pathJoin(full, part.file));
        EXPECT_EQ(withFaces.vertices, part.vertices);
        EXPECT_EQ(withFaces.faces, part.faces);
        ASSERT_EQ(withFaces.uv.size(), part.faces.size());
        const ReadBack positions = readPly(pathJoin(bare, part.file));
        EXPECT_EQ(positions.vertices, part.vertices);
        EXPECT_TRUE(positions.faces.empty());
    }
    // Coordinates are normalised by the texture size (8 x 4) and follow their faces.
    const ReadBack mouth = readPly(pathJoin(full, "mouth.ply"));
    ASSERT_EQ(mouth.uv.size(), 1u);
    // The mouth is face 3 of the mesh, with pixel coordinates (6, 0), (8, 0) and (6, 4). Had it
    // been given the list of face 0, this x would be 2 / 8 instead of 1.
    EXPECT_NEAR(mouth.uv[0][1].x, 8.0 / 8.0, 1e-6);
    EXPECT_NEAR(mouth.uv[0][2].y, 4.0 / 4.0, 1e-6);
    EXPECT_EQ(readPly(pathJoin(full, "eyes.ply")).textureNames, std::vector<std::string>{"eyes.jpg"});
}

// assimp as the independent reader: the split parts and the whole mesh, with and without faces.
TEST_F(AnimatedFaceMeshSaving, FilesLoadInTheImporter) {
    if (!format_fixtures::haveImporter()) GTEST_SKIP() << "assimp is not installed";
    const korvilan::Mesh mesh = threePartMesh();
    const TexturingParams params(ANIMATED_FACE_PIPELINE_SUBTYPE_ORUK_MALE_V1, MESH_FORMAT_PLY);
    korvilan::runSaveSplittedMeshes(mesh, tmp.path(), params.splitMeshFilenames, true);
    korvilan::runSaveMesh(mesh, tmp.file("model.ply"), tmp.file("head.jpg"), true);
    korvilan::runSaveMesh(mesh, tmp.file("model.obj"), tmp.file("head.jpg"), true);
    korvilan::runSaveMesh(mesh, tmp.file("bare.ply"), tmp.file("head.jpg"), false);
    // The whole PLY keeps its 9 shared vertices, while the OBJ count is 4 faces * 3 corners = 12.
    const struct {
        const char* file;
        long vertices, faces;
    } cases[] = {
        {"head.ply", 4, 2}, {"eyes.ply", 3, 1}, {"mouth.ply", 3, 1}, {"model.ply", 9, 4},
        {"model.obj", 12, 4},  // OBJ faces get a vertex per corner in the importer
    };
    for (const auto& c : cases) {
        const format_fixtures::ImporterInfo info = format_fixtures::importerInfo(tmp.file(c.file));
        EXPECT_TRUE(info.loaded) << c.file << "\n" << info.output;
        EXPECT_EQ(info.vertices, c.vertices) << c.file << "\n" << info.output;
        EXPECT_EQ(info.faces, c.faces) << c.file << "\n" << info.output;
    }
    // Kept out of the table because it has no faces; the vertex count is what is compared.
    const format_fixtures::ImporterInfo bare = format_fixtures::importerInfo(tmp.file("bare.ply"));
    EXPECT_EQ(bare.vertices, 9) << bare.output;
}

TEST_F(AnimatedFaceMeshSaving, MalformedPartsAreRejectedBeforeAnythingIsWritten) {
    const std::vector<std::string> parts = {"head.ply", "eyes.ply", "mouth.ply"};
    const struct {
        const char* name;
        std::function<void(korvilan::Mesh&, std::vector<std::string>&)> spoil;
        const char* message;
    } cases[] = {
        {"index past the parts", [](korvilan::Mesh& m, std::vector<std::string>&) { m.facesTextureIndices[3] = 3; },
         "face 3 has texture index 3 outside the 3 parts"},
        {"negative index", [](korvilan::Mesh& m, std::vector<std::string>&) { m.facesTextureIndices[0] = -1; },
         "face 0 has texture index -1"},
        {"part without texture name", [](korvilan::Mesh& m, std::vector<std::string>&) { m.textureNames.pop_back(); },
         "every mesh part needs a texture name"},
        {"index count", [](korvilan::Mesh& m, std::vector<std::string>&) { m.facesTextureIndices.pop_back(); },
         "mesh.faces.size() == mesh.facesTextureIndices.size()"},
        {"coordinate count", [](korvilan::Mesh& m, std::vector<std::string>&) { m.parametrization.uvMapping.pop_back(); },
         "one texture coordinate list per face"},
        {"corner past the vertices", [](korvilan::Mesh& m, std::vector<std::string>&) { m.faces[3][2] = 9; },
         "index < vertexCount (9 vs. 9)"},
        {"corner without coordinates",
         [](korvilan::Mesh& m, std::vector<std::string>&) { m.parametrization.uvMapping[3].pop_back(); },
         "face 3 has 2 texture coordinates for 3 corners"},
        {"part name with a folder", [](korvilan::Mesh&, std::vector<std::string>& p) { p[2] = "../mouth.ply"; },
         "plain file name"},
    };
    for (const auto& c : cases) {
        korvilan::Mesh mesh = threePartMesh();
        std::vector<std::string> names = parts;
        c.spoil(mesh, names);
        // A new folder for each case, so that files left by one cannot appear in the listing of
        // another.
        const TempDir out;
        // Several cases spoil only face 3 or the last file name. A writer that checked each part
        // just before saving it would already have written the head and eyes by then, so the empty
        // folder shows that the checks come before the first write.
        EXPECT_CHECK_FAILURE(korvilan::runSaveSplittedMeshes(mesh, out.path(), names, true), c.message);
        std::vector<std::string> written;
        listFilesInDirectory(out.path(), written);
        EXPECT_TRUE(written.empty()) << c.name;
    }
}

TEST_F(AnimatedFaceMeshSaving, WholeMeshByExtension) {
    korvilan::Mesh mesh = threePartMesh();
    korvilan::runSaveMesh(mesh, tmp.file("full.ply"), tmp.file("model.jpg"), true);
    const ReadBack full = readPly(tmp.file("full.ply"));
    EXPECT_EQ(full.vertices, mesh.vertices);
    EXPECT_EQ(full.faces, mesh.faces);
    EXPECT_EQ(full.textureNames, mesh.textureNames);
    EXPECT_EQ(full.textureIndices, mesh.facesTextureIndices);
    EXPECT_NEAR(full.uv[3][1].x, 8.0 / 8.0, 1e-6);

    korvilan::runSaveMesh(mesh, tmp.file("bare.ply"), tmp.file("model.jpg"), false);
    const ReadBack bare = readPly(tmp.file("bare.ply"));
    EXPECT_EQ(bare.vertices, mesh.vertices);
    EXPECT_TRUE(bare.faces.empty());
    EXPECT_TRUE(bare.textureIndices.empty());

    // While the mesh has texture names of its own, they are stored and the path argument is not.
    // Once they are cleared, the name comes from that path, without its folder.
    mesh.textureNames.clear();
    korvilan::runSaveMesh(mesh, tmp.file("unnamed.ply"), tmp.file("model.jpg"), true);
    EXPECT_EQ(readPly(tmp.file("unnamed.ply")).textureNames, std::vector<std::string>{"model.jpg"});

    // FBX goes to its own writer (which refuses) and never carries the encryption flag.
    mesh.isEncrypted = true;
    // Has to exist before the call to catch its message. The refusal shows as a logged error and
    // an absent file, and the call returns normally.
    testing_support::LogCapture log;
    korvilan::runSaveMesh(mesh, tmp.file("model.fbx"), tmp.file("model.jpg"), true);
    EXPECT_FALSE(doesFileExist(tmp.file("model.fbx")));
    EXPECT_TRUE(log.contains("There is no FBX support", google::GLOG_ERROR)) << log.text();
    korvilan::runSaveMesh(mesh, tmp.file("secret.ply"), tmp.file("model.jpg"), true);
    // A plain PLY file begins with the line "ply", so any other start shows that the contents were
    // not stored as they are.
    EXPECT_NE(TempDir::read(tmp.file("secret.ply")).substr(0, 4), "ply\n");  // stored encrypted

    korvilan::Mesh untextured = threePartMesh();
    // Pixel coordinates are divided by the texture's width and height, both 0 for an empty Mat, so
    // saving with faces must be refused.
    untextured.parametrization.texture = cv::Mat();
    EXPECT_CHECK_FAILURE(korvilan::runSaveMesh(untextured, tmp.file("x.ply"), "x.jpg", true),
                         "texture.cols && texture.rows");
}

}  // namespace
