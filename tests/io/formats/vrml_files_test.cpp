// VRML 2.0 files: the written text, lists as other tools lay them out, inconsistent and bad
// files.
#include "io/model_file.h"

#include "foundation/file_system.h"
#include "io/formats/format_fixtures.h"
#include "support/cv_assert.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

using namespace format_fixtures;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// The exact text expected for TexturedSquare in meters, shared by the tests of both writers. In
// the index lists -1 closes a polygon. The square has four points used by index, but texture
// points are written once per corner, so texCoordIndex just counts 0 to 5. The file stores 1 - v:
// the first texture point, "0 1", stands for uv (0, 0).
const char* const kSquareFile =
    "#VRML V2.0 utf8\n# Created by Korvilan\n# Physical units: meters\n"
    "NavigationInfo {type [ \"EXAMINE\", \"ANY\" ]}\n"
    "Transform {\nscale 1 1 1\ntranslation 0 0 0\nchildren\n[\nShape\n{\ngeometry IndexedFaceSet\n{\n"
    "creaseAngle .5\nsolid FALSE\ncoord Coordinate\n"
    "{\npoint\n[\n\n0 0 0, 1 0 0, 0 1 0, 1 1 0.5, \n]\n}\n"
    "texCoord TextureCoordinate\n{\npoint\n[\n\n0 1 1 1 0 0 0 0 1 1 0.75 0.75 \n]\n}\n"
    "texCoordIndex\n[\n\n0 1 2 -1 3 4 5 -1 \n]\n"
    "coordIndex\n[\n\n0 1 2 -1 2 1 3 -1 \n]\n"
    "}\nappearance Appearance\n{\nmaterial Material\n{\nambientIntensity 0.2\ndiffuseColor 0.9 0.9 0.9\n"
    "specularColor .1 .1 .1\nshininess .5\n}\n"
    "texture ImageTexture { url \"skin.png\" }\n}\n}\n]\n}\n";

// A face set with the given list bodies, each list opened on the keyword's own line.
std::string faceSet(const std::string& points, const std::string& indices, const std::string& texturePoints = "",
                    const std::string& textureIndices = "") {
    // The numbers start on the line after the bracket, which matters because the reader passes
    // over numbers on the bracket's own line. The texture points and texture indices are added
    // independently, and an empty string leaves its block out.
    std::string text = "#VRML V2.0 utf8\nShape {\ngeometry IndexedFaceSet {\ncoord Coordinate {\npoint [\n" + points +
                       "\n]\n}\ncoordIndex [\n" + indices + "\n]\n";
    if (!texturePoints.empty()) text += "texCoord TextureCoordinate {\npoint [\n" + texturePoints + "\n]\n}\n";
    if (!textureIndices.empty()) text += "texCoordIndex [\n" + textureIndices + "\n]\n";
    return text + "}\n}\n";
}

// units starts as meters, not unknown, so a load that finds no unit line and sets unknown can be
// told from a load that never touched the output.
struct VrmlRead {
    Points vertices;
    Faces faces;
    Uv uv;
    cv::Mat texture;
    std::string textureName;
    PhysicalUnits units = PHYSICAL_UNITS_METERS;
    void load(const std::string& path) {
        morvane::loadModelFromVRML(path, &vertices, &faces, &uv, &texture, &textureName, &units);
    }
};

}  // namespace

class VrmlFiles : public testing_support::TempDirTest {};

// Every vertex once: the point list ends with the last vertex.
TEST_F(VrmlFiles, WriterText) {
    const TexturedSquare m;
    const std::string path = tmp.file("m.wrl");
    // Only the part after the last separator reaches the file, and both a backslash and a slash
    // count as separators: "a\b/skin.png" is written as "skin.png".
    morvane::saveModelToVRML(path, &m.vertices, &m.faces, &m.uv, "a\\b/skin.png", nullptr, nullptr,
                             PHYSICAL_UNITS_METERS, false);
    EXPECT_EQ(TempDir::read(path), kSquareFile);

    const Points one = {{0.1f, 2, 3}};
    const std::vector<std::string> comments = {"note"};
    morvane::saveModelToVRML(path, &one, nullptr, nullptr, "", nullptr, &comments, PHYSICAL_UNITS_INCHES, false);
    const std::string text = TempDir::read(path);
    EXPECT_NE(text.find("# Physical units: inches\n# note\n"), std::string::npos);
    // The float nearest to 0.1 is about 0.10000000149, which ten significant digits show as
    // 0.1000000015. The writer puts out the stored value, not a shortened one.
    EXPECT_NE(text.find("[\n\n0.1000000015 2 3, \n]\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ImageTexture"), std::string::npos);
    EXPECT_EQ(text.find("coordIndex"), std::string::npos);
}

