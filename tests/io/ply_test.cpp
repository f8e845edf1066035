/*
 * Checks PLY files from both ends: what the writers put on disk, and what the readers give back.
 * Written files are parsed by a separate reference reader, so a mistake shared by the library's
 * own writer and reader cannot cancel out, and they are then loaded again and compared with the
 * source arrays. Other tests feed short handmade headers, missing parts, inconsistent arrays and
 * unusual file names. Refusals show up as cv exceptions or as log messages, so a LogCapture has to
 * exist before the call whose message it should catch. The file tests work in a temporary
 * directory, and the small text helpers are tested without a model file.
 */
#include "io/model_file.h"

#include "core/mesh/mesh.h"
#include "core/mesh_fixtures.h"
#include "foundation/file_system.h"
#include "io/ply_header.h"
#include "io/ply_mesh_fixture.h"
#include "io/ply_reference_reader.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

using ply_fixture::Faces;
using ply_fixture::Fixture;
using ply_fixture::Points;
using ply_fixture::Uv;

std::string readFile(const std::string& path) { return TempDir::read(path); }

// Returns everything up to and including the end_header line, whose text with its newline is 11
// characters long. The file must contain that line: otherwise find returns npos, the sum wraps
// round to 10, and just the first ten bytes come back.
std::string readHeader(const std::string& path) {
    const std::string bytes = readFile(path);
    return bytes.substr(0, bytes.find("end_header\n") + 11);
}

}  // namespace

// The base class supplies `tmp`, the directory in which the tests create their files.
class PlyFiles : public testing_support::TempDirTest {};

// Gives the binary writer nearly every optional array at once, so that a field written in the
// wrong place or with the wrong width would shift the ones after it and show in the comparison.
TEST_F(PlyFiles, BinaryWriterMatchesAnIndependentReader) {
    const Fixture f;
    const std::string path = tmp.file("all.ply");
    // The texture is given with a folder and without an image. Only its file name goes into the
    // header, as the comment list below shows.
    morvane::saveModelToBinPLY(path, &f.vertices, &f.normals, &f.faces, &f.uv, "dir/tex.png", nullptr, &f.flags,
                               nullptr, PHYSICAL_UNITS_MILLIMETERS, false, &f.colors, &f.weights, nullptr,
                               &f.textureIndices);
    const ply_reference::File file = ply_reference::parse(readFile(path));
    EXPECT_EQ(file.format, "binary_little_endian");
    // The list is compared whole, so the order of the comment lines is pinned as well as their
    // wording.
    EXPECT_EQ(file.comments, (std::vector<std::string>{"Created by Korvilan", "Physical units: millimeters",
                                                       "TextureFile tex.png"}));
    const ply_reference::Element* vertex = file.element("vertex");
    const ply_reference::Element* face = file.element("face");
    // These have to be assertions that stop the test, because the pointers are dereferenced and
    // the counts bound the loops that follow.
    ASSERT_TRUE(vertex && face);
    ASSERT_EQ(vertex->count, 4u);
    ASSERT_EQ(face->count, 2u);
    for (size_t i = 0; i < 4; ++i) {
        // The reference reader returns doubles. A float converts to double without loss, so exact
        // equality is the right test here.
        EXPECT_EQ(vertex->value(i, "z")[0], f.vertices[i].z);
        EXPECT_EQ(vertex->value(i, "ny")[0], f.normals[i].y);
        // Colour channels are stored in array order: channel 0 is written as red and channel 3 as
        // alpha.
        EXPECT_EQ(vertex->value(i, "red")[0], f.colors[i][0]);
        EXPECT_EQ(vertex->value(i, "alpha")[0], f.colors[i][3]);
        EXPECT_EQ(vertex->value(i, "w")[0], f.weights[i]);
    }
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<double>& indices = face->value(i, "vertex_indices");
        ASSERT_EQ(indices.size(), f.faces[i].size());
        for (size_t k = 0; k < indices.size(); ++k) EXPECT_EQ(indices[k], f.faces[i][k]);
        const std::vector<double>& tc = face->value(i, "texcoord");
        // Each corner has two coordinates, u then v, so a triangle has 6 values and corner k sits
        // at 2k and 2k + 1.
        ASSERT_EQ(tc.size(), 2 * f.faces[i].size());
        for (size_t k = 0; k < f.faces[i].size(); ++k) {
            EXPECT_EQ(tc[2 * k], f.uv[i][k].x);
            EXPECT_EQ(tc[2 * k + 1], 1 - f.uv[i][k].y);  // v stored flipped
        }
        EXPECT_EQ(face->value(i, "texnumber")[0], f.textureIndices[i]);
        EXPECT_EQ(face->value(i, "flags")[0], f.flags[i]);
    }
}

