/*
 * Checks how applyLOD and the functions it is built on cut meshes, raw blendshapes and skeletons
 * down to the vertices that a level-of-detail template uses. SetUp derives the expected reduction
 * independently from the template's faces; the tests then write inputs under `in`, run the code
 * and compare what appears under `out`, mostly byte for byte. Inputs that do not fit the template
 * are expected to be copied unchanged with a logged error, while bad arguments must fail a check.
 * A LogCapture therefore has to exist before the call whose messages it is to hold.
 */
#include "avatar/lod/lod_packaging.h"

#include "core/mesh/model_file_services.h"
#include "core/mesh/skeleton_file.h"
#include "core/mesh_fixtures.h"
#include "foundation/file_system.h"
#include "io/binary_ply.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <random>
#include <set>
#include <sstream>

namespace {

using P3 = cv::Point3_<float>;
using Faces = std::vector<std::vector<size_t>>;
using UvMapping = std::vector<std::vector<cv::Point_<double>>>;
using testing_support::TempDir;

// The seed fixes the content, as std::mt19937 yields the same sequence on every platform, and
// different seeds keep the input files distinguishable. For a raw blendshape the tests ask for 12
// bytes per vertex.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(generator() & 0xFF);
    return bytes;
}

// The full template is an icosphere of 162 vertices; the level-of-detail template keeps
// every third face, so some vertices drop out.
class LodPackaging : public ::testing::Test {
protected:
    // The setup lives here rather than in a constructor so that it can end with a fatal assertion.
    void SetUp() override {
        const korvilan::Mesh sphere = mesh_fixtures::icosphere(2);
        full = sphere.vertices;
        // A closed triangle mesh of 162 vertices has 2 * 162 - 4 = 320 faces, so steps of three
        // take faces 0, 3, ..., 318, which makes 107.
        for (size_t k = 0; k < sphere.faces.size(); k += keepEvery) lodFaces.push_back(sphere.faces[k]);
        allFaces = sphere.faces;
        for (const auto& face : lodFaces) {
            std::vector<cv::Point_<double>> corners;
            // Maps x and z from -1..1 to 0..1, for example -1 to 0 and 0 to 0.5. The coordinates
            // are stored per face corner, in the same order as the face's vertices.
            for (size_t v : face) corners.emplace_back(0.5 + full[v].x / 2, 0.5 + full[v].z / 2);
            lodUv.push_back(corners);
        }
        // The reference reduction: used vertices ascending, faces renumbered to their ranks.
        std::set<size_t> used;
        // The set drops the repeats of vertices shared between faces and iterates in ascending
        // order, which makes `kept` sorted for the binary search below.
        for (const auto& face : lodFaces) used.insert(face.begin(), face.end());
        kept.assign(used.begin(), used.end());
        for (auto face : lodFaces) {
            // The rank in `kept` is the new index: with kept = {0, 2, 5}, vertex 5 becomes 2. The
            // search finds an exact match because `kept` was collected from these same faces. The
            // loop works on a copy of the face, so lodFaces keeps the full numbering that the
            // template file needs.
            for (size_t& v : face) v = size_t(std::lower_bound(kept.begin(), kept.end(), v) - kept.begin());
            renumbered.push_back(face);
        }
        // If no vertex dropped out, a plain copy of the input would look like a correct reduction.
        ASSERT_LT(kept.size(), full.size());
    }

    // Goes through a file because the writer takes a path, then hands the bytes over as the stream
    // applyLOD reads. The file holds the full vertex list whatever faces are passed; the faces
    // alone decide which vertices count as used. A null `uv` writes a template without texture
    // coordinates.
    std::stringstream templateStream(const Faces& faces, const UvMapping* uv) const {
        const std::string path = work.file("lod_template.ply");
        morvane::saveModelToBinPLY(path, &full, nullptr, &faces, uv, "", nullptr, nullptr, nullptr,
                                   PHYSICAL_UNITS_METERS, false);
        return std::stringstream(TempDir::read(path));
    }

