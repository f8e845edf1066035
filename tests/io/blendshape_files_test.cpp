/*
 * Exercises the binary blendshape files, from the bare reader and writer up to whole model files.
 * Points built in memory go to disk through the save functions or as raw bytes, come back through
 * the loaders and are compared exactly, which pins both the layout on disk and the order of the
 * results. Later tests put such files behind a mesh, which keeps or applies them, and behind the
 * call that reads one model and writes another. Refusals are matched by message text, and several
 * are followed by a look at what must have stayed unchanged.
 */
#include "io/blendshape_files.h"

#include "core/mesh_fixtures.h"
#include "core/mesh/model_file_services.h"
#include "foundation/file_system.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

using korvilan::Mesh;
using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::TempDirTest;
using Points = std::vector<cv::Point3f>;

namespace {

// The expected file body is the points' memory as it stands: three packed floats, 12 bytes a
// point, with no header and in the machine's own byte order.
std::string rawBytes(const Points& points) {
    return std::string(reinterpret_cast<const char*>(points.data()), points.size() * 12);
}

// Point i is (scale * i, -scale, scale / 2), so ramp(3, 1) is (0, -1, 0.5), (1, -1, 0.5), (2, -1,
// 0.5). The scale works as a fingerprint that tells one blendshape from another after loading.
Points ramp(size_t n, float scale) {
    Points p;
    for (size_t i = 0; i < n; ++i) p.emplace_back(scale * float(i), -scale, 0.5f * scale);
    return p;
}

}  // namespace

using BlendshapeFiles = TempDirTest;

TEST_F(BlendshapeFiles, SaveAppliesTheThresholdAndLoadReadsItBack) {
    const float t = 1e-4f;
    // The second delta is the largest float below t. It must be stored as zero while t itself
    // survives, so the threshold comparison has to keep equality.
    const Points deltas = {{t, 0, 0}, {std::nextafter(t, 0.0f), 0, 0}, {1, 2, 3}};
    const std::string folder = tmp.file("set/deep");
    saveBinBlendshapes(folder, {"smile", "blink"}, {deltas, ramp(3, 1)}, t);
    EXPECT_EQ(TempDir::read(folder + "/smile.bin"), rawBytes({{t, 0, 0}, {0, 0, 0}, {1, 2, 3}}));

    std::vector<std::vector<cv::Point3f>> loaded = {ramp(1, 9)};
    // The results follow the order of the names asked for, not the order of saving, and replace
    // the one array already in the vector.
    EXPECT_TRUE(loadBinBlendshapes(folder, 3, {"blink", "smile"}, loaded));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], ramp(3, 1));
    EXPECT_EQ(loaded[1][0], cv::Point3f(t, 0, 0));
    // An empty name list counts as success and still clears the output.
    EXPECT_TRUE(loadBinBlendshapes(folder, 3, {}, loaded));
    EXPECT_TRUE(loaded.empty());

    cv::Mat matrix;
    // The matrix form gives one row per name. Three points make nine columns, and column 3 is the
    // x of point 1, which is 1 for ramp(3, 1).
    EXPECT_TRUE(loadBinBlendshapes(folder, size_t(9), std::vector<std::string>{"blink"}, matrix));
    ASSERT_EQ(matrix.size(), cv::Size(9, 1));
    EXPECT_EQ(matrix.type(), CV_32FC1);
    EXPECT_EQ(matrix.at<float>(0, 3), 1.0f);
    // One value more than the file holds is refused, and the matrix filled by the call before must
    // come back empty rather than stale.
    EXPECT_CHECK_FAILURE(loadBinBlendshapes(folder, size_t(10), std::vector<std::string>{"blink"}, matrix),
                         "holds fewer than 10 values");
    EXPECT_TRUE(matrix.empty());

    LogCapture log;
    // An empty set is only a warning, and it returns before the folder is created.
    saveBinBlendshapes(tmp.file("never"), {}, {}, t);
    EXPECT_TRUE(log.contains("Tried save empty blendshapes set!", google::GLOG_WARNING));
    EXPECT_FALSE(doesDirectoryExist(tmp.file("never")));
}