TEST_F(PlyFiles, BinaryRoundTripRestoresEveryPart) {
    const Fixture f;
    const std::string path = tmp.file("rt.ply");
    // Covers both kinds of folder separator and an empty entry. The folders are removed and the
    // empty name is dropped, so three names go in and two come back.
    const std::vector<std::string> names = {"a\\b\\first.png", "", "x/second.jpg"};
    // Feet are stored instead of metres, so a reader that fell back on metres would be noticed.
    morvane::saveModelToBinPLY(path, &f.vertices, &f.normals, &f.faces, &f.uv, "", nullptr, &f.flags, nullptr,
                               PHYSICAL_UNITS_FOOT, false, &f.colors, &f.weights, &names, &f.textureIndices);
    ply_fixture::BinaryParts p;
    morvane::loadModelFromBinPLY(path, &p.vertices, &p.normals, &p.faces, &p.uv, nullptr, &p.textureName, &p.units,
                                 &p.colors, &p.weights, &p.textureNames, &p.textureIndices, false);
    EXPECT_EQ(p.vertices, f.vertices);
    EXPECT_EQ(p.normals, f.normals);
    EXPECT_EQ(p.faces, f.faces);  // with per-face flags after the texture index
    EXPECT_EQ(p.uv, f.uv);
    EXPECT_EQ(p.weights, f.weights);
    EXPECT_EQ(p.textureIndices, f.textureIndices);
    EXPECT_EQ(p.colors[0], cv::Vec4b(10, 20, 30, 0));  // alpha is not read
    EXPECT_EQ(p.units, PHYSICAL_UNITS_FOOT);
    EXPECT_EQ(p.textureNames, (std::vector<std::string>{"first.png", "second.jpg"}));
    // The single texture name is the first of the list, joined to the model's folder. The double
    // slash is part of the expected string, and on POSIX systems it names the same file as one
    // slash.
    EXPECT_EQ(p.textureName, tmp.path() + "//first.png");
}