    // With the full template's faces, or none when the vertices are fewer.
    std::string writeMesh(const std::string& name, const std::vector<P3>& vertices) const {
        const std::string path = in.file(name);
        makeDirectoryWithParents(getDirectory(path));
        // allFaces refers to indices up to the last full vertex, so a shorter vertex list has to
        // be written without faces.
        const Faces faces = vertices.size() == full.size() ? allFaces : Faces();
        // Only the texture's file name is passed, without an image. A mesh given directly to
        // applyLOD must keep that name, while one inside a blendshape folder must lose it.
        morvane::saveModel(path, &vertices, nullptr, &faces, nullptr, in.file("model.jpg"), nullptr, nullptr,
                           nullptr, PHYSICAL_UNITS_METERS, false);
        return path;
    }

    // The 12-byte records of `bytes` at the kept vertices.
    std::string keptRecords(const std::string& bytes, size_t recordSize) const {
        std::string out;
        // Record v starts at byte v * recordSize: with 12-byte records, kept vertices 0 and 2
        // select bytes 0-11 and 24-35. The skeleton checks use the same helper with 16-byte
        // records.
        for (size_t v : kept) out += bytes.substr(v * recordSize, recordSize);
        return out;
    }

    static constexpr size_t keepEvery = 3;
    TempDir in, out, work;
    std::vector<P3> full;
    Faces allFaces, lodFaces, renumbered;
    UvMapping lodUv;
    // Full-template indices in ascending order; the position of an index in this list is its
    // number in the reduced files.
    std::vector<size_t> kept;
};

// The reduced mesh is the full mesh at the kept vertices with the template's faces and
// coordinates, every vertex used, the texture file name kept.
void expectReducedMesh(const std::string& path, const std::vector<P3>& expectedVertices, const Faces& expectedFaces,
                       const UvMapping* expectedUv, const std::string& textureFile) {
    std::vector<P3> vertices;
    Faces faces;
    UvMapping uv;
    std::string textureName;
    morvane::loadModel(path, &vertices, nullptr, &faces, &uv, nullptr, &textureName, nullptr);
    EXPECT_EQ(vertices, expectedVertices) << path;
    EXPECT_EQ(faces, expectedFaces) << path;
    std::vector<bool> used(vertices.size(), false);
    for (const auto& face : faces) {
        for (size_t v : face) used[v] = true;
    }
    // No vertex may be left without a face, since an unused one should have been removed.
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << path;
    EXPECT_EQ(pathToFilename(textureName), textureFile) << path;
    // A null expectation ends the check here, so the file's texture coordinates are not compared.
    if (!expectedUv) return;
    ASSERT_EQ(uv.size(), expectedUv->size());
    for (size_t k = 0; k < uv.size(); ++k) {
        ASSERT_EQ(uv[k].size(), (*expectedUv)[k].size());
        // Coordinates are compared with a tolerance after their trip through the files, whereas
        // the vertices above must match exactly.
        for (size_t c = 0; c < uv[k].size(); ++c) EXPECT_LT(cv::norm(uv[k][c] - (*expectedUv)[k][c]), 1e-6);
    }
}

