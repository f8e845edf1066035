/*
 * Checks the PLY functions that work on flat float arrays: three numbers a point and, for texture
 * coordinates, two numbers for each corner of a triangle. Files from the flat writer are read back
 * by the flat loader and also by a separate reference parser, which shows what is really stored.
 * Files from the point-based writer supply the normals and texture indices that the loader must
 * deliver or refuse. Soft problems are looked for in the captured log, hard ones as OpenCV errors
 * or failed checks.
 */
#include "io/flat_ply.h"

#include "io/binary_ply.h"
#include "io/ply_reference_reader.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

using testing_support::LogCapture;
using testing_support::TempDir;

class FlatPly : public testing_support::TempDirTest {};

TEST_F(FlatPly, RoundTripStoresFlippedV) {
    const std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 6, 7};
    const std::vector<std::vector<size_t>> faces = {{0, 1, 2}};
    const std::vector<float> uv = {0, 0, 1, 0, 0, 1};
    const std::string path = tmp.file("flat.ply");
    morvane::saveFloatModel(path, &vertices, &faces, &uv, "", nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
    // The reference parser is needed because the loader turns v back, so a round trip alone would
    // also pass if neither side flipped. Stored v is 1 - v: the corners (0, 0), (1, 0), (0, 1)
    // become (0, 1), (1, 1), (0, 0).
    const ply_reference::File file = ply_reference::parse(TempDir::read(path));
    const std::vector<double>& stored = file.element("face")->value(0, "texcoord");
    EXPECT_EQ(stored, (std::vector<double>{0, 1, 1, 1, 0, 0}));

    std::vector<float> v, n, t;
    std::vector<std::vector<size_t>> f;
    PhysicalUnits units = PHYSICAL_UNITS_UNKNOWN;
    // A leftover value, which the loader must replace with an empty name because the file names no
    // texture.
    std::string textureName = "x";
    morvane::loadModelFromBinPLYinFloat(path, &v, nullptr, &f, &t, &units, &textureName);
    EXPECT_EQ(v, vertices);
    EXPECT_EQ(f, faces);
    EXPECT_EQ(t, uv);
    EXPECT_EQ(units, PHYSICAL_UNITS_METERS);
    EXPECT_EQ(textureName, "");

    v.clear();
    morvane::loadModelFromBinPLYinFloat(path, false, &v, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(v, vertices);
}

TEST_F(FlatPly, WriterEdgeCases) {
    // Seven floats hold two whole points, and the seventh is ignored.
    const std::vector<float> seven = {1, 2, 3, 4, 5, 6, 7};
    const std::vector<float> uv = {0, 0, 1, 0, 0, 1};
    const std::string path = tmp.file("seven.ply");
    LogCapture log;
    morvane::saveFloatModelToBinPLY(path, &seven, nullptr, &uv, "", nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
    const ply_reference::File file = ply_reference::parse(TempDir::read(path));
    EXPECT_EQ(file.element("vertex")->count, 2u);
    EXPECT_EQ(file.element("face"), nullptr);  // coordinates without faces are dropped silently
    EXPECT_FALSE(log.contains("uv", google::GLOG_INFO));

    const std::vector<std::vector<size_t>> quad = {{0, 1, 1, 0}};
    // The indices fit the two points and six numbers are enough for one triangle, which leaves the
    // fourth corner as the thing refused: flat coordinates have room for three corners a face.
    EXPECT_CV_ERROR(morvane::saveFloatModelToBinPLY(path, &seven, &quad, &uv, "", nullptr, nullptr,
                                                    PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    // The upper-case ending is not accepted for writing. The dispatch logs this and returns
    // normally.
    morvane::saveFloatModel(tmp.file("x.PLY"), &seven, nullptr, nullptr, "", nullptr, nullptr, PHYSICAL_UNITS_METERS,
                            false);
    EXPECT_TRUE(log.contains("Unknown data format!", google::GLOG_ERROR));
}

TEST_F(FlatPly, ReaderReportsMissingPartsAndRefusesTextureIndices) {
    const std::vector<cv::Point3f> points = {{1, 2, 3}, {4, 5, 6}};
    const std::vector<cv::Point3f> normals = {{0, 0, 1}, {0, 1, 0}};
    const std::string withNormals = tmp.file("n.ply");
    morvane::saveModelToBinPLY(withNormals, &points, &normals, nullptr, nullptr, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false);
    std::vector<float> v, n;
    morvane::loadModelFromBinPLYinFloat(withNormals, &v, &n, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(n, (std::vector<float>{0, 0, 1, 0, 1, 0}));

    const std::string bare = tmp.file("bare.ply");
    morvane::saveModelToBinPLY(bare, &points, nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false);
    LogCapture log;
    n.clear();
    morvane::loadModelFromBinPLYinFloat(bare, &v, &n, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(log.contains("Error: normals doesn't exist in mesh file."));
    // Absent normals are logged and still delivered as zeros, two points times three numbers, so
    // the array keeps the same length as the vertices.
    EXPECT_EQ(n, std::vector<float>(6, 0.0f));

    // Two points are enough for a face when one is repeated. The face is there to carry the
    // texture index, which this loader refuses because it has no output for it.
    const std::vector<std::vector<size_t>> faces = {{0, 1, 1}};
    const std::vector<int> indices = {3};
    const std::string textured = tmp.file("ti.ply");
    morvane::saveModelToBinPLY(textured, &points, nullptr, &faces, nullptr, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false, nullptr, nullptr, nullptr, &indices);
    EXPECT_CHECK_FAILURE(morvane::loadModelFromBinPLYinFloat(textured, &v, nullptr, nullptr, nullptr, nullptr, nullptr),
                         "Check failed: !existFacesTextureIndices ");

    // A vertex count without a known property still sizes the arrays, so it must fit the body.
    std::istringstream unknownOnly("ply\nelement vertex 4000000000\nproperty uchar intensity\nend_header\n" +
                                   std::string(3, '\0'));
    // At one byte a vertex the header promises 4,000,000,000 bytes and the body has 3. Emptying
    // the array first lets the last check show that it was not sized from the header.
    v.clear();
    EXPECT_CV_ERROR(morvane::loadModelFromBinPLYinFloat(unknownOnly, &v, nullptr, nullptr, nullptr, nullptr, nullptr),
                    cv::Error::StsParseError);
    EXPECT_TRUE(v.empty());

    // An unopenable file is logged by one file form and skipped silently by the other.
    morvane::loadModelFromBinPLYinFloat(tmp.file("none.ply"), &v, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(log.contains("Error: can't load mesh from "));
    const size_t before = log.entries().size();
    // The same path again through the form with the flag: the entry count must not grow.
    morvane::loadModelFromBinPLYinFloat(tmp.file("none.ply"), true, &v, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(log.entries().size(), before);
}
