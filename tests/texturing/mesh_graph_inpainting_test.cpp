#include "texturing/mesh_graph/mesh_graph_inpainting.h"

#include "core/startup.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "texturing_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;
const cv::Vec3b kColour(40, 120, 200);

// A latitude-longitude sphere of radius 1 (z = cos of the polar angle), one colour over a
// 128 x 64 texture.
korvilan::Mesh sphere(int rows, int cols) {
    korvilan::Mesh mesh = texturing_fixtures::grid(
        rows, cols,
        [&](int r, int c) {
            const double theta = kPi * r / (rows - 1), phi = 2 * kPi * c / (cols - 1);
            return cv::Point3f(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                               float(std::cos(theta)));
        },
        [&](int r, int c) { return cv::Point2d(1 + c * 126.0 / (cols - 1), 1 + r * 62.0 / (rows - 1)); });
    mesh.parametrization.texture = cv::Mat(64, 128, CV_8UC3, cv::Scalar(kColour));
    return mesh;
}

bool inside(const cv::Point2d& p, const cv::Mat& texture) {
    return p.x >= 0 && p.y >= 0 && p.x <= texture.cols && p.y <= texture.rows;
}

// The texels under a few interior points of the face's texture triangle.
std::vector<cv::Vec3b> coveredTexels(const korvilan::Mesh& mesh, size_t face) {
    const std::vector<cv::Point2d>& uv = mesh.parametrization.uvMapping[face];
    std::vector<cv::Vec3b> texels;
    const double weights[4][3] = {{1 / 3.0, 1 / 3.0, 1 / 3.0}, {0.6, 0.2, 0.2}, {0.2, 0.6, 0.2}, {0.2, 0.2, 0.6}};
    for (const auto& w : weights) {
        const cv::Point2d p = w[0] * uv[0] + w[1] * uv[1] + w[2] * uv[2];
        texels.push_back(mesh.parametrization.texture.at<cv::Vec3b>(int(p.y), int(p.x)));
    }
    return texels;
}

const cv::Vec4f kNothingBelow(0, 0, 1, 5);  // z + 5 < 0 holds for no vertex

}  // namespace

TEST(MeshGraphInpainting, RepairsBrokenFacesAndTheBottomOfAOneColourSphere) {
    korvilan::Mesh mesh = sphere(17, 33);
    const size_t faceCount = mesh.faces.size();
    // Scattered faces with a point outside, two equal points or a NaN point, and a patch of
    // neighbouring ones whose shared vertex no textured face colours.
    for (size_t f = 200; f < 600; f += 37) mesh.parametrization.uvMapping[f][1] = cv::Point2d(-3, 5);
    for (size_t f = 219; f < 600; f += 53) mesh.parametrization.uvMapping[f][2] = mesh.parametrization.uvMapping[f][0];
    mesh.parametrization.uvMapping[333][0].x = std::nan("");
    for (size_t f = 0; f < faceCount; ++f) {
        for (size_t v : mesh.faces[f]) {
            if (v == 8 * 33 + 10) mesh.parametrization.uvMapping[f][0] = cv::Point2d(500, 500);
        }
    }
    const cv::Vec4f plane(0, 0, 1, 0.8f);  // the cap z < -0.8
    testing_support::LogCapture log;
    inpainting(mesh, plane, false);
    EXPECT_TRUE(log.contains("Wrong data in mesh: face 200 [-3, 5]"));
    EXPECT_TRUE(log.contains("Wrong data in mesh: face 333 [nan"));
    EXPECT_TRUE(log.contains("done."));

    const cv::Mat& texture = mesh.parametrization.texture;
    ASSERT_EQ(texture.type(), CV_8UC3);
    EXPECT_GT(texture.rows, 64 + 100);  // the bottom area below the old texture, then the block rings
    ASSERT_EQ(mesh.faces.size(), faceCount);
    for (size_t f = 0; f < faceCount; ++f) {
        for (const cv::Point2d& p : mesh.parametrization.uvMapping[f]) ASSERT_TRUE(inside(p, texture)) << f << " " << p;
        for (const cv::Vec3b& t : coveredTexels(mesh, f)) {
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(t[c], kColour[c], 1) << "face " << f;
        }
    }
}