TEST_F(LodPackaging, ReducesATreeOfMeshesBlendshapesAndSkeletons) {
    const size_t N = full.size();
    std::vector<P3> moved = full;
    // The scaling sets the input apart from the template's own positions, so output taken from the
    // template instead of the input would be noticed.
    for (P3& v : moved) v *= 1.5f;
    writeMesh("model.ply", moved);
    const std::string a = in.write("blendshapes/set/a.bin", randomBytes(12 * N, 1));
    const std::string upper = in.write("blendshapes/set/D.PLY", randomBytes(12 * N, 2));  // raw, by its case
    const std::string names = in.write("blendshapes/set/list.txt", "a\nD\n");
    const std::string b = in.write("blendshapes/set/sub/b.bin", randomBytes(12 * N, 3));
    // The folder `bare` holds no file of its own, only a sub-folder, so the output path has to be
    // created across a level that has nothing to write.
    const std::string e = in.write("blendshapes/set/bare/deeper/e.bin", randomBytes(12 * N, 4));
    makeDirectoryWithParents(in.file("blendshapes/set/empty"));
    writeMesh("blendshapes/set/c.ply", moved);

    std::vector<P3> nodes = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    Faces edges = {{0, 1}, {1, 2}};
    std::vector<cv::Vec4f> weights;
    std::vector<cv::Vec4i> indices;
    std::mt19937 generator(5);
    for (size_t v = 0; v < N; ++v) {
        // The third component carries the vertex number, as the last one of the index record does,
        // so a row taken from the wrong vertex shows up in the byte comparison.
        weights.emplace_back(float(generator() % 100) / 100, 0.25f, float(v), -1.0f);
        indices.emplace_back(int(generator() % 3), 1, -1, int(v));
    }
    saveSkeletonData(in.file("skeleton.bin"), nodes, edges, weights, indices);
    saveSkeletonData(in.file("rig.bin"), nodes, edges, weights, indices);  // another name: a mesh

    // std::map orders by key, so absent.ply comes first: a walk in that order meets the failing
    // entry before the good ones, which must still be processed.
    std::map<std::string, std::string> io = {
        {in.file("model.ply"), out.file("model.ply")},
        {in.file("blendshapes"), out.file("blendshapes")},
        {in.file("skeleton.bin"), out.file("skeleton.bin")},
        {in.file("rig.bin"), out.file("rig.bin")},
        {in.file("absent.ply"), out.file("absent.ply")},
    };
    testing_support::LogCapture log;
    std::stringstream lod = templateStream(lodFaces, &lodUv);
    applyLOD(lod, io);

    std::vector<P3> keptMoved;
    for (size_t v : kept) keptMoved.push_back(moved[v]);
    expectReducedMesh(out.file("model.ply"), keptMoved, renumbered, &lodUv, "model.jpg");
    // A mesh inside a blendshape folder gets the renumbered faces but neither the texture
    // coordinates nor the texture name.
    expectReducedMesh(out.file("blendshapes/set/c.ply"), keptMoved, renumbered, nullptr, "");
    EXPECT_EQ(TempDir::read(out.file("blendshapes/set/a.bin")), keptRecords(TempDir::read(a), 12));
    EXPECT_EQ(TempDir::read(out.file("blendshapes/set/D.PLY")), keptRecords(TempDir::read(upper), 12));
    EXPECT_EQ(TempDir::read(out.file("blendshapes/set/sub/b.bin")), keptRecords(TempDir::read(b), 12));
    EXPECT_EQ(TempDir::read(out.file("blendshapes/set/bare/deeper/e.bin")), keptRecords(TempDir::read(e), 12));
    // A folder without files leaves no trace in the output.
    EXPECT_FALSE(doesDirectoryExist(out.file("blendshapes/set/empty")));
    // A file that is neither a mesh nor raw vertex data of the right size is still carried over
    // unchanged, and the error below names it.
    EXPECT_EQ(TempDir::read(out.file("blendshapes/set/list.txt")), "a\nD\n");
    EXPECT_TRUE(log.contains("Inconsistent data: " + names, google::GLOG_ERROR)) << log.text();
    EXPECT_TRUE(log.contains("Unknown inputPath type: " + in.file("absent.ply"), google::GLOG_ERROR));
    EXPECT_FALSE(doesFileExist(out.file("absent.ply")));

    // The skeleton, read as bytes: header with the kept count, nodes and edges unchanged,
    // then the weight and the index records of the kept vertices.
    const std::string input = TempDir::read(in.file("skeleton.bin"));
    const std::string output = TempDir::read(out.file("skeleton.bin"));
    // A 12-byte header, 12 bytes per node and 8 per edge: with 3 nodes and 2 edges, 12 + 36 + 16 =
    // 64.
    const size_t head = 12 + 12 * nodes.size() + 8 * edges.size();
    const int32_t keptCount = int32_t(kept.size());
    // Each vertex takes 16 bytes of weights and 16 of indices. The assertion is fatal because the
    // substr calls below throw if the output is too short.
    ASSERT_EQ(output.size(), head + 32 * kept.size());
    EXPECT_EQ(output.substr(0, 8), input.substr(0, 8));
    // The vertex count sits at offset 8 and is the one header field that changes.
    EXPECT_EQ(output.substr(8, 4), std::string(reinterpret_cast<const char*>(&keptCount), 4));
    EXPECT_EQ(output.substr(12, head - 12), input.substr(12, head - 12));
    EXPECT_EQ(output.substr(head, 16 * kept.size()), keptRecords(input.substr(head, 16 * N), 16));
    // All the weights come before all the indices, so the index block starts after 16 * N bytes of
    // weights in the input but after only 16 * kept.size() in the output.
    EXPECT_EQ(output.substr(head + 16 * kept.size()), keptRecords(input.substr(head + 16 * N), 16));

    // A skeleton under another name is taken for a mesh, which it does not read as.
    EXPECT_EQ(TempDir::read(out.file("rig.bin")), TempDir::read(in.file("rig.bin")));
    EXPECT_TRUE(log.contains("Inconsistent data. Input mesh: " + in.file("rig.bin") + " has 0 vertices. Template has " +
                             std::to_string(N) + " vertices"));
}