TEST_F(PlyFiles, TextWriterMatchesAnIndependentReaderAndRoundTrips) {
    const Fixture f;
    const std::string path = tmp.file("t.ply");
    morvane::saveModelToTextPLY(path, &f.vertices, &f.normals, &f.faces, &f.uv, "tex.png", nullptr, nullptr, nullptr,
                                PHYSICAL_UNITS_METERS, false);
    const ply_reference::File file = ply_reference::parse(readFile(path));
    EXPECT_EQ(file.format, "ascii");
    const ply_reference::Element* face = file.element("face");
    ASSERT_TRUE(face);
    // Index 5 is the v value of the third corner, 2 * 2 + 1. A source v of 0.25 is written as 1 -
    // 0.25 = 0.75. The small tolerance allows for the passage through decimal text.
    EXPECT_NEAR(face->value(0, "texcoord")[5], 0.75, 1e-12);
    EXPECT_EQ(file.element("vertex")->value(3, "x")[0], 0.5);

    Points v, n;
    Faces faces;
    Uv uv;
    std::string textureName;
    // Starts as unknown, so the metres checked below must have come from the file.
    PhysicalUnits units = PHYSICAL_UNITS_UNKNOWN;
    morvane::loadModelFromTextPLY(path, &v, &n, &faces, &uv, nullptr, &textureName, &units);
    EXPECT_EQ(v, f.vertices);
    EXPECT_EQ(n, f.normals);
    EXPECT_EQ(faces, f.faces);
    EXPECT_EQ(uv, f.uv);
    EXPECT_EQ(units, PHYSICAL_UNITS_METERS);
    EXPECT_EQ(textureName, tmp.path() + "//tex.png");

    // Text to binary and back keeps everything, through the dispatch that tells them apart.
    Points v2, n2;
    Faces faces2;
    Uv uv2;
    const std::string binary = tmp.file("b.ply");
    // The input is what the text reader returned, not the fixture, so the checks below cover both
    // formats in a row.
    morvane::saveModel(binary, &v, &n, &faces, &uv, "", nullptr, nullptr, nullptr, units, false);
    morvane::loadModel(binary, &v2, &n2, &faces2, &uv2, nullptr, nullptr, nullptr);
    EXPECT_EQ(v2, f.vertices);
    EXPECT_EQ(uv2, f.uv);
    // Both vectors still hold the binary result, which would hide a text load that did nothing.
    v2.clear();
    uv2.clear();
    // Both files end in .ply, so the extension cannot tell text from binary and the choice has to
    // come from the content.
    morvane::loadModel(path, &v2, nullptr, nullptr, &uv2, nullptr, nullptr, nullptr);
    EXPECT_EQ(v2, f.vertices);
    EXPECT_EQ(uv2, f.uv);
}

TEST_F(PlyFiles, TextLinesCarryTenSignificantDigitsAndFlippedV) {
    // These values are not exact in binary, so rounding shows: the float nearest 0.1 prints as
    // 0.1000000015 in ten digits, and the one nearest 12345.678 as 12345.67773.
    const Points v = {{0.1f, 1.0f / 3.0f, 12345.678f}};
    const Faces faces = {{0, 0, 0}};
    const Uv uv = {{{0.2, 0.1}, {0, 0}, {1, 1}}};
    const std::vector<int> flags = {5};
    const std::string path = tmp.file("digits.ply");
    morvane::saveModelToTextPLY(path, &v, nullptr, &faces, &uv, "", nullptr, &flags, nullptr, PHYSICAL_UNITS_METERS,
                                false);
    const std::string bytes = readFile(path);
    const std::string body = bytes.substr(bytes.find("end_header\n") + 11);
    // The face line reads: 3 corners, indices 0 0 0, 6 coordinates, the pairs, then the flag 5.
    // With v flipped, (0.2, 0.1) becomes 0.2 0.9, (0, 0) becomes 0 1 and (1, 1) becomes 1 0.
    EXPECT_EQ(body, "0.1000000015 0.3333333433 12345.67773\n3 0 0 0 6 0.2 0.9 0 1 1 0 5\n");
}

TEST_F(PlyFiles, HeaderVocabulary) {
    // The header is compared as one string, so the order of its lines is fixed too: format,
    // comments, vertex properties, then face properties. A part that is switched off leaves no
    // line at all.
    const std::string header = dumpPlyHeader({"tex.png"}, true, true, true, true, false, false, true, 3, 1, nullptr,
                                             PHYSICAL_UNITS_METERS, false, false);
    EXPECT_EQ(header,
              "ply\nformat binary_little_endian 1.0\ncomment Created by Korvilan\ncomment Physical units: meters\n"
              "comment TextureFile tex.png\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
              "property float nx\nproperty float ny\nproperty float nz\nelement face 1\n"
              "property list uchar int vertex_indices\nproperty list uchar float texcoord\nend_header\n");

    // An empty but given array keeps its element line (count 0), so strict readers accept the file.
    const Points none;
    const Faces noFaces;
    const std::string path = tmp.file("empty.ply");
    // A null array and an empty one differ: null leaves the part out of the header, while an empty
    // array still declares it with no records.
    morvane::saveModelToBinPLY(path, &none, nullptr, &noFaces, nullptr, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false);
    EXPECT_NE(readHeader(path).find("element vertex 0\nproperty float x"), std::string::npos);
    EXPECT_NO_THROW(ply_reference::parse(readFile(path)));
    Points back = {{1, 1, 1}};
    morvane::loadModelFromBinPLY(path, &back, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, false);
    EXPECT_EQ(back.size(), 1u);  // no records: nothing overwritten or resized
}

