#include "texturing/seam/seam_merge.h"

#include "mesh/mesh_components.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "texturing_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace {

using texturing_fixtures::grid;

// A flat grid over [x0, x1] x [0, 1] at z = 0, texture positions in a size x size texture of
// `colour`.
korvilan::Mesh sheet(float x0, float x1, int columns, int size, cv::Scalar colour) {
    korvilan::Mesh mesh = grid(
        9, columns, [&](int r, int c) { return cv::Point3f(x0 + (x1 - x0) * c / float(columns - 1), r / 8.0f, 0.0f); },
        [&](int r, int c) { return cv::Point2d((size - 1) * c / double(columns - 1), (size - 1) * r / 8.0); });
    mesh.parametrization.texture = cv::Mat(size, size, CV_8UC3, colour);
    return mesh;
}

TEST(CutMatchedMesh, SplitsATriangleAtTheDistanceLevel) {
    korvilan::Mesh match = sheet(0, 1, 3, 8, cv::Scalar());
    korvilan::Mesh source;
    // Two corners on the sheet, one 0.01 above it; and a triangle with a corner at exactly 0.003.
    source.vertices = {{0.2f, 0.2f, 0}, {0.4f, 0.2f, 0}, {0.3f, 0.4f, 0.01f}, {0.6f, 0.2f, 0}, {0.6f, 0.4f, 0.003f}};
    source.faces = {{0, 1, 2}, {1, 3, 4}};
    source.parametrization.uvMapping = {{{0, 0}, {10, 0}, {5, 10}}, {{10, 0}, {20, 0}, {20, 10}}};
    std::vector<cv::Point3f> cut;
    std::vector<std::vector<size_t>> matched, unmatched;
    UvMapping matchedUv, unmatchedUv;
    testing_support::LogCapture log;
    cutMatchedMesh(source, match, cut, matched, matchedUv, unmatched, unmatchedUv, 0.003f);
    // Edges 0-2 and 1-2 are cut at 0.3 of the way up; the corner at 0.003 cuts nothing.
    ASSERT_EQ(cut.size(), 7u);
    EXPECT_NEAR(cut[5].z, 0.003f, 1e-6f);
    EXPECT_NEAR(cut[6].z, 0.003f, 1e-6f);
    // Face 1 is uncut and goes whole to the side of its last uncut edge's start, vertex 4,
    // which at exactly 0.003 counts as unmatched.
    ASSERT_EQ(unmatched.size(), 2u);
    EXPECT_EQ(std::set<size_t>(unmatched[0].begin(), unmatched[0].end()), (std::set<size_t>{2, 5, 6}));
    EXPECT_EQ(unmatched[1], (std::vector<size_t>{1, 3, 4}));
    ASSERT_EQ(matched.size(), 2u);
    // A cut vertex's texture position follows its place on the edge.
    for (size_t c = 0; c < 3; ++c) {
        if (unmatched[0][c] == 5 || unmatched[0][c] == 6) {
            EXPECT_NEAR(unmatchedUv[0][c].y, 3.0, 1e-3);
        }
    }
    // Both pieces of the split side share the cut vertices with the far side.
    std::set<size_t> matchedCorners;
    for (size_t f = 0; f < 2; ++f) matchedCorners.insert(matched[f].begin(), matched[f].end());
    EXPECT_EQ(matchedCorners, (std::set<size_t>{0, 1, 5, 6}));
}

TEST(FindBoundary, DirectsBorderEdgesAgainstTheWinding) {
    std::vector<bool> flags;
    std::vector<std::pair<size_t, size_t>> edges;
    findBoundary({{0, 1, 2}, {2, 1, 3}}, 5, flags, edges);
    EXPECT_EQ(edges, (std::vector<std::pair<size_t, size_t>>{{1, 0}, {0, 2}, {3, 1}, {2, 3}}));
    EXPECT_EQ(flags, (std::vector<bool>{true, true, true, true, false}));
}