TEST_F(VrmlFiles, RoundTripThroughTheDispatch) {
    const TexturedSquare m;
    const cv::Mat image = checkerTexture();
    for (const char* name : {"m.wrl", "m.vrml"}) {
        // Passing the image makes the writer store the texture too, which the load below needs in
        // order to return it.
        morvane::saveModel(tmp.file(name), &m.vertices, nullptr, &m.faces, &m.uv, tmp.file("skin.png"), &image, nullptr,
                           nullptr, PHYSICAL_UNITS_FOOT, false);
        const std::string upper = tmp.file(std::string(name) == "m.wrl" ? "M.WRL" : "M.VRML");
        ASSERT_EQ(std::rename(tmp.file(name).c_str(), upper.c_str()), 0);
        Points v, n;
        Faces f;
        Uv uv;
        cv::Mat texture;
        std::string textureName;
        // Starts as unknown, so reading feet back proves that the unit line was understood.
        PhysicalUnits units = PHYSICAL_UNITS_UNKNOWN;
        morvane::loadModel(upper, &v, &n, &f, &uv, &texture, &textureName, &units);
        EXPECT_EQ(v, m.vertices) << name;
        EXPECT_TRUE(n.empty()) << name;
        EXPECT_EQ(f, m.faces) << name;
        // v is flipped once on writing and once on reading, so an exact match shows that the two
        // sides agree.
        EXPECT_EQ(uv, m.uv) << name;
        EXPECT_EQ(units, PHYSICAL_UNITS_FOOT) << name;
        // The name comes back as a path built from the folder of the model, with the doubled slash
        // kept. This is a comparison of strings, not of paths.
        EXPECT_EQ(textureName, tmp.path() + "//skin.png") << name;
        EXPECT_EQ(cv::norm(texture, image, cv::NORM_INF), 0) << name;
    }
}

// Lists laid out as other tools write them read to the same mesh.
TEST_F(VrmlFiles, ListLayouts) {
    struct Case {
        const char* name;
        std::string file;
        Points vertices;
        Faces faces;
    };
    const Points square = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::string points = "0 0 0, 1 0 0, 0 1 0, 1 1 0,";
    const Faces two = {{0, 1, 2}, {2, 1, 3}};
    std::string crlf = faceSet(points, "0 1 2 -1 2 1 3 -1");
    // Inserting "\r" moves the newline to at + 1, so the search has to go on from at + 2. From at
    // + 1 it would find the same newline again and never end.
    for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    // Commas count as blanks, "#" starts a comment even after numbers, and a polygon may have more
    // than three corners. In the last two cases the 9 9 9 behind the bracket is ignored: one list
    // goes on to the next line, and the other closes on the same line and stays empty without
    // running into coordIndex.
    const Case cases[] = {
        {"spaces", faceSet(points, "0 1 2 -1 2 1 3 -1"), square, two},
        {"commas", faceSet(points, "0, 1, 2, -1,\n2, 1, 3, -1"), square, two},
        {"blanks", faceSet("  0\t0  0,1 0 0,\n\t0 1 0 , 1 1 0", "  0  1 2 -1\t2 1 3 -1 "), square, two},
        {"carriage returns", crlf, square, two},
        {"comments", faceSet(points + " # four corners", "0 1 2 -1 # first\n2 1 3 -1"), square, two},
        {"quad", faceSet(points, "0 1 3 2 -1"), square, {{0, 1, 3, 2}}},
        {"numbers on the bracket line",
         "coord Coordinate { point [ 9 9 9,\n" + points + "\n]\n}\ncoordIndex [\n0 1 2 -1\n]\n",
         square,
         {{0, 1, 2}}},
        {"one-line list", "coord Coordinate { point [ 9 9 9 ] }\ncoordIndex [\n]\n", {}, {}},
    };
    for (const Case& t : cases) {
        VrmlRead r;
        LogCapture log;
        r.load(tmp.write("l.wrl", t.file));
        EXPECT_EQ(r.vertices, t.vertices) << t.name;
        EXPECT_EQ(r.faces, t.faces) << t.name;
        EXPECT_FALSE(log.contains("Wrong VRML file!")) << t.name;
        // None of these files has a unit line, so the initial meters must have been replaced with
        // unknown.
        EXPECT_EQ(r.units, PHYSICAL_UNITS_UNKNOWN) << t.name;
    }
}