TEST(MeshGraphInpainting, LeavesAMeshWithNothingToRepairBitIdentical) {
    korvilan::Mesh mesh = sphere(9, 17);
    const cv::Mat texture = mesh.parametrization.texture;
    const std::vector<std::vector<cv::Point2d>> uvs = mesh.parametrization.uvMapping;
    testing_support::LogCapture log;
    inpainting(mesh, kNothingBelow, true);
    EXPECT_TRUE(log.contains("inpainting no sense"));
    EXPECT_EQ(mesh.parametrization.texture.data, texture.data);
    EXPECT_EQ(mesh.parametrization.uvMapping, uvs);

    korvilan::Mesh empty;
    inpainting(empty, kNothingBelow, false);
    EXPECT_EQ(log.count("inpainting no sense"), 2u);
}

TEST(MeshGraphInpainting, PlacesTheBottomAreaInAFreeSquareOrBesideTheTexture) {
    const struct {
        cv::Size size;
        bool covered;
        cv::Point area;
        cv::Size grown;  // the texture after the area, rounded up to multiples of 16
    } cases[] = {
        {{1000, 500}, true, {0, 500}, {1008, 608}},
        {{500, 1000}, true, {500, 0}, {608, 1008}},
        {{300, 300}, true, {0, 300}, {304, 400}},
        {{100, 300}, false, {100, 0}, {208, 304}},  // exactly S wide: never searched
        {{300, 300}, false, {3, 0}, {304, 304}},    // free beside the dilated corner triangle
    };
    for (const auto& c : cases) {
        korvilan::Mesh mesh;
        const double w = c.size.width, h = c.size.height;
        const double reach = c.covered ? 1.0 : 0.0;  // the textured pair covers all or nothing
        mesh.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0, 0, -1}, {2, 0, -1}, {0, 1, -1}};
        mesh.faces = {{0, 1, 2}, {1, 3, 2}, {4, 5, 6}};
        mesh.parametrization.uvMapping = {{{0, 0}, {w * reach + 1 - reach, 0}, {0, h * reach + 1 - reach}},
                                          {{w * reach + 1 - reach, 0}, {w * reach + 1 - reach, h * reach + 1 - reach},
                                           {0, h * reach + 1 - reach}},
                                          {{0, 0}, {0, 0}, {0, 0}}};
        mesh.parametrization.texture = cv::Mat(c.size, CV_8UC3, cv::Scalar(kColour));
        inpainting(mesh, cv::Vec4f(0, 0, 1, 0), false);
        EXPECT_EQ(mesh.parametrization.texture.size(), c.grown) << c.size;
        // The bottom, twice as wide as tall, spans 90 % of the area's width, centred vertically.
        const std::vector<cv::Point2d>& bottom = mesh.parametrization.uvMapping[2];
        EXPECT_NEAR(bottom[0].x, c.area.x + 99 * 0.05, 1e-9) << c.size;
        EXPECT_NEAR(bottom[1].x, c.area.x + 99 * 0.95, 1e-9) << c.size;
        EXPECT_NEAR(bottom[0].y, c.area.y + 99 * 0.725, 1e-9) << c.size;
        EXPECT_NEAR(bottom[2].y, c.area.y + 99 * 0.275, 1e-9) << c.size;
    }
}

