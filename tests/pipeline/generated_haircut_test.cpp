// The generated haircut: transparent-face removal on small fixtures, the haircut of a
// synthetic hair mask, and the hair colour on a stand-in segmenter.
#include "pipeline/haircut/generated_haircut.h"

#include "cylinder_fixtures.h"
#include "face/landmarks/canonical_landmarks.h"
#include "network_fixtures/hair_network_fixtures.h"
#include "support/face_networks.h"
#include "support/matchers.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <map>
#include <set>

namespace {

using Square = std::pair<int, int>;  // (column, row) of a unit square

// A grid of cols x rows unit squares, two triangles each (face 2 (row * cols + column) above
// the diagonal, the next below it), textured 1:1 by squares of 4 x 4 texels of a 4-channel
// texture, transparent except the inner 3 x 3 texels of each opaque square.
korvilan::Mesh grid(int cols, int rows, const std::set<Square>& opaque) {
    korvilan::Mesh mesh;
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i <= cols; ++i) mesh.vertices.emplace_back(float(i), float(j), 0.0f);
    const auto at = [cols](int i, int j) { return size_t(j) * (cols + 1) + i; };
    for (int l = 0; l < rows; ++l)
        for (int k = 0; k < cols; ++k) {
            mesh.faces.push_back({at(k, l), at(k + 1, l), at(k + 1, l + 1)});
            mesh.faces.push_back({at(k, l), at(k + 1, l + 1), at(k, l + 1)});
        }
    for (const auto& f : mesh.faces) {
        std::vector<cv::Point2d> uv;
        for (size_t v : f) uv.emplace_back(4.0 * mesh.vertices[v].x + 1, 4.0 * mesh.vertices[v].y + 1);
        mesh.parametrization.uvMapping.push_back(uv);
    }
    mesh.parametrization.texture = cv::Mat(4 * (rows + 1), 4 * (cols + 1), CV_8UC4, cv::Scalar(50, 60, 70, 0));
    for (const Square& s : opaque)
        mesh.parametrization.texture(cv::Rect(4 * s.first + 2, 4 * s.second + 2, 3, 3)).setTo(cv::Scalar(1, 2, 3, 255));
    return mesh;
}

// The squares that keep at least one face.
std::set<Square> keptSquares(const korvilan::Mesh& mesh) {
    std::set<Square> squares;
    for (const auto& f : mesh.faces) {
        float x = 1e9f, y = 1e9f;
        for (size_t v : f) {
            x = std::min(x, mesh.vertices[v].x);
            y = std::min(y, mesh.vertices[v].y);
        }
        squares.insert({int(x), int(y)});
    }
    return squares;
}

std::set<Square> rowsOf(int cols, int firstRow, int lastRow) {
    std::set<Square> squares;
    for (int l = firstRow; l <= lastRow; ++l)
        for (int k = 0; k < cols; ++k) squares.insert({k, l});
    return squares;
}

TEST(RemoveTransparentFaces, KeepsTheLargestOpaquePieceWithItsHoles) {
    // Rows 0 to 3 opaque but for the enclosed hole (3, 1); one opaque square (6, 5) far off.
    std::set<Square> opaque = rowsOf(8, 0, 3);
    opaque.erase({3, 1});
    opaque.insert({6, 5});
    korvilan::Mesh mesh = grid(8, 6, opaque);
    removeTransparentFaces(mesh);
    EXPECT_EQ(keptSquares(mesh), rowsOf(8, 0, 3));
    EXPECT_EQ(mesh.faces.size(), 64u);
    EXPECT_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());
    EXPECT_EQ(mesh.vertices.size(), 9u * 5u);
    for (const auto& f : mesh.faces)
        for (size_t v : f) ASSERT_LT(v, mesh.vertices.size());

    // All transparent and connected: nothing is left.
    korvilan::Mesh clear = grid(4, 3, {});
    removeTransparentFaces(clear);
    EXPECT_TRUE(clear.faces.empty());
    EXPECT_TRUE(clear.vertices.empty());
}