// When each vertex is used, its rank equals its index, so nothing is dropped or renumbered: the
// raw file must come out byte for byte the same, and the mesh with its original vertices and
// faces.
TEST_F(LodPackaging, TemplateUsingEveryVertexRewritesTheInputs) {
    const std::string a = in.write("set/a.bin", randomBytes(12 * full.size(), 7));
    writeMesh("model.ply", full);
    std::stringstream lod = templateStream(allFaces, nullptr);
    applyLOD(lod, {{in.file("set"), out.file("set")}, {in.file("model.ply"), out.file("model.ply")}});
    EXPECT_EQ(TempDir::read(out.file("set/a.bin")), TempDir::read(a));
    expectReducedMesh(out.file("model.ply"), full, allFaces, nullptr, "model.jpg");
}

TEST_F(LodPackaging, MismatchedFilesAreCopiedWithAnError) {
    // One vertex short of the template, 161 instead of 162, which is the smallest mismatch;
    // writeMesh leaves out the faces for it.
    std::vector<P3> fewer(full.begin(), full.end() - 1);
    const std::string mesh = writeMesh("small.ply", fewer);
    const std::string shape = writeMesh("set/small.ply", fewer);
    // One byte less than 162 records, 1943 instead of 1944, so a size that is merely close must
    // not be accepted.
    const std::string shortRaw = in.write("set/short.bin", randomBytes(12 * full.size() - 1, 8));
    makeDirectoryWithParents(in.file("s"));
    // The file is named skeleton.bin, so it is read as a skeleton and rejected for its single
    // vertex, not for being an unreadable mesh.
    saveSkeletonData(in.file("s/skeleton.bin"), {{0, 0, 0}}, {}, {cv::Vec4f(1, 0, 0, 0)}, {cv::Vec4i(0, 0, 0, 0)});
    testing_support::LogCapture log;
    std::stringstream lod = templateStream(lodFaces, &lodUv);
    applyLOD(lod, {{mesh, out.file("small.ply")},
                   {in.file("set"), out.file("set")},
                   {in.file("s/skeleton.bin"), out.file("skeleton.bin")}});
    const std::string n = std::to_string(full.size());
    EXPECT_EQ(TempDir::read(out.file("small.ply")), TempDir::read(mesh));
    EXPECT_EQ(TempDir::read(out.file("set/small.ply")), TempDir::read(shape));
    EXPECT_EQ(TempDir::read(out.file("set/short.bin")), TempDir::read(shortRaw));
    EXPECT_EQ(TempDir::read(out.file("skeleton.bin")), TempDir::read(in.file("s/skeleton.bin")));
    // An entry given directly reports both vertex counts, while a file found inside a folder is
    // reported by its path alone.
    EXPECT_TRUE(log.contains("Inconsistent data. Input mesh: " + mesh + " has " + std::to_string(fewer.size()) +
                             " vertices. Template has " + n + " vertices", google::GLOG_ERROR)) << log.text();
    EXPECT_TRUE(log.contains("Inconsistent data: " + shape, google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("Inconsistent data: " + shortRaw, google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("Inconsistent data. Input skeleton: " + in.file("s/skeleton.bin") +
                             " has 1 vertices. Template has " + n + " vertices", google::GLOG_ERROR));
}

// A pipe named like a mesh would block its reader until a writer came: it reads as nothing.
TEST_F(LodPackaging, APipeIsCopiedAsInconsistentNotWaitedOn) {
    makeDirectoryWithParents(in.file("set"));
    // One pipe is reached through a folder and the other as a direct entry, as the two routes
    // report errors differently. Both calls are fatal on failure, because without the pipes the
    // test would prove nothing.
    ASSERT_EQ(mkfifo(in.file("set/pipe.ply").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(in.file("pipe.ply").c_str(), 0600), 0);
    testing_support::LogCapture log;
    std::stringstream lod = templateStream(lodFaces, &lodUv);
    applyLOD(lod, {{in.file("set"), out.file("set")}, {in.file("pipe.ply"), out.file("pipe.ply")}});
    EXPECT_TRUE(log.contains("Inconsistent data: " + in.file("set/pipe.ply"), google::GLOG_ERROR)) << log.text();
    EXPECT_TRUE(log.contains("Inconsistent data. Input mesh: " + in.file("pipe.ply") + " has 0 vertices",
                             google::GLOG_ERROR));
}

TEST_F(LodPackaging, AFailedFallbackCopyIsLogged) {
    const std::string names = in.write("set/list.txt", "a\n");
    std::vector<P3> fewer(full.begin(), full.end() - 1);
    const std::string mesh = writeMesh("small.ply", fewer);
    testing_support::LogCapture log;
    // The folder `missing` is never created, so the fallback copy of the mismatched mesh has
    // nowhere to go. The failure is only logged and the call returns normally.
    compressMesh(mesh, out.file("missing/small.ply"), int(full.size()), lodFaces, lodUv, kept);
    EXPECT_TRUE(log.contains("Cannot copy " + mesh + " to " + out.file("missing/small.ply"), google::GLOG_ERROR))
        << log.text();
    // The target is a folder, so the copy goes inside it, where a non-empty folder stands.
    makeDirectoryWithParents(out.file("set/list.txt/list.txt/inner"));
    // A reduced raw file whose target is a folder is not written, and says so.
    in.write("set/a.bin", randomBytes(12 * full.size(), 10));
    makeDirectoryWithParents(out.file("set/a.bin"));
    // Both files fail within this single call and both messages are expected, so one failed file
    // must not stop the other from being tried.
    compressBlendshapesFolder(kept, full.size(), renumbered, in.file("set"), out.file("set"));
    EXPECT_TRUE(log.contains("Cannot copy " + names, google::GLOG_ERROR)) << log.text();
    EXPECT_TRUE(log.contains("cannot write the file " + out.file("set/a.bin"), google::GLOG_ERROR)) << log.text();
}

TEST_F(LodPackaging, Failures) {
    in.write("set/a.bin", randomBytes(12 * full.size(), 9));
    // A regular file, so that no folder can be created beneath it in the second check.
    const std::string file = out.write("file", "x");
    // Valid indices end at full.size() - 1, so the second entry is the first one out of range.
    const std::vector<size_t> pastTheEnd = {0, full.size()};
    EXPECT_CHECK_FAILURE(compressBlendshapesFolder(kept, full.size(), renumbered, in.file("none"), out.file("x")),
                         "Check failed: doesDirectoryExist(inputFolder) ");
    EXPECT_CHECK_FAILURE(compressBlendshapesFolder(kept, full.size(), renumbered, in.file("set"), file + "/set"),
                         "Check failed: doesDirectoryExist(outputFolder) ");
    EXPECT_CHECK_FAILURE(compressBlendshapesFolder(pastTheEnd, full.size(), renumbered, in.file("set"), out.file("s")),
                         "kept vertex past the template's vertices");
    // An output inside the input would be listed as a sub-folder and reduced into itself at
    // every level: refused before anything is written, whatever way the path is spelled.
    EXPECT_CHECK_FAILURE(compressBlendshapesFolder(kept, full.size(), renumbered, in.file("set"), in.file("set/lod")),
                         "lies inside the input folder");
    // The path reduces to set/lod, although `deep` does not exist. Comparing the raw strings would
    // not be enough, given the trailing slashes and the dot segments.
    EXPECT_CHECK_FAILURE(compressBlendshapesFolder(kept, full.size(), renumbered, in.file("set/"),
                                                   in.file("set/./deep/../lod/")),
                         "lies inside the input folder");
    EXPECT_FALSE(doesFileExist(in.file("set/lod")));
    std::stringstream lod = templateStream(lodFaces, &lodUv);
    // The same refusal has to come through applyLOD when the whole input folder is the entry and
    // the output lies directly inside it.
    EXPECT_CHECK_FAILURE(applyLOD(lod, {{in.path(), in.file("lod")}}), "lies inside the input folder");
    EXPECT_FALSE(doesFileExist(in.file("lod")));
}

}  // namespace