// A closed tube of radius 1 around the z axis over [z0, z1]: 24 columns around, 9 rings, the
// last column joined to the first; texture positions in a size x size texture of `colour`.
korvilan::Mesh tube(float z0, float z1, int size, cv::Scalar colour) {
    const int rings = 9, columns = 24;
    const double pi = std::acos(-1.0);
    korvilan::Mesh mesh;
    for (int r = 0; r < rings; ++r) {
        for (int c = 0; c < columns; ++c) {
            const double a = 2 * pi * c / columns;
            mesh.vertices.emplace_back(float(std::cos(a)), float(std::sin(a)), z0 + (z1 - z0) * float(r) / (rings - 1));
        }
    }
    const auto uv = [&](int r, int c) { return cv::Point2d((size - 1) * c / double(columns), (size - 1) * r / 8.0); };
    for (int r = 0; r + 1 < rings; ++r) {
        for (int c = 0; c < columns; ++c) {
            const size_t a = size_t(r * columns + c), b = size_t(r * columns + (c + 1) % columns);
            const size_t d = a + size_t(columns), e = b + size_t(columns);
            mesh.faces.push_back({a, b, d});
            mesh.faces.push_back({b, e, d});
            mesh.parametrization.uvMapping.push_back({uv(r, c), uv(r, c + 1), uv(r + 1, c)});
            mesh.parametrization.uvMapping.push_back({uv(r, c + 1), uv(r + 1, c + 1), uv(r + 1, c)});
        }
    }
    mesh.parametrization.texture = cv::Mat(size, size, CV_8UC3, colour);
    return mesh;
}

class MergeAndTransferTexture : public ::testing::Test {
protected:
    // The reference spans z in [0, 0.75]; the mesh is the same tube up to 0.5, whose ring at 0
    // lies on the reference's border and stays open; the head spans [0.25, 1] and so leaves
    // the mesh along its ring at 0.5.
    korvilan::Mesh reference = tube(0, 0.75f, 64, cv::Scalar(10, 10, 10));
    korvilan::Mesh mesh = tube(0, 0.5f, 64, cv::Scalar(10, 10, 10));
    korvilan::Mesh head = tube(0.25f, 1, 16, cv::Scalar(200, 100, 50));
    cv::Mat region = cv::Mat(64, 64, CV_8UC1, cv::Scalar(255));
    cv::Mat ao = cv::Mat(64, 64, CV_8UC3, cv::Scalar(255, 255, 128));
};

TEST_F(MergeAndTransferTexture, ClosesTheSeamAndBuildsTheAtlas) {
    const size_t n = mesh.vertices.size(), ownFaces = mesh.faces.size();
    mesh.additionalTextures["x"] = cv::Mat(64, 64, CV_8UC1, cv::Scalar(1));
    head.additionalTextures["x"] = cv::Mat(16, 16, CV_8UC1, cv::Scalar(2));
    testing_support::LogCapture log;
    mergeAndTransferTexture(mesh, reference, head, region, ao);

    // One piece, open only at its two end rings: the seam is closed.
    std::vector<std::vector<std::vector<size_t>>> components;
    findMeshConnectedComponents(mesh.vertices.size(), mesh.faces, components);
    EXPECT_EQ(components.size(), 1u);
    std::vector<bool> border;
    std::vector<std::pair<size_t, size_t>> edges;
    findBoundary(mesh.faces, mesh.vertices.size(), border, edges);
    for (const auto& [a, b] : edges) {
        const cv::Point3f m = (mesh.vertices[a] + mesh.vertices[b]) * 0.5f;
        EXPECT_TRUE(m.z < 1e-5f || m.z > 1 - 1e-5f) << m;
    }
    // The mesh's own vertices come first, then the head's part beyond the cut, which
    // interpolates the distance linearly along the edges from z = 0.4375 (distance 0) to
    // 0.53125 (0.03125): at z = 0.4465.
    ASSERT_GT(mesh.vertices.size(), n);
    for (size_t v = n; v < mesh.vertices.size(); ++v) EXPECT_GE(mesh.vertices[v].z, 0.4465f - 1e-4f);
    EXPECT_EQ(mesh.faces.size(), mesh.parametrization.uvMapping.size());
    // Atlas: 64 + 16 columns to 128, 64 rows; the head's texture right of column 64, where its
    // faces' coordinates moved.
    const cv::Mat& atlas = mesh.parametrization.texture;
    ASSERT_EQ(atlas.size(), cv::Size(128, 64));
    EXPECT_EQ(atlas.at<cv::Vec3b>(5, 70), cv::Vec3b(200, 100, 50));
    EXPECT_TRUE(log.contains("Unmatched contour!", google::GLOG_WARNING));  // the head's far ring
    EXPECT_EQ(atlas.at<cv::Vec3b>(40, 100), cv::Vec3b(0, 0, 0));
    // The mesh's texture took the head's colour, shaded by the AO texture (half the red).
    EXPECT_EQ(atlas.at<cv::Vec3b>(30, 20), cv::Vec3b(200, 100, 25));
    for (size_t f = ownFaces; f < mesh.faces.size(); ++f) {
        bool head = true;
        for (size_t v : mesh.faces[f]) head = head && mesh.vertices[v].z > 0.51f;
        if (head) {
            for (const auto& p : mesh.parametrization.uvMapping[f]) EXPECT_GE(p.x, 64.0);
        }
    }
    EXPECT_EQ(mesh.additionalTextures["x"].size(), cv::Size(128, 64));
    EXPECT_EQ(mesh.additionalTextures["x"].at<uchar>(3, 66), 2);
    // The head keeps its part on the mesh.
    for (const auto& face : head.faces) {
        for (size_t v : face) EXPECT_LE(head.vertices[v].z, 0.4465f + 1e-4f);
    }
}