TEST(RemoveTransparentFaces, OpaqueTexelsOnlyBesideTheTriangleDoNotCount) {
    korvilan::Mesh mesh = grid(3, 1, {});
    // The triangle above square 1's diagonal alone: (5, 1), (9, 1), (9, 5) in texels.
    mesh.faces = {mesh.faces[2]};
    mesh.parametrization.uvMapping = {mesh.parametrization.uvMapping[2]};
    mesh.parametrization.texture.at<cv::Vec4b>(4, 6) = cv::Vec4b(0, 0, 0, 255);  // in its box, below the diagonal
    korvilan::Mesh beside = mesh;
    removeTransparentFaces(beside);
    EXPECT_TRUE(beside.faces.empty());
    mesh.parametrization.texture.at<cv::Vec4b>(2, 8) = cv::Vec4b(0, 0, 0, 255);  // inside it
    removeTransparentFaces(mesh);
    EXPECT_EQ(mesh.faces.size(), 1u);
}

TEST(RemoveTransparentFaces, FacesOffTheTextureAreTransparentAndBadInputIsRefused) {
    korvilan::Mesh mesh = grid(6, 1, rowsOf(6, 0, 0));
    // Square 4 half off the top edge: only the triangle below its diagonal still covers
    // opaque texels. Square 5 wholly off to the right.
    for (int f = 8; f < 10; ++f)
        for (cv::Point2d& c : mesh.parametrization.uvMapping[f]) c.y -= 3;
    for (int f = 10; f < 12; ++f)
        for (cv::Point2d& c : mesh.parametrization.uvMapping[f]) c.x += 1000;
    removeTransparentFaces(mesh);
    EXPECT_EQ(keptSquares(mesh), (std::set<Square>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    EXPECT_EQ(mesh.faces.size(), 9u);

    korvilan::Mesh threeChannels = grid(2, 1, {{0, 0}});
    cv::cvtColor(threeChannels.parametrization.texture, threeChannels.parametrization.texture, cv::COLOR_BGRA2BGR);
    EXPECT_CHECK_FAILURE(removeTransparentFaces(threeChannels), "on an 8-bit 4-channel texture");
    korvilan::Mesh fewLists = grid(2, 1, {{0, 0}});
    fewLists.parametrization.uvMapping.pop_back();
    EXPECT_CHECK_FAILURE(removeTransparentFaces(fewLists), "one texture-coordinate list per face is needed: 3 lists");
}

HeadPipelineParameters openParameters() {
    HeadPipelineParameters p;
    p.usePoissonReconstruction = false;
    return p;
}

TEST(GeneratedHaircut, UpperRowsOfTheMaskGiveOneConnectedOpaquePiece) {
    const HeadPipelineParameters parameters = openParameters();
    const CylinderPipelineParameters& cylinder = parameters.cylinderPipelineParameters;
    const cv::Mat bald = pipeline_fixtures::ellipsoidGeometry(cylinder);
    cv::Mat full = bald + 0.01f;
    const cv::Mat texture(512, 512, CV_8UC3, cv::Scalar(20, 40, 60));
    cv::Mat mask(512, 512, CV_32FC1, cv::Scalar(0.0f));
    mask.rowRange(0, 150).setTo(1.5f);  // saturates at 255
    mask.rowRange(150, 160).setTo(-0.5f);
    korvilan::Mesh haircut;
    generateHaircut(texture, mask, full, bald, parameters, haircut);
    ASSERT_FALSE(haircut.faces.empty());
    const cv::Mat& padded = haircut.parametrization.texture;
    ASSERT_EQ(padded.size(), cv::Size(1024, 1024));
    EXPECT_EQ(padded.at<cv::Vec4b>(64 + 10, 96 + 10), cv::Vec4b(20, 40, 60, 255));
    EXPECT_EQ(padded.at<cv::Vec4b>(64 + 155, 96 + 10)[3], 0);
    // One edge-connected piece.
    std::map<std::pair<size_t, size_t>, std::vector<size_t>> edges;
    for (size_t f = 0; f < haircut.faces.size(); ++f)
        for (size_t k = 0; k < 3; ++k) {
            size_t a = haircut.faces[f][k], b = haircut.faces[f][(k + 1) % 3];
            edges[{std::min(a, b), std::max(a, b)}].push_back(f);
        }
    std::vector<int> piece(haircut.faces.size(), -1);
    std::vector<size_t> stack{0};
    piece[0] = 0;
    size_t reached = 1;
    while (!stack.empty()) {
        const size_t f = stack.back();
        stack.pop_back();
        for (size_t k = 0; k < 3; ++k) {
            size_t a = haircut.faces[f][k], b = haircut.faces[f][(k + 1) % 3];
            for (size_t g : edges[{std::min(a, b), std::max(a, b)}])
                if (piece[g] < 0) {
                    piece[g] = 0;
                    ++reached;
                    stack.push_back(g);
                }
        }
    }
    EXPECT_EQ(reached, haircut.faces.size());
    // Every kept face lies in the opaque rows (with a texel of slack for the border refinement).
    double lowest = 0.0;
    for (const auto& uv : haircut.parametrization.uvMapping)
        for (const cv::Point2d& c : uv) lowest = std::max(lowest, c.y);
    EXPECT_LT(lowest, 64 + 150 + 2);
    EXPECT_GT(lowest, 64 + 140);
}

TEST(GeneratedHaircut, TransparentMaskLeavesNoFacesAndSmallMasksAreRefused) {
    const HeadPipelineParameters parameters = openParameters();
    const cv::Mat bald = pipeline_fixtures::ellipsoidGeometry(parameters.cylinderPipelineParameters);
    cv::Mat full = bald + 0.01f;
    const cv::Mat texture(512, 512, CV_8UC3, cv::Scalar(20, 40, 60));
    korvilan::Mesh haircut;
    generateHaircut(texture, cv::Mat(512, 512, CV_32FC1, cv::Scalar(0.0f)), full, bald, parameters, haircut);
    EXPECT_TRUE(haircut.faces.empty());
    EXPECT_CHECK_FAILURE(generateHaircut(texture, cv::Mat(256, 256, CV_32FC1, cv::Scalar(1.0f)), full, bald,
                                         parameters, haircut),
                         "the hair mask (256 x 256) is smaller than the hair texture (512 x 512)");
}

TEST(HairColor, PaintedHairAndAPhotoWithoutHair) {
    testing_support::TempResourceFolder folder(false);
    network_fixtures::Network net = network_fixtures::segmenterNetwork(network_fixtures::uniformSegmenterWidths(2, 256));
    network_fixtures::setSegmenterWiring(net, 2.f);  // hair wherever red is above about 62
    testing_support::putHairSegmenter(
        folder, network_fixtures::networkBytes(net, 0),
        testing_support::canonicLandmarksText(256, 256, korvilan::getCanonicLandmarks_head(cv::Size(256, 256))));
    const std::vector<cv::Point2f> landmarks =
        testing_support::landmarkPoints(korvilan::getCanonicLandmarks_head(cv::Size(512, 512)));
    cv::Mat photo(512, 512, CV_8UC3, cv::Scalar(150, 170, 10));
    EXPECT_EQ(computeHairColor(photo, landmarks), cv::Scalar(-1, -1, -1, 0));
    photo.rowRange(0, 160).setTo(cv::Scalar(30, 60, 120));
    const cv::Scalar hair = computeHairColor(photo, landmarks);
    // Brightened: the value of a colour whose brightest channel is 120 grows by 0.95 + 0.14 * 85/115.
    const double gain = 0.95 + 0.14 * 85.0 / 115.0;
    EXPECT_NEAR(hair[2], 120 * gain, 1.5);
    EXPECT_NEAR(hair[1] / hair[2], 0.5, 0.02);
    EXPECT_NEAR(hair[0] / hair[2], 0.25, 0.02);
    EXPECT_CHECK_FAILURE(computeHairColor(cv::Mat(), landmarks), "Check failed: !image.empty()");
}

}  // namespace