TEST_F(VrmlFiles, InconsistentListsAreReportedAndRead) {
    struct Case {
        const char* name;
        std::string file;
        size_t vertexCount;
        Faces faces;
        Uv uv;
    };
    const std::string points = "0 0 0, 1 0 0, 0 1 0";
    // These faults cost only the part they touch. With two texture points, index 2 is out of range
    // and its corner comes back as (0, 1). A coordinate left over after full threes or pairs is
    // dropped, and a polygon without a closing -1 is still taken. When the texture faces differ
    // from the faces in number or in corner count, uv is emptied as a whole, since it could no
    // longer be matched to them.
    const Case cases[] = {
        {"texture index past the points",
         faceSet(points, "0 1 2 -1", "0 0 1 0", "0 1 2 -1"),
         3,
         {{0, 1, 2}},
         {{{0, 1}, {1, 1}, {0, 1}}}},
        {"points not in threes", faceSet(points + ", 5", "0 1 2 -1"), 3, {{0, 1, 2}}, {}},
        {"odd texture values",
         faceSet(points, "0 1 2 -1", "0 0 1 0 1", "0 1 1 -1"),
         3,
         {{0, 1, 2}},
         {{{0, 1}, {1, 1}, {1, 1}}}},
        {"last polygon open", faceSet(points, "0 1 2 -1 2 1 0"), 3, {{0, 1, 2}, {2, 1, 0}}, {}},
        {"texture faces fewer than faces",
         faceSet(points, "0 1 2 -1 2 1 0 -1", "0 0", "0 0 0 -1"),
         3,
         {{0, 1, 2}, {2, 1, 0}},
         {}},
        {"texture face of other size", faceSet(points, "0 1 2 -1", "0 0", "0 0 0 0 -1"), 3, {{0, 1, 2}}, {}},
    };
    for (const Case& t : cases) {
        VrmlRead r;
        LogCapture log;
        r.load(tmp.write("w.wrl", t.file));
        EXPECT_TRUE(log.contains("Wrong VRML file!", google::GLOG_ERROR)) << t.name;
        EXPECT_EQ(r.vertices.size(), t.vertexCount) << t.name;
        EXPECT_EQ(r.faces, t.faces) << t.name;
        EXPECT_EQ(r.uv, t.uv) << t.name;
        // Callers can rely on uv being either empty or as long as faces, so a face index also
        // works for uv when there is any.
        EXPECT_TRUE(r.uv.empty() || r.uv.size() == r.faces.size()) << t.name;
    }
}

TEST_F(VrmlFiles, BadIndicesFailAndLeaveTheOutputsUntouched) {
    const std::string points = "0 0 0, 1 0 0, 0 1 0";
    // With three points the valid indices are 0 to 2, so 3 is one too many. Only -1 ends a
    // polygon, which makes -2 an error and not another terminator. A decimal point or a letter is
    // refused too, and the twenty nines do not fit even 64 bits.
    for (const char* indices : {"0 1 3 -1", "0 1 -2 -1", "0 1 2.0 -1", "0 1 x -1", "0 1 99999999999999999999 -1"}) {
        VrmlRead r;
        EXPECT_CV_ERROR(r.load(tmp.write("b.wrl", faceSet(points, indices))), cv::Error::StsParseError);
        // The points come before the indices in the file and are well formed, yet they are not
        // returned: the outputs may be filled only after the whole file has been accepted.
        EXPECT_TRUE(r.vertices.empty() && r.faces.empty()) << indices;
    }
}

