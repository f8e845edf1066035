// Binary STL: the written bytes, files whose facet count does not fit their size, and an
// independent importer.
#include "io/model_file.h"

#include "foundation/file_system.h"
#include "io/formats/format_fixtures.h"
#include "support/cv_assert.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace format_fixtures;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// The last corner is raised to z = 1, so the two triangles have different normals and a mix-up
// between facets would show.
const Points kCorners = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 1}};
const Faces kTriangles = {{0, 1, 2}, {2, 1, 3}};

// Copies the bytes instead of casting the pointer, since an offset in the file need not be aligned
// for float. The caller must make sure that 12 bytes follow the offset.
cv::Point3f pointAt(const std::string& bytes, size_t offset) {
    float xyz[3];
    std::memcpy(xyz, bytes.data() + offset, 12);
    return {xyz[0], xyz[1], xyz[2]};
}

}  // namespace

class StlFiles : public testing_support::TempDirTest {};

TEST_F(StlFiles, WrittenBytesAndReadBack) {
    const std::string path = tmp.file("m.stl");
    morvane::saveModel(path, &kCorners, nullptr, &kTriangles, nullptr, "", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, true);  // never encrypted
    const std::string bytes = TempDir::read(path);
    // An 80-byte header, a 4-byte facet count, and 50 bytes per facet: twelve floats make 48,
    // followed by two attribute bytes. Two facets give 184 bytes in all.
    ASSERT_EQ(bytes.size(), 80u + 4 + 2 * 50);
    EXPECT_EQ(bytes.substr(0, 80), std::string("Created by Korvilan") + std::string(61, '\0'));
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 80, 4);
    EXPECT_EQ(count, 2u);
    // The first facet starts at 84 with its normal: (2, 0, 0) x (0, 2, 0) = (0, 0, 4). Its three
    // corners follow at 12-byte steps, so the third is at 84 + 36.
    EXPECT_EQ(pointAt(bytes, 84), cv::Point3f(0, 0, 4));  // (p1 - p0) x (p2 - p0), not normalised
    EXPECT_EQ(pointAt(bytes, 84 + 12 * 3), kCorners[2]);
    EXPECT_EQ(bytes.substr(84 + 48, 2), std::string(2, '\0'));

    ASSERT_EQ(std::rename(path.c_str(), tmp.file("m.STL").c_str()), 0);
    Points v, n;
    Faces f;
    morvane::loadModel(tmp.file("m.STL"), &v, &n, &f, nullptr, nullptr, nullptr, nullptr);
    // The format has no shared vertices and the reader does not merge any: corners 1 and 2 come
    // back twice, and the faces simply count from 0 to 5.
    EXPECT_EQ(v, (Points{kCorners[0], kCorners[1], kCorners[2], kCorners[2], kCorners[1], kCorners[3]}));
    EXPECT_TRUE(n.empty());  // the dispatch asks for no normals
    EXPECT_EQ(f, (Faces{{0, 1, 2}, {3, 4, 5}}));
    morvane::loadModelFromBinSTL(tmp.file("m.STL"), nullptr, &n, nullptr);
    // For the second facet the edges are (2, -2, 0) and (2, 0, 1), whose cross product is (-2, -2,
    // 4).
    EXPECT_EQ(n, (Points{{0, 0, 4}, {-2, -2, 4}}));

    // Given normals are written as they are, one per face.
    const Points given = {{1, 2, 3}, {4, 5, 6}};
    morvane::saveModelToBinSTL(path, &kCorners, &given, &kTriangles);
    n.clear();
    morvane::loadModelFromBinSTL(path, nullptr, &n, nullptr);
    EXPECT_EQ(n, given);
}