TEST_F(BlendshapeFiles, RefusesWrongSizesMissingFoldersAndEscapingNames) {
    tmp.write("set/short.bin", rawBytes(ramp(1, 1)));
    std::vector<std::vector<cv::Point3f>> loaded;
    // One stored point is 12 bytes where two vertices need 24. The size must match exactly, so a
    // file of another mesh is not read in part.
    EXPECT_CHECK_FAILURE(loadBinBlendshapes(tmp.file("set"), 2, {"short"}, loaded),
                         "filesize(path.c_str()) == expectedFileSize (12 vs. 24)");
    EXPECT_CHECK_FAILURE(loadBinBlendshapes(tmp.file("set"), 1, {"absent"}, loaded), "filesize(path.c_str())");
    EXPECT_CHECK_FAILURE(loadBinBlendshapes(tmp.file("none"), 1, {"short"}, loaded),
                         "Check failed: doesDirectoryExist(inputBlendshapesDirPath) ");
    EXPECT_CHECK_FAILURE(saveBinBlendshapes(tmp.file("set"), {"a"}, {}, 0.f),
                         "targetVertices.size() == blendshapesNames.size()");

    // The last name needs the explicit length 3, since building it from a plain literal would stop
    // at the zero byte and leave "x". Name and delta counts agree in the calls below, so the name
    // check is what fires.
    for (const std::string& name : std::vector<std::string>{"../escape", "a\\b", std::string("x\0y", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_CHECK_FAILURE(saveBinBlendshapes(tmp.file("set"), {name}, {ramp(1, 1)}, 0.f), "isPlainBlendshapeName");
        EXPECT_CHECK_FAILURE(loadBinBlendshapes(tmp.file("set"), 1, {name}, loaded), "isPlainBlendshapeName");
    }
    // Seen from "set", "../escape" would land here, one folder up.
    EXPECT_FALSE(doesFileExist(tmp.file("escape.bin")));
}

TEST_F(BlendshapeFiles, FolderScanIsDepthFirstAndSkipsOtherFiles) {
    tmp.write("set/b.bin", rawBytes(ramp(2, 2)));
    tmp.write("set/a.bin", rawBytes(ramp(2, 1)));
    tmp.write("set/x/c.bin", rawBytes(ramp(2, 3)));
    tmp.write("set/README.md", "notes");
    // The scan appends. One name and one array are there beforehand, so both vectors stay parallel
    // and the found entries start at index 1.
    std::vector<std::string> names = {"kept"};
    std::vector<std::vector<cv::Point3f>> deltas = {ramp(2, 0)};
    LogCapture log;
    loadBin2BlendshapesInFolder(tmp.file("set"), 2, names, deltas);
    // The files were created b first, yet a comes first in the result. The file in the subfolder
    // is listed by its bare name, without "x/".
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "a", "b", "c"}));
    ASSERT_EQ(deltas.size(), 4u);
    EXPECT_EQ(deltas[3], ramp(2, 3));
    EXPECT_TRUE(log.contains("not a blendshape file, skipped: ", google::GLOG_WARNING));

    // A folder that does not exist adds nothing and raises no failure, unlike the loader that
    // takes a list of names.
    loadBin2BlendshapesInFolder(tmp.file("missing"), 2, names, deltas);
    EXPECT_EQ(names.size(), 4u);

    // Names drop their folder, so y/a.bin collides with a.bin. The name list starts empty here,
    // which means the clash arises within the scan itself.
    tmp.write("set/y/a.bin", rawBytes(ramp(2, 5)));
    std::vector<std::string> again;
    deltas.clear();
    EXPECT_CHECK_FAILURE(loadBin2BlendshapesInFolder(tmp.file("set"), 2, again, deltas), "blendshape a found twice");
}