// A head within 0.003 of the mesh everywhere has no part beyond: no seam contour, and the
// mesh's open ring at 0.5 (not the reference's border) has nothing to attach to. It stays open.
TEST_F(MergeAndTransferTexture, WithoutASeamContourOnlyTheTextureChanges) {
    korvilan::Mesh inside = tube(0.1f, 0.4f, 16, cv::Scalar(200, 100, 50));
    const auto vertices = mesh.vertices;
    const auto faces = mesh.faces;
    mergeAndTransferTexture(mesh, reference, inside, region, ao);
    EXPECT_EQ(mesh.vertices, vertices);
    EXPECT_EQ(mesh.faces, faces);
    EXPECT_EQ(mesh.parametrization.texture.size(), cv::Size(128, 64));
    EXPECT_EQ(mesh.parametrization.texture.at<cv::Vec3b>(30, 20), cv::Vec3b(200, 100, 25));
}

// The atlas is sized by the main textures: an additional pair that would leave it stays.
TEST_F(MergeAndTransferTexture, AdditionalTexturesTooLargeForTheAtlasStay) {
    mesh.additionalTextures["wide"] = cv::Mat(64, 200, CV_8UC1, cv::Scalar(1));
    head.additionalTextures["wide"] = cv::Mat(16, 16, CV_8UC1, cv::Scalar(2));
    mesh.additionalTextures["tall"] = cv::Mat(64, 64, CV_8UC1, cv::Scalar(3));
    head.additionalTextures["tall"] = cv::Mat(160, 16, CV_8UC1, cv::Scalar(4));
    mesh.additionalTextures["fits"] = cv::Mat(64, 64, CV_8UC1, cv::Scalar(5));
    head.additionalTextures["fits"] = cv::Mat(16, 16, CV_8UC1, cv::Scalar(6));
    testing_support::LogCapture log;
    mergeAndTransferTexture(mesh, reference, head, region, ao);
    EXPECT_TRUE(log.contains("Mismatched additional textures!", google::GLOG_WARNING));
    EXPECT_EQ(mesh.additionalTextures["wide"].size(), cv::Size(200, 64));
    EXPECT_EQ(mesh.additionalTextures["tall"].size(), cv::Size(64, 64));
    ASSERT_EQ(mesh.additionalTextures["fits"].size(), cv::Size(128, 64));
    EXPECT_EQ(mesh.additionalTextures["fits"].at<uchar>(3, 66), 6);
}

TEST_F(MergeAndTransferTexture, RejectsTexturesOfAnotherType) {
    head.parametrization.texture = cv::Mat(16, 16, CV_8UC4, cv::Scalar::all(1));
    EXPECT_CHECK_FAILURE(mergeAndTransferTexture(mesh, reference, head, region, ao),
                         "mesh.parametrization.texture.type() == targetMesh.parametrization.texture.type()");
}