TEST_F(StlFiles, FacetCountMustFitTheFileSize) {
    const std::string path = tmp.file("m.stl");
    morvane::saveModelToBinSTL(path, &kCorners, nullptr, &kTriangles);
    const std::string bytes = TempDir::read(path);
    std::string huge = bytes;
    const uint32_t most = 0xffffffffu;
    // Claims 4294967295 facets in a file of 184 bytes. The expected size, 84 + 50 * count, needs
    // more than 32 bits: in 32-bit arithmetic it would wrap round to 34, and the file would seem
    // large enough.
    std::memcpy(&huge[80], &most, 4);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {{"one byte short", bytes.substr(0, bytes.size() - 1)},
                          {"facet count only", bytes.substr(0, 84)},
                          {"header cut", bytes.substr(0, 83)},
                          {"empty", ""},
                          {"count of 2^32 - 1", huge}};
    for (const Case& t : cases) {
        // v starts with a marker point. Finding it alone afterwards shows that the size is checked
        // before any output is cleared or filled.
        Points v = {{7, 7, 7}}, n;
        Faces f;
        EXPECT_CV_ERROR(morvane::loadModelFromBinSTL(tmp.write("t.stl", t.bytes), &v, &n, &f),
                        cv::Error::StsParseError);
        EXPECT_EQ(v, (Points{{7, 7, 7}})) << t.name;
        EXPECT_TRUE(n.empty() && f.empty()) << t.name;
    }
    // Bytes after the last facet are left alone.
    Points v;
    morvane::loadModelFromBinSTL(tmp.write("long.stl", bytes + "tail"), &v, nullptr, nullptr);
    EXPECT_EQ(v.size(), 6u);

    LogCapture log;
    // A missing file is logged and does not throw, unlike a malformed one, and v keeps the six
    // points of the previous load.
    morvane::loadModelFromBinSTL(tmp.file("absent.stl"), &v, nullptr, nullptr);
    EXPECT_TRUE(log.contains("Error: can't load mesh from " + tmp.file("absent.stl")));
    EXPECT_EQ(v.size(), 6u);
}

TEST_F(StlFiles, WriterNeedsTrianglesOverItsVertices) {
    const std::string path = tmp.file("x.stl");
    const Faces quad = {{0, 1, 3, 2}};
    const Faces outside = {{0, 1, 4}};
    const Points oneNormal = {{0, 0, 1}};
    EXPECT_CV_ASSERT(morvane::saveModelToBinSTL(path, nullptr, nullptr, &kTriangles), "saveVertices");
    EXPECT_CV_ASSERT(morvane::saveModelToBinSTL(path, &kCorners, nullptr, nullptr), "saveFaces");
    // Without normals the quad fails a CHECK, while the next line, with a normal supplied, reaches
    // the writer's own assertion. The two calls therefore need different macros for the same bad
    // face.
    EXPECT_CHECK_FAILURE(morvane::saveModelToBinSTL(path, &kCorners, nullptr, &quad), "face.size()");
    EXPECT_CV_ASSERT(morvane::saveModelToBinSTL(path, &kCorners, &oneNormal, &quad), "face.size() == 3");
    // Four vertices allow indices 0 to 3, so 4 is the first one out of range.
    EXPECT_CV_ASSERT(morvane::saveModelToBinSTL(path, &kCorners, &oneNormal, &outside), "index < vertices->size()");
    EXPECT_CV_ASSERT(morvane::saveModelToBinSTL(path, &kCorners, &oneNormal, &kTriangles),
                     "!normals || normals->size() == faces->size()");
    // As every call above fails before the file is opened, nothing may exist at the path.
    EXPECT_FALSE(doesFileExist(path));
}

TEST_F(StlFiles, IndependentImporterCountsTheWrittenFile) {
    if (!haveImporter()) GTEST_SKIP() << "assimp is not installed";
    const std::string path = tmp.file("m.stl");
    morvane::saveModelToBinSTL(path, &kCorners, nullptr, &kTriangles);
    const ImporterInfo info = importerInfo(path);
    ASSERT_TRUE(info.loaded) << info.output;
    EXPECT_EQ(info.faces, 2);
    EXPECT_EQ(info.vertices, 6);
}