TEST_F(BlendshapeFiles, MeshLoadsNamedOrFoundBlendshapes) {
    Mesh m;
    m.vertices = ramp(100, 0.1f);
    saveBinBlendshapes(tmp.file("bs"), {"a", "b"}, {ramp(100, 1), ramp(100, 2)}, 0.f);
    EXPECT_EQ(TempDir::read(tmp.file("bs/a.bin")).size(), 1200u);
    std::vector<std::string> names = {"a", "b"};
    m.loadBlendshapes(tmp.file("bs"), &names);
    ASSERT_EQ(m.blendshapes.size(), 2u);
    // The mesh keeps moved positions, not deltas: vertex 7 is (0.7, -0.1, 0.05) plus (14, -2, 1).
    EXPECT_EQ(m.blendshapes["b"][7], m.vertices[7] + ramp(100, 2)[7]);

    tmp.write("tree/x.bin", rawBytes(ramp(100, 1)));
    tmp.write("tree/sub/y.bin", rawBytes(ramp(100, 3)));
    // Without a name list the folder is scanned, subfolders included, and the result replaces a
    // and b from the load before.
    m.loadBlendshapes(tmp.file("tree"), nullptr);
    ASSERT_EQ(m.blendshapes.size(), 2u);
    EXPECT_EQ(m.blendshapes.count("x") + m.blendshapes.count("y"), 2u);
    // An empty list also means a scan and receives the names found. The bare loader treats an
    // empty list as nothing to load.
    std::vector<std::string> found;
    m.loadBlendshapes(tmp.file("tree"), &found);
    EXPECT_EQ(found, (std::vector<std::string>{"x", "y"}));

    // Refusals leave the blendshapes that were there, none half filled.
    const auto before = m.blendshapes;
    std::vector<std::string> twice = {"a", "b", "a"};
    EXPECT_CHECK_FAILURE(m.loadBlendshapes(tmp.file("bs"), &twice), "blendshape a listed twice");
    EXPECT_EQ(m.blendshapes, before);
    // The first name is readable and the second is not, so a load that filled the map as it went
    // would leave a changed map behind.
    std::vector<std::string> missing = {"a", "nope"};
    EXPECT_CHECK_FAILURE(m.loadBlendshapes(tmp.file("bs"), &missing), "nope.bin");
    EXPECT_EQ(m.blendshapes, before);
    Mesh empty;
    empty.blendshapes["kept"] = {};
    EXPECT_CHECK_FAILURE(empty.loadBlendshapes(tmp.file("missing"), nullptr), "numVertices > 0");
    EXPECT_EQ(empty.blendshapes.count("kept"), 1u);
}