TEST(MeshGraphInpainting, FacesBelowABottomWithoutExtentGetBlocks) {
    korvilan::Mesh mesh;
    // The face below z = 0 stands upright: its projection onto the plane is a segment.
    mesh.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 0, -1}, {1, 0, -1}, {2, 0, -2}};
    mesh.faces = {{0, 1, 2}, {3, 4, 5}};
    mesh.parametrization.uvMapping = {{{2, 2}, {30, 2}, {2, 30}}, {{1, 1}, {5, 1}, {1, 5}}};
    mesh.parametrization.texture = cv::Mat(32, 32, CV_8UC3, cv::Scalar(kColour));
    inpainting(mesh, cv::Vec4f(0, 0, 1, 0), false);
    const std::vector<cv::Point2d>& uv = mesh.parametrization.uvMapping[1];
    EXPECT_EQ(uv[1] - uv[0], cv::Point2d(0, 10));
    EXPECT_EQ(uv[2] - uv[0], cv::Point2d(10, 0));
    const cv::Point block(int(uv[0].x) - 3, int(uv[0].y) - 3);
    EXPECT_EQ(int(block.x) % 16, 0);
    EXPECT_EQ(int(block.y) % 16, 0);
    EXPECT_TRUE(inside(uv[0] + cv::Point2d(13, 13), mesh.parametrization.texture));
}

TEST(MeshGraphInpainting, APointOnTheRightBorderReadsTheLastTexel) {
    // Column 31 is red; a textured face has two corners on u = 32, and a second face over the
    // same corners collapses, so its block takes their colours and samples along that edge.
    korvilan::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    mesh.faces = {{0, 1, 2}, {0, 1, 2}};
    mesh.parametrization.uvMapping = {{{32, 0}, {32, 31}, {10, 10}}, {{4, 4}, {4, 4}, {6, 6}}};
    cv::Mat texture(32, 32, CV_8UC3, cv::Scalar(255, 0, 0));
    texture.col(31).setTo(cv::Scalar(0, 0, 255));
    mesh.parametrization.texture = texture;
    inpainting(mesh, kNothingBelow, false);
    const cv::Point2d corner = mesh.parametrization.uvMapping[1][0] - cv::Point2d(3, 3);
    const cv::Mat& result = mesh.parametrization.texture;
    EXPECT_EQ(result.at<cv::Vec3b>(int(corner.y), int(corner.x)), cv::Vec3b(0, 0, 255));      // corner 0
    EXPECT_EQ(result.at<cv::Vec3b>(int(corner.y) + 8, int(corner.x)), cv::Vec3b(0, 0, 255));  // edge (0, 1)
}

TEST(MeshGraphInpainting, RefusesMalformedMeshesUnchanged) {
    const auto expectRefused = [](korvilan::Mesh mesh, const char* what) {
        const cv::Mat texture = mesh.parametrization.texture;
        const std::vector<std::vector<cv::Point2d>> uvs = mesh.parametrization.uvMapping;
        EXPECT_CV_ERROR(inpainting(mesh, kNothingBelow, false), cv::Error::StsAssert);
        EXPECT_EQ(mesh.parametrization.texture.data, texture.data) << what;
        EXPECT_EQ(mesh.parametrization.uvMapping, uvs) << what;
    };
    korvilan::Mesh base = sphere(5, 9);
    base.parametrization.uvMapping[3][0] = cv::Point2d(-1, 0);

    korvilan::Mesh fewerLists = base;
    fewerLists.parametrization.uvMapping.pop_back();
    expectRefused(fewerLists, "texture-point lists");
    korvilan::Mesh badIndex = base;
    badIndex.faces[4][2] = badIndex.vertices.size();
    expectRefused(badIndex, "vertex index");
    korvilan::Mesh quad = base;
    quad.faces[4].push_back(0);
    quad.parametrization.uvMapping[4].push_back({1, 1});
    expectRefused(quad, "four corners");
    korvilan::Mesh grey = base;
    grey.parametrization.texture = cv::Mat(64, 128, CV_8UC1, cv::Scalar(1));
    expectRefused(grey, "texture type");
}

TEST(FindMaskCentroid, GivesTheFilledHullsCentreAndRefusesAnEmptyMask) {
    cv::Mat mask = cv::Mat::zeros(50, 60, CV_8UC1);
    mask(cv::Rect(10, 20, 21, 11)).setTo(255);
    EXPECT_EQ(findMaskCentroid(mask), cv::Point(20, 25));
    EXPECT_CHECK_FAILURE(findMaskCentroid(cv::Mat::zeros(5, 5, CV_8UC1)), "m00 > 0");
}