TEST_F(PlyFiles, UnitsComment) {
    struct Case {
        const char* name;
        std::string header;
        PhysicalUnits expected;
    };
    // The carriage return case has Windows line ends on every line, including the ones that open
    // and close the header. With two units lines the first one counts.
    const Case cases[] = {
        {"meters", "ply\ncomment Physical units: meters\nend_header\n", PHYSICAL_UNITS_METERS},
        {"missing", "ply\nend_header\n", PHYSICAL_UNITS_UNKNOWN},
        {"carriage return", "ply\r\ncomment Physical units: meters\r\nend_header\r\n", PHYSICAL_UNITS_METERS},
        {"first wins", "ply\ncomment Physical units: inches\ncomment Physical units: foot\nend_header\n",
         PHYSICAL_UNITS_INCHES},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.header);
        // No case expects feet, so a reader that left the value alone would fail. This matters
        // most for the header without a units line, where "unknown" has to be written over it.
        PhysicalUnits units = PHYSICAL_UNITS_FOOT;
        morvane::loadModelFromBinPLY(in, nullptr, nullptr, nullptr, nullptr, nullptr, &units);
        EXPECT_EQ(units, c.expected) << c.name;
    }
    // The readers say "unknown" without a units line; the dispatch leaves the caller's units.
    tmp.write("nounits.ply", "ply\nformat binary_little_endian 1.0\nend_header\n");
    // Unlike the readers above, loadModel keeps the caller's value when the file names no units,
    // so inches must survive both the path form and the stream form.
    PhysicalUnits units = PHYSICAL_UNITS_INCHES;
    morvane::loadModel(tmp.file("nounits.ply"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &units);
    EXPECT_EQ(units, PHYSICAL_UNITS_INCHES);
    std::istringstream bare("ply\nend_header\n");
    morvane::loadModel("r.ply", bare, nullptr, nullptr, nullptr, nullptr, nullptr, &units);
    EXPECT_EQ(units, PHYSICAL_UNITS_INCHES);
    // A Mesh built from the same file ends up with metres, not unknown.
    EXPECT_EQ(korvilan::Mesh(tmp.file("nounits.ply")).units, PHYSICAL_UNITS_METERS);
    tmp.write("unknown.ply", "ply\ncomment Physical units: unknown\nend_header\n");
    // A line that says "unknown" is a stated value and replaces the caller's inches, whereas a
    // missing line does not.
    morvane::loadModel(tmp.file("unknown.ply"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &units);
    EXPECT_EQ(units, PHYSICAL_UNITS_UNKNOWN);

    const Points v = {{0, 0, 0}};
    const std::string path = tmp.file("u.ply");
    LogCapture log;
    // A units value that has no name does not stop the save. The comment line is still written,
    // with nothing after the colon and space.
    morvane::saveModelToBinPLY(path, &v, nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr,
                               static_cast<PhysicalUnits>(17), false);
    EXPECT_NE(readHeader(path).find("comment Physical units: \n"), std::string::npos);
}

TEST_F(PlyFiles, MissingPartsAreReportedAndLeftUntouched) {
    const Points v = {{1, 2, 3}};
    const std::string path = tmp.file("v.ply");
    morvane::saveModelToBinPLY(path, &v, nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false);
    // The vectors start with recognisable contents, so the checks further down can tell "left
    // alone" from "cleared".
    Points n = {{9, 9, 9}};
    Faces faces = {{4}};
    Uv uv;
    std::vector<float> weights;
    cv::Mat texture;
    LogCapture log;
    // The file holds vertices only, and everything else is asked for. Each absent part gives a log
    // line instead of an exception, so one missing part does not prevent the others from being
    // looked at.
    morvane::loadModel(path, nullptr, &n, &faces, &uv, &texture, nullptr, nullptr);
    EXPECT_TRUE(log.contains("Error: normals doesn't exist in mesh file.", google::GLOG_WARNING));
    EXPECT_TRUE(log.contains("Error: faces doesn't exist in mesh file."));
    EXPECT_TRUE(log.contains("Error: uvMapping doesn't exist in mesh file."));
    // The caller passed no pointer for the name here. Asking for the texture image is enough to
    // need it.
    EXPECT_TRUE(log.contains("Error: textureName doesn't exist in mesh file."));
    EXPECT_EQ(n.size(), 1u);
    EXPECT_EQ(faces, (Faces{{4}}));
    // A path that cannot be opened is also just logged by this reader: the call returns normally.
    morvane::loadModelFromTextPLY(tmp.file("nothing.ply"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
    EXPECT_TRUE(log.contains("Error: can't load mesh from " + tmp.file("nothing.ply")));

    const std::string text = tmp.file("vt.ply");
    morvane::saveModelToTextPLY(text, &v, nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr,
                                PHYSICAL_UNITS_METERS, false);
    morvane::loadModelFromTextPLY(text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &weights);
    EXPECT_TRUE(log.contains("Error: weights doesn't exist in mesh file."));
}

TEST_F(PlyFiles, TextureImageIsWrittenToTheGivenPathAndFoundBesideTheModel) {
    const Points v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Faces faces = {{0, 1, 2}};
    const Uv uv = {{{0, 0}, {1, 0}, {0, 1}}};
    // The image has 4 rows and 6 columns, so swapped dimensions would be noticed, and its three
    // channels differ, so swapped channels would be too.
    const cv::Mat image(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
    const std::string path = tmp.file("m.ply");
    // The image goes to the full path given here, while loading finds it by its name in the
    // model's own folder.
    morvane::saveModel(path, &v, nullptr, &faces, &uv, tmp.file("m.png"), &image, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
    cv::Mat texture;
    std::string textureName;
    morvane::loadModel(path, nullptr, nullptr, nullptr, nullptr, &texture, &textureName, nullptr);
    EXPECT_EQ(textureName, tmp.path() + "//m.png");
    // The infinity norm is the largest difference in any channel of any pixel, so zero means
    // identical images, which a lossless format such as PNG allows. cv::norm also requires both to
    // have the same size and type.
    EXPECT_EQ(cv::norm(texture, image, cv::NORM_INF), 0);
}

// Each call breaks one rule and must be refused before the target file is opened for writing. All
// of them aim at the same path, so a single check of its content at the end covers them together.
TEST_F(PlyFiles, WriterRejectsInconsistentArraysBeforeWriting) {
    const Fixture f;
    // The file already has content, so opening it for output would truncate it and show in the
    // final check.
    const std::string path = tmp.write("keep.ply", "old");
    const Points shortNormals = {{0, 0, 1}};
    const Uv shortUv = {f.uv[0]};
    // The number of entries is right but the two faces' corner lists are swapped, so comparing the
    // outer sizes is not enough: each entry has to be compared with its own face.
    const Uv wrongCorners = {f.uv[1], f.uv[0]};
    const Faces outOfRange = {{0, 1, 9}};
    // The corner count is stored in one byte, whose largest value is 255, so 256 corners cannot be
    // written. The indices are all 0 and valid, which leaves the count as the only reason to
    // refuse.
    const Faces huge = {std::vector<size_t>(256, 0)};
    const std::vector<float> shortWeights = {1};
    // Normals without vertices are refused on writing, since they belong to the vertex records.
    EXPECT_CV_ERROR(morvane::saveModelToBinPLY(path, nullptr, &f.normals, nullptr, nullptr, "", nullptr, nullptr,
                                               nullptr, PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    EXPECT_CV_ERROR(morvane::saveModelToBinPLY(path, &f.vertices, &shortNormals, nullptr, nullptr, "", nullptr,
                                               nullptr, nullptr, PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    EXPECT_CV_ERROR(morvane::saveModelToBinPLY(path, &f.vertices, nullptr, &f.faces, &shortUv, "", nullptr, nullptr,
                                               nullptr, PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    EXPECT_CV_ERROR(morvane::saveModelToBinPLY(path, &f.vertices, nullptr, &f.faces, &wrongCorners, "", nullptr,
                                               nullptr, nullptr, PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    EXPECT_CV_ERROR(morvane::saveModelToBinPLY(path, &f.vertices, nullptr, &outOfRange, nullptr, "", nullptr, nullptr,
                                               nullptr, PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    EXPECT_CV_ERROR(morvane::saveModelToBinPLY(path, &f.vertices, nullptr, &huge, nullptr, "", nullptr, nullptr,
                                               nullptr, PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    EXPECT_CV_ERROR(morvane::saveModelToBinPLY(path, &f.vertices, nullptr, nullptr, nullptr, "", nullptr, nullptr,
                                               nullptr, PHYSICAL_UNITS_METERS, false, nullptr, &shortWeights),
                    cv::Error::StsAssert);
    // Texture coordinates belong to face records in the same way, so giving them without faces is
    // refused.
    EXPECT_CV_ERROR(morvane::saveModelToTextPLY(path, &f.vertices, nullptr, nullptr, &f.uv, "", nullptr, nullptr,
                                                nullptr, PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);

    // Files the readers would refuse or misread: faces without the vertices they name, header
    // text broken over lines, a coordinate count beyond its uchar.
    const std::vector<std::string> brokenComment = {"two\nlines"};
    const std::vector<std::string> brokenName = {"a\nb.png"};
    // 128 corners fit in the one-byte corner count, but their 2 * 128 = 256 coordinates do not fit
    // in the one-byte coordinate count. With texture coordinates the largest face therefore has
    // 127 corners, or 254 coordinates.
    const Faces wide = {std::vector<size_t>(128, 0)};
    const Uv wideUv = {std::vector<cv::Point2d>(128)};
    // The same rule is tried on the binary, text and float writers, because each is called
    // directly here.
    EXPECT_CV_ERROR(morvane::saveModelToBinPLY(path, nullptr, nullptr, &f.faces, nullptr, "", nullptr, nullptr,
                                               nullptr, PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    EXPECT_CV_ERROR(morvane::saveModelToTextPLY(path, nullptr, nullptr, &f.faces, nullptr, "", nullptr, nullptr,
                                                nullptr, PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    EXPECT_CV_ERROR(morvane::saveFloatModel(path, nullptr, &f.faces, nullptr, "", nullptr, nullptr,
                                            PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    EXPECT_CV_ERROR(morvane::saveModelToBinPLY(path, &f.vertices, nullptr, nullptr, nullptr, "", nullptr, nullptr,
                                               &brokenComment, PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    EXPECT_CV_ERROR(morvane::saveModelToBinPLY(path, &f.vertices, nullptr, nullptr, nullptr, "", nullptr, nullptr,
                                               nullptr, PHYSICAL_UNITS_METERS, false, nullptr, nullptr, &brokenName),
                    cv::Error::StsAssert);
    EXPECT_CV_ERROR(morvane::saveModelToTextPLY(path, &f.vertices, nullptr, &wide, &wideUv, "", nullptr, nullptr,
                                                nullptr, PHYSICAL_UNITS_METERS, false),
                    cv::Error::StsAssert);
    // The old content is still there, so none of the refused calls got as far as replacing the
    // file.
    EXPECT_EQ(readFile(path), "old");
}

// Saving and loading treat the extension differently: an upper case .PLY is refused for writing
// but accepted for reading, and the mixed form .Ply is not read at all.
TEST_F(PlyFiles, DispatchByExtension) {
    const Points v = {{1, 2, 3}};
    LogCapture log;
    morvane::saveModel(tmp.file("x.PLY"), &v, nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
    EXPECT_TRUE(log.contains("Unknown data format!", google::GLOG_ERROR));
    // The refusal is a logged error, not an exception, and it must not leave an empty file behind.
    EXPECT_FALSE(doesFileExist(tmp.file("x.PLY")));

    morvane::saveModel(tmp.file("x.ply"), &v, nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
    // The writer does not produce this name, so the file is saved under the lower case one and
    // renamed.
    ASSERT_EQ(std::rename(tmp.file("x.ply").c_str(), tmp.file("x.PLY").c_str()), 0);
    Points back;
    morvane::loadModel(tmp.file("x.PLY"), &back, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(back, v);
    ASSERT_EQ(std::rename(tmp.file("x.PLY").c_str(), tmp.file("x.Ply").c_str()), 0);
    // Cleared so that the empty result below shows that the mixed case name loaded nothing.
    back.clear();
    morvane::loadModel(tmp.file("x.Ply"), &back, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(back.empty());

    std::istringstream stream("ply\nend_header\n");
    // With a stream, the name is still what selects the format: the content is valid PLY, yet
    // "x.obj" is refused with a log message.
    morvane::loadModel("x.obj", stream, &back, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(log.contains("Unknown data format! implement more istream loaders!"));
}

TEST(PlyHelpers, NumberSplittingBasePathAndLineCleaning) {
    struct Case {
        const char* text;
        std::vector<float> values;
    };
    // Splitting stops at the first empty piece, so a doubled separator ends the list after "1" and
    // a leading one gives no values at all. A trailing separator does no harm. A piece that is not
    // a number counts as 0 and the rest is still read.
    const Case cases[] = {{"1 2 3", {1, 2, 3}},  {"1  2", {1}},           {" 1 2", {}},
                          {"1 2 ", {1, 2}},      {"1 x 3", {1, 0, 3}},    {"0.5 1e-3 -2", {0.5f, 0.001f, -2}}};
    for (const Case& c : cases) {
        // The old entry must be gone afterwards, even where the text yields no values: the
        // function replaces the content and does not append to it.
        std::vector<float> values = {42};
        string2floats(c.text, values, ' ');
        EXPECT_EQ(values, c.values) << c.text;
    }
    // The result ends with a slash, so a file name can be appended directly. A bare file name
    // gives the current folder.
    EXPECT_EQ(getBasePath("a/b/c.ply"), "a/b/");
    EXPECT_EQ(getBasePath("c.ply"), "./");
    EXPECT_EQ(getBasePath("/"), "/");
    const TempDir dir;
    EXPECT_EQ(getBasePath(dir.path()).back(), '/');
    // The carriage return is what remains of a Windows line end once the line has been split at
    // its newline. The dot inside the name has to survive.
    std::string line = "texture.png\r";
    cleanLine(line);
    EXPECT_EQ(line, "texture.png");
    // More than one trailing character can go: the space and then the underscore are both removed.
    line = "name_ ";
    cleanLine(line);
    EXPECT_EQ(line, "name");
    // A line made up of dots alone comes back unchanged instead of being emptied.
    line = "...";
    cleanLine(line);
    EXPECT_EQ(line, "...");
    // The same text opens the comment lines that the header tests expect, so changing it means
    // changing those expectations too.
    EXPECT_EQ(getLabel(), "Created by Korvilan");
}