// Every refusal comes before the join: both meshes stay as they were.
TEST_F(MergeAndTransferTexture, RefusalsLeaveBothMeshesAsTheyWere) {
    using Spoil = std::function<void()>;
    struct Case {
        const char* name;
        Spoil spoil;
        const char* message;
    };
    const Case cases[] = {
        {"mesh face with a missing vertex", [this] { mesh.faces[5][1] = mesh.vertices.size(); },
         "a face names a missing vertex"},
        {"mesh without a coordinate list per face", [this] { mesh.parametrization.uvMapping.pop_back(); },
         "one texture-coordinate list per face"},
        {"head face with a missing vertex", [this] { head.faces[3][0] = head.vertices.size() + 5; },
         "a face names a missing vertex"},
        {"head face with two coordinates", [this] { head.parametrization.uvMapping[2].pop_back(); },
         "three texture coordinates per face"},
        {"head without a coordinate list per face", [this] { head.parametrization.uvMapping.pop_back(); },
         "one texture-coordinate list per face"},
        {"head face of four corners", [this] { head.faces[1].push_back(0); }, "faceSize == 3"},
        {"reference face with a missing vertex", [this] { reference.faces[7][2] = reference.vertices.size(); },
         "a face names a missing vertex"},
        {"mesh without a texture", [this] { mesh.parametrization.texture = cv::Mat(); },
         "both meshes need 8-bit textures"},
        {"16-bit textures",
         [this] {
             mesh.parametrization.texture = cv::Mat(64, 64, CV_16UC3, cv::Scalar::all(10));
             head.parametrization.texture = cv::Mat(16, 16, CV_16UC3, cv::Scalar::all(10));
             ao = cv::Mat(64, 64, CV_16UC3, cv::Scalar::all(255));
         },
         "both meshes need 8-bit textures"},
        {"empty head texture of the mesh's type",
         [this] { head.parametrization.texture = cv::Mat(0, 0, CV_8UC3); },
         "both meshes need 8-bit textures"},
        {"head texture of another type",
         [this] { head.parametrization.texture = cv::Mat(16, 16, CV_8UC4, cv::Scalar::all(1)); },
         "mesh.parametrization.texture.type() == targetMesh.parametrization.texture.type()"},
        {"region mask of another size", [this] { region = cv::Mat(64, 32, CV_8UC1, cv::Scalar(255)); },
         "regionMask.size() == mesh.parametrization.texture.size()"},
        {"AO texture of another type", [this] { ao = cv::Mat(64, 64, CV_8UC1, cv::Scalar(255)); },
         "the AO texture must have the texture's size and type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reference = tube(0, 0.75f, 64, cv::Scalar(10, 10, 10));
        mesh = tube(0, 0.5f, 64, cv::Scalar(10, 10, 10));
        head = tube(0.25f, 1, 16, cv::Scalar(200, 100, 50));
        region = cv::Mat(64, 64, CV_8UC1, cv::Scalar(255));
        ao = cv::Mat(64, 64, CV_8UC3, cv::Scalar(255, 255, 128));
        c.spoil();
        const korvilan::Mesh meshBefore = mesh, headBefore = head;
        const cv::Mat textureBefore = mesh.parametrization.texture.clone();
        EXPECT_CHECK_FAILURE(mergeAndTransferTexture(mesh, reference, head, region, ao), c.message);
        EXPECT_TRUE(mesh.vertices == meshBefore.vertices);
        EXPECT_TRUE(mesh.faces == meshBefore.faces);
        EXPECT_TRUE(mesh.parametrization.uvMapping == meshBefore.parametrization.uvMapping);
        EXPECT_TRUE(texturing_fixtures::sameImage(mesh.parametrization.texture, textureBefore));
        EXPECT_TRUE(head.vertices == headBefore.vertices);
        EXPECT_TRUE(head.faces == headBefore.faces);
        EXPECT_TRUE(head.parametrization.uvMapping == headBefore.parametrization.uvMapping);
    }
}

}  // namespace