TEST_F(BlendshapeFiles, MoveVerticesAndApplyToModelFiles) {
    Mesh m;
    m.vertices = {{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces = {{1, 2, 3}};
    const Points d1 = {{5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Points d2 = {{5, 5, 5}, {0, 2, 0}, {0, 0, 0}, {0, 0, 0}};
    saveBinBlendshapes(tmp.file("bs"), {"open", "wide"}, {d1, d2}, 0.f);

    Mesh moved = m;
    // Weights are matched by name, whatever their order. Old vertex 1 becomes 2 * (1, 0, 0) + 0.5
    // * (0, 2, 0) = (2, 1, 0). Vertex 0 belongs to no face, so it is dropped and the face indices
    // move down by one.
    applyBlendshapes(moved, tmp.file("bs"), {{"wide", 0.5f}, {"open", 2.0f}});
    ASSERT_EQ(moved.vertices.size(), 3u);
    EXPECT_EQ(moved.faces[0], (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(moved.vertices[0], cv::Point3f(2, 1, 0));
    EXPECT_EQ(moved.vertices[1], cv::Point3f(1, 2, 0));
    EXPECT_CHECK_FAILURE(moveMeshVertices(moved, tmp.file("bs"), {1.f}, {"open", "wide"}),
                         "blendshapeCoeffs.size() == blendshapesNames.size()");

    // Per-vertex data follows the vertices that stay, and the mesh still saves.
    Mesh full = m;
    full.verticesNormals = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    full.verticesWeights = {9, 1, 2, 3};
    full.blendshapes["smile"] = {{9, 9, 9}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    applyBlendshapes(full, tmp.file("bs"), {{"open", 1.0f}});
    EXPECT_EQ(full.verticesNormals, (Points{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}));
    EXPECT_EQ(full.verticesWeights, (std::vector<float>{1, 2, 3}));
    // Stored blendshapes lose the entry of the dropped vertex but are not shifted by the weights
    // just applied.
    EXPECT_EQ(full.blendshapes["smile"], (Points{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}));
    EXPECT_NO_THROW(full.save(tmp.file("full.ply"), "", true, true));

    const std::string input = tmp.file("in.ply");
    morvane::saveModel(input, &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
    const std::string output = tmp.file("out.ply");
    applyBlendshapes(input, output, tmp.file("bs"), "", {{"open", 1.0f}});
    Points back;
    morvane::loadModel(output, &back, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(back, (Points{{1, 0, 0}, {1, 1, 0}, {0, 1, 1}}));

    // A model in millimetres comes back in millimetres, moved by the same numbers.
    const std::string inMm = tmp.file("in_mm.ply");
    morvane::saveModel(inMm, &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_MILLIMETERS, false);
    applyBlendshapes(inMm, tmp.file("out_mm.ply"), tmp.file("bs"), "", {{"open", 1.0f}});
    // Starts at another unit, so the millimetres checked below must come from the file.
    PhysicalUnits units = PHYSICAL_UNITS_METERS;
    back.clear();
    morvane::loadModel(tmp.file("out_mm.ply"), &back, nullptr, nullptr, nullptr, nullptr, nullptr, &units);
    EXPECT_EQ(units, PHYSICAL_UNITS_MILLIMETERS);
    EXPECT_EQ(back, (Points{{1, 0, 0}, {1, 1, 0}, {0, 1, 1}}));

    LogCapture log;
    // An FBX output is reported in the log, not by a failure, and leaves no file.
    applyBlendshapes(input, tmp.file("out.FBX"), tmp.file("bs"), "", {{"open", 1.0f}});
    EXPECT_TRUE(log.contains("Unable to save model in FBX. FBX SDK is disabled!", google::GLOG_ERROR));
    EXPECT_FALSE(doesFileExist(tmp.file("out.FBX")));
    EXPECT_CHECK_FAILURE(applyBlendshapes(tmp.file("nope.ply"), output, tmp.file("bs"), "", {{"open", 1.0f}}),
                         "doesFileExist(inputMeshFilename)");
}

TEST_F(BlendshapeFiles, OnePlyPerBlendshape) {
    Mesh base = mesh_fixtures::cornerTetrahedron();
    const Points up(4, cv::Point3f(0, 0, 2));
    savePLYBlendshapes(base, {"up"}, {up}, tmp.file("ply"));
    Points vertices;
    std::vector<std::vector<size_t>> faces;
    morvane::loadModel(tmp.file("ply/up.ply"), &vertices, nullptr, &faces, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(vertices.size(), 4u);
    // The file is named after the blendshape and holds base plus displacement: z is 1 + 2 for this
    // vertex.
    EXPECT_EQ(vertices[3], cv::Point3f(0, 0, 3));
    EXPECT_EQ(faces, base.faces);
    // Three displacements cannot be matched to four vertices, and the message names the blendshape
    // at fault.
    EXPECT_CHECK_FAILURE(savePLYBlendshapes(base, {"up"}, {Points(3)}, tmp.file("ply")), "displacements of up");
    EXPECT_CHECK_FAILURE(savePLYBlendshapes(base, {"up", "down"}, {up}, tmp.file("ply")),
                         "blendshapesNames.size() == deltaVertices.size()");
}