namespace {

// The label images beside the test program while it lives.
class BottomLabelFiles {
public:
    BottomLabelFiles() : folder_(getAbsoluteExecutableDirectory() + "resources/bottomLabel") {
        std::filesystem::create_directories(folder_);
        cv::imwrite(folder_ + "/label.png", cv::Mat(760, 760, CV_8UC3, cv::Scalar(0, 0, 255)));
        cv::imwrite(folder_ + "/labelMask.png", cv::Mat(760, 760, CV_8UC1, cv::Scalar(255)));
    }
    ~BottomLabelFiles() { std::filesystem::remove_all(std::filesystem::path(folder_).parent_path()); }

private:
    std::string folder_;
};

int redTexels(const cv::Mat& texture) {
    cv::Mat red;
    cv::inRange(texture, cv::Scalar(0, 0, 250), cv::Scalar(5, 5, 255), red);
    return cv::countNonZero(red);
}

}  // namespace

// One test, as the label files beside the program are shared state.
TEST(MeshGraphInpainting, StampsTheBottomLabelOnlyWhereItFits) {
    const cv::Vec4f plane(0, 0, 1, 0.8f);
    {
        korvilan::Mesh mesh = sphere(17, 33);
        testing_support::LogCapture log;
        inpainting(mesh, plane, true);
        EXPECT_TRUE(log.contains("label images doesn't exist", google::GLOG_ERROR));
        EXPECT_EQ(redTexels(mesh.parametrization.texture), 0);
    }
    const BottomLabelFiles files;
    // The full-size label and widths down to 720 leave the 800 x 800 area with their margin:
    // they are passed over until one fits inside the bottom's rim.
    korvilan::Mesh mesh = sphere(17, 33);
    inpainting(mesh, plane, true);
    EXPECT_GT(redTexels(mesh.parametrization.texture), 190 * 190);
    EXPECT_LT(redTexels(mesh.parametrization.texture), 640 * 640);  // inside the rim, with its margin

    // A bottom with no textured neighbour gives the area no known texel: no centre, no label.
    korvilan::Mesh loose;
    loose.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 0, -1}, {2, 0, -1}, {0, 1, -1}};
    loose.faces = {{0, 1, 2}, {3, 4, 5}};
    loose.parametrization.uvMapping = {{{2, 2}, {30, 2}, {2, 30}}, {{1, 1}, {1, 1}, {1, 1}}};
    loose.parametrization.texture = cv::Mat(32, 32, CV_8UC3, cv::Scalar(kColour));
    inpainting(loose, cv::Vec4f(0, 0, 1, 0), true);
    EXPECT_EQ(redTexels(loose.parametrization.texture), 0);
}

TEST(MeshGraphInpainting, ABottomOnALineAcrossTheAxesKeepsItsFirstMapping) {
    // The bottom's corners lie on the diagonal u = -v: it has extent along both axes, but none
    // across the diameter it is turned along, so the first mapping stays.
    korvilan::Mesh mesh;
    mesh.vertices = {{0, 0, -1}, {1, 1, -1}, {2, 2, -2}, {0, 0, 1}, {1, 0, 1}};
    mesh.faces = {{0, 1, 2}, {0, 3, 4}};
    mesh.parametrization.uvMapping = {{{1, 1}, {1, 1}, {1, 1}}, {{2, 2}, {30, 2}, {2, 30}}};
    mesh.parametrization.texture = cv::Mat(32, 32, CV_8UC3, cv::Scalar(kColour));
    inpainting(mesh, cv::Vec4f(0, 0, 1, 0), true);
    const std::vector<cv::Point2d>& uv = mesh.parametrization.uvMapping[0];
    for (const cv::Point2d& p : uv) EXPECT_TRUE(inside(p, mesh.parametrization.texture)) << p;
    EXPECT_NEAR(uv[0].x - uv[2].x, -799 * 0.9, 1e-9);  // corner 0 at the left, corner 2 at the right
    EXPECT_NEAR(uv[0].y - uv[2].y, 799 * 0.9, 1e-9);  // v = -y: corner 0 at the foot
}