TEST_F(VrmlFiles, UnitsTextureNamesAndMissingFiles) {
    // The image really exists one folder above the model. An empty texture below therefore means
    // that the name was refused, not that the file could not be found.
    ASSERT_TRUE(cv::imwrite(tmp.file("secret.png"), checkerTexture()));
    const std::string body = faceSet("0 0 0, 1 0 0, 0 1 0", "0 1 2 -1");
    VrmlRead r;
    LogCapture log;
    // The unit line ends in "\r\n", so the carriage return must not become part of the unit's
    // name. Refusing the texture does not stop the load, and the units are still returned.
    r.load(tmp.write("dir/u.wrl",
                     "# Physical units: millimeters\r\n" + body + "texture ImageTexture { url \"../secret.png\" }\n"));
    EXPECT_EQ(r.units, PHYSICAL_UNITS_MILLIMETERS);
    EXPECT_TRUE(r.texture.empty());
    EXPECT_TRUE(r.textureName.empty());
    EXPECT_TRUE(log.contains("leaves the folder", google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("Error: uvMapping doesn't exist in mesh file."));

    VrmlRead unquoted;  // a URL without quotes names nothing
    unquoted.load(tmp.write("q.wrl", body + "texture ImageTexture { url skin.png }\n"));
    EXPECT_TRUE(unquoted.textureName.empty());
    EXPECT_TRUE(log.contains("Error: textureName doesn't exist in mesh file."));

    VrmlRead absent;
    absent.load(tmp.file("absent.wrl"));
    EXPECT_TRUE(log.contains("Error: can't load mesh from " + tmp.file("absent.wrl")));
    // Still the initial value: a file that cannot be opened changes no output, not even to
    // unknown.
    EXPECT_EQ(absent.units, PHYSICAL_UNITS_METERS);
}

TEST_F(VrmlFiles, WriterChecksAndFlatArrays) {
    const TexturedSquare m;
    const std::string path = tmp.file("x.wrl");
    EXPECT_CV_ASSERT(
        morvane::saveModelToVRML(path, &m.vertices, nullptr, &m.uv, "", nullptr, nullptr, PHYSICAL_UNITS_METERS, false),
        "faces && faces->size() == uvMapping->size()");
    Uv quadUv = m.uv;
    // The number of faces still agrees, but face 1 now has four texture points for three corners,
    // so only the check per face can catch it.
    quadUv[1].push_back({0, 0});
    EXPECT_CV_ASSERT(morvane::saveModelToVRML(path, &m.vertices, &m.faces, &quadUv, "", nullptr, nullptr,
                                              PHYSICAL_UNITS_METERS, false),
                     "(*faces)[f].size() == (*uvMapping)[f].size()");
    const Faces outside = {{0, 1, 4}};
    EXPECT_CV_ASSERT(morvane::saveModelToVRML(path, &m.vertices, &outside, nullptr, "", nullptr, nullptr,
                                              PHYSICAL_UNITS_METERS, false),
                     "index < vertexCount");
    // Without vertices the count is 0, so even index 0 is out of range.
    EXPECT_CV_ASSERT(morvane::saveModelToVRML(path, nullptr, &m.faces, nullptr, "", nullptr, nullptr,
                                              PHYSICAL_UNITS_METERS, false),
                     "index < vertexCount");
    // A comment is written behind a single "#", which covers one line. The text after the line
    // break would become part of the scene, so the writer refuses comments of more than one line.
    const std::vector<std::string> twoLines = {"note\r\nShape {"};
    EXPECT_CV_ASSERT(morvane::saveModelToVRML(path, &m.vertices, &m.faces, nullptr, "", nullptr, &twoLines,
                                              PHYSICAL_UNITS_METERS, false),
                     "isOneLine(comment)");
    EXPECT_FALSE(doesFileExist(path));

    std::vector<float> flat, flatUv;
    // Three floats per vertex, so the four vertices become twelve values. The texture values go in
    // corner by corner with no face boundaries, two floats each, and only the faces passed
    // alongside tell which corner a pair belongs to.
    for (const cv::Point3f& p : m.vertices) flat.insert(flat.end(), {p.x, p.y, p.z});
    for (const auto& face : m.uv) {
        for (const cv::Point2d& p : face) flatUv.insert(flatUv.end(), {float(p.x), float(p.y)});
    }
    morvane::saveFloatModel(path, &flat, &m.faces, &flatUv, "skin.png", nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
    // The flat arrays must give the same bytes as the point lists did, so a change to the format
    // of one writer has to be made in both.
    EXPECT_EQ(TempDir::read(path), kSquareFile);
}
