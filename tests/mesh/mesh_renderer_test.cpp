/*
 * Tests renderMesh against results worked out independently. The main reference is a double
 * precision ray caster that tries each face for each pixel and marks pixels where rounding could
 * decide the answer, so that the comparison can skip them. The other tests fix single rules: the
 * same bytes for different thread counts, the extent of the output rectangle, which face wins a
 * tie, how output buffers are handled, which texel a pixel shows, and which check reports bad
 * input. Image rows and columns count from the rectangle's corner, not from the corner of the
 * camera image.
 */
#include "mesh/rendering/mesh_renderer.h"

#include "mesh_fixtures.h"
#include "render_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <opencv2/calib3d.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using mesh_fixtures::Faces;
using mesh_fixtures::makeCamera;
using mesh_fixtures::makeMesh;
using mesh_fixtures::makePose;
using mesh_fixtures::Vertices;
using P3 = cv::Point3_<float>;
using V3 = cv::Vec3d;

// One entry per pixel of the rectangle. Where ambiguous is 1, the other two images still hold the
// ray caster's choice, but a renderer may rightly differ there.
struct RayCast {
    cv::Mat faceIndices;  // CV_32SC1, -1: no hit
    cv::Mat depth;        // CV_32FC1, NaN: no hit
    cv::Mat ambiguous;    // CV_8UC1, 1 where a centre lies on an edge or two hits tie
};

// Brute force in double precision: every pixel-centre ray of the rectangle against every
// face (Moeller-Trumbore), the nearest hit in front of the camera wins.
RayCast rayCast(const korvilan::Mesh& mesh, double fx, double fy, double cx, double cy, const PoseRT& pose,
                const cv::Rect& rect) {
    cv::Matx33d R;
    cv::Rodrigues(pose.rvec, R);
    const V3 t(pose.tvec.at<double>(0), pose.tvec.at<double>(1), pose.tvec.at<double>(2));
    std::vector<V3> v;
    // Vertices are moved into camera space once, so the rays can start at the origin.
    for (const P3& p : mesh.vertices) v.push_back(R * V3(p.x, p.y, p.z) + t);
    RayCast out{cv::Mat(rect.size(), CV_32SC1, cv::Scalar(-1)),
                cv::Mat(rect.size(), CV_32FC1, cv::Scalar(std::numeric_limits<float>::quiet_NaN())),
                cv::Mat(rect.size(), CV_8UC1, cv::Scalar(0))};
    // The edge tolerance is in barycentric units, the depth tolerance is relative to the nearest
    // depth.
    const double edgeTolerance = 1e-4, depthTolerance = 1e-6;
    for (int r = 0; r < rect.height; ++r) {
        for (int c = 0; c < rect.width; ++c) {
            // The ray passes through the pixel centre, hence the 0.5. Its z is 1, so the distance
            // parameter along it equals camera depth. For image column 0 with cx = 81.3 and fx =
            // 130, x is (0.5 - 81.3) / 130, about -0.62.
            const V3 d((rect.x + c + 0.5 - cx) / fx, (rect.y + r + 0.5 - cy) / fy, 1.0);
            double best = std::numeric_limits<double>::infinity(), second = best;
            int bestFace = -1;
            bool onEdge = false;
            for (size_t f = 0; f < mesh.faces.size(); ++f) {
                const V3 &a = v[mesh.faces[f][0]], &b = v[mesh.faces[f][1]], &e = v[mesh.faces[f][2]];
                double u, w, depth;
                if (!mesh_fixtures::intersectRay(d, a, b, e, u, w, depth)) continue;
                if (depth <= 0) continue;
                // This is the smallest barycentric coordinate: negative outside the triangle, zero
                // on an edge.
                const double margin = std::min({u, w, 1 - u - w});
                // Must come before the rejection below, because a centre just outside an edge is
                // as uncertain as one just inside.
                if (std::fabs(margin) <= edgeTolerance) onEdge = true;
                if (margin < 0) continue;
                // The strict comparison keeps the lowest face index on equal depths. An equal
                // depth then goes into second, which makes the pixel count as a tie.
                if (depth < best) {
                    second = best;
                    best = depth;
                    bestFace = static_cast<int>(f);
                } else if (depth < second) {
                    second = depth;
                }
            }
            if (bestFace >= 0) {
                out.faceIndices.at<int>(r, c) = bestFace;
                out.depth.at<float>(r, c) = static_cast<float>(best);
            }
            // With no hit both depths are infinite; their difference is NaN, the comparison is
            // false, and a plain background pixel is not marked. With a single hit the difference
            // is infinite, so it is not marked either.
            if (onEdge || second - best <= depthTolerance * best) out.ambiguous.at<unsigned char>(r, c) = 1;
        }
    }
    return out;
}

// A soup of random triangles.
korvilan::Mesh triangleSoup() {
    // The 40 triangles share no vertices and may cut through each other. Coordinates stay within
    // 1.6 of zero, so each vertex lies less than 2.8 from the origin, and the depth of 4 used by
    // the test keeps them all in front of the camera.
    korvilan::Mesh mesh;
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    for (size_t i = 0; i < 40; ++i) {
        const P3 centre(coordinate(rng), coordinate(rng), coordinate(rng));
        for (int k = 0; k < 3; ++k)
            mesh.vertices.push_back(centre + 0.6f * P3(coordinate(rng), coordinate(rng), coordinate(rng)));
        mesh.faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    return mesh;
}

TEST(RenderMesh, MatchesBruteForceRayCastAwayFromEdges) {
    // Unequal focal lengths and an off-centre principal point let a mix-up of x and y show as a
    // mismatch.
    const double fx = 130, fy = 120, cx = 81.3, cy = 58.7;
    const PinholeCamera camera = makeCamera(fx, fy, cx, cy, cv::Size(160, 120));
    const PoseRT pose = makePose(0.3, -0.2, 0.1, 0.1, -0.05, 4.0);
    const struct {
        const char* name;
        korvilan::Mesh mesh;
    } cases[] = {{"pierced sphere", mesh_fixtures::piercedSphere(17)}, {"triangle soup", triangleSoup()}};
    for (const auto& c : cases) {
        cv::Rect rect;
        cv::Mat mask, faceIndices, depth;
        renderMesh(c.mesh, camera, pose, rect, &mask, &faceIndices, &depth);
        ASSERT_FALSE(rect.empty()) << c.name;
        // The caster takes the rectangle returned by the renderer, so both sets of images line up
        // pixel by pixel.
        const RayCast reference = rayCast(c.mesh, fx, fy, cx, cy, pose, rect);
        int compared = 0, covered = 0;
        for (int r = 0; r < rect.height; ++r) {
            for (int col = 0; col < rect.width; ++col) {
                if (reference.ambiguous.at<unsigned char>(r, col)) continue;
                ++compared;
                const int expected = reference.faceIndices.at<int>(r, col);
                ASSERT_EQ(faceIndices.at<int>(r, col), expected) << c.name << " at " << col << ", " << r;
                ASSERT_EQ(mask.at<unsigned char>(r, col), expected >= 0 ? 255 : 0) << c.name;
                // Background depth is NaN, which no tolerance comparison accepts, so it is tested
                // separately.
                if (expected < 0) {
                    ASSERT_TRUE(std::isnan(depth.at<float>(r, col))) << c.name;
                    continue;
                }
                ++covered;
                const float z = reference.depth.at<float>(r, col);
                // The tolerance grows with depth: at z = 4 it is 0.00004.
                ASSERT_NEAR(depth.at<float>(r, col), z, 1e-5 * z) << c.name << " at " << col << ", " << r;
            }
        }
        // The comparison has to mean something: nearly every pixel, many of them covered.
        EXPECT_GT(compared, rect.area() * 95 / 100) << c.name;
        EXPECT_GT(covered, rect.area() / 5) << c.name;
    }
}

// The first run uses one thread, the second at least four, and all four output images must match
// byte for byte.
TEST(RenderMesh, ResultsDoNotDependOnThreadCount) {
    korvilan::Mesh mesh;
    mesh_fixtures::makeIcosphere(5, mesh.vertices, mesh.faces);  // 20480 faces: several setup chunks
    mesh.parametrization.texture = cv::Mat(64, 64, CV_8UC3);
    cv::randu(mesh.parametrization.texture, 0, 256);
    for (const auto& face : mesh.faces) {
        std::vector<cv::Point_<double>> uv;
        // The sphere has radius 1, so coordinates run from 2 to 62 and stay inside the 64 x 64
        // texture.
        for (size_t v : face) uv.emplace_back(32 + 30 * mesh.vertices[v].x, 32 + 30 * mesh.vertices[v].y);
        mesh.parametrization.uvMapping.push_back(uv);
    }
    const PinholeCamera camera = makeCamera(300, 300, 160, 120, cv::Size(320, 240));
    const PoseRT pose = makePose(0.2, 0.5, 0.0, 0.0, 0.0, 3.0);
    // The thread count is global to OpenCV and is put back after both runs so that later tests are
    // unaffected.
    const int saved = cv::getNumThreads();
    cv::Mat images[2][4];
    cv::Rect rects[2];
    for (int run = 0; run < 2; ++run) {
        cv::setNumThreads(run == 0 ? 1 : std::max(4, cv::getNumberOfCPUs()));
        renderMesh(mesh, camera, pose, rects[run], &images[run][0], &images[run][1], &images[run][2], &images[run][3]);
    }
    cv::setNumThreads(saved);
    EXPECT_EQ(rects[0], rects[1]);
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(images[0][k].size(), images[1][k].size());
        const size_t bytes = images[0][k].total() * images[0][k].elemSize();
        // Bytes are compared because the depth image contains NaN, which is unequal to itself as a
        // float.
        EXPECT_EQ(std::memcmp(images[0][k].data, images[1][k].data, bytes), 0) << "image " << k;
    }
    // Guards against two equally blank images. The sphere's outline has a radius of about 300 /
    // sqrt(8) = 106 pixels, roughly 35000 pixels in area.
    EXPECT_GT(cv::countNonZero(images[0][0]), 20000);
}

// Vertices that no face uses count towards the box as well. Here x runs from 30.2 to 60.5 and y
// from 40 to 61.9; widened to whole pixels this is 30 to 61 and 40 to 62, a size of 31 x 22.
TEST(RenderMesh, RectangleIsTheClippedBoxOfAllVertices) {
    const PinholeCamera camera = makeCamera(100, 100, 50, 40, cv::Size(100, 80));
    // Projections: (50, 40), (60.5, 40), (50, 53.25); the unused vertex (30.2, 61.9).
    const Vertices vertices{{0, 0, 2}, {0.21f, 0, 2}, {0, 0.265f, 2}, {-0.396f, 0.438f, 2}};
    korvilan::Mesh mesh = makeMesh(vertices, {{0, 1, 2}});
    cv::Rect rect;
    renderMesh(mesh, camera, PoseRT(), rect);
    EXPECT_EQ(rect, cv::Rect(30, 40, 31, 22));

    // Shifted half out of the image: clipped to it.
    renderMesh(mesh, camera, makePose(0, 0, 0, 0.8, -0.9, 0), rect);
    EXPECT_EQ(rect, cv::Rect(70, 0, 30, 17));

    // Entirely outside: an empty rectangle, a warning and untouched outputs.
    testing_support::LogCapture log;
    cv::Mat mask(3, 3, CV_8UC1, cv::Scalar(7)), depth = mask.clone(), faceIndices = mask.clone(),
                                                texture = mask.clone();
    // Keeping the pointer lets the test tell an untouched image from one reallocated with equal
    // content.
    const unsigned char* data = mask.data;
    // A shift of 250 pixels puts the whole box to the right of the image.
    renderMesh(mesh, camera, makePose(0, 0, 0, 5, 0, 0), rect, &mask, &faceIndices, &depth, &texture);
    EXPECT_TRUE(rect.width == 0 || rect.height == 0);
    EXPECT_GE(rect.x, 0);
    EXPECT_LE(rect.x + rect.width, 100);
    EXPECT_TRUE(log.contains("Empty rendered rect!", google::GLOG_WARNING));
    EXPECT_EQ(mask.data, data);
    for (const cv::Mat* image : {&mask, &depth, &faceIndices, &texture}) EXPECT_EQ(cv::countNonZero(*image != 7), 0);
}

// Faces 4 and 5 lie at depth 0.5, in front of face 0 at depth 1. If either were drawn it would win
// its pixels and show up both in the face set and in the depths.
TEST(RenderMesh, TiesBackFacesDegenerateFacesAndFacesBehindTheCamera) {
    const PinholeCamera camera = makeCamera(50, 50, 20, 20, cv::Size(40, 40));
    // Faces 1 and 2 are face 0 again, over copies of its vertices and with the reverse
    // winding; face 3 is behind the camera; 4 has collinear corners, 5 an edge shorter than
    // 1e-8, both drawn over face 0.
    const Vertices vertices{{-0.3f, -0.3f, 1}, {0.3f, -0.3f, 1}, {0, 0.3f, 1},  {-0.3f, -0.3f, 1}, {0.3f, -0.3f, 1},
                            {0, 0.3f, 1},      {0, 0, -1},       {0.2f, 0, -1}, {0, 0.2f, -1},     {-0.3f, 0, 0.5f},
                            {0.3f, 0, 0.5f},   {0, 0, 0.5f},     {0, 0, 0.5f},  {0, 1e-9f, 0.5f},  {0.1f, 0, 0.5f}};
    const Faces faces{{0, 1, 2}, {3, 4, 5}, {5, 4, 3}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14}};
    // The second order puts the reversed face first. Index 0 must win again, so the choice depends
    // on position in the list and not on winding.
    for (const Faces& order : {faces, Faces{faces[2], faces[1], faces[0], faces[3], faces[4], faces[5]}}) {
        const korvilan::Mesh mesh = makeMesh(vertices, order);
        cv::Rect rect;
        cv::Mat faceIndices, depth;
        renderMesh(mesh, camera, PoseRT(), rect, nullptr, &faceIndices, &depth);
        std::set<int> shown;
        for (int r = 0; r < faceIndices.rows; ++r) {
            for (int c = 0; c < faceIndices.cols; ++c) {
                const int f = faceIndices.at<int>(r, c);
                shown.insert(f);
                if (f >= 0) {
                    EXPECT_FLOAT_EQ(depth.at<float>(r, c), 1.0f);
                }
            }
        }
        EXPECT_EQ(shown, (std::set<int>{-1, 0}));  // the lowest of the coinciding faces, from either side
    }
}

TEST(RenderMesh, OutputsAreFreshBuffersOfTheRequestedImagesOnly) {
    const PinholeCamera camera = makeCamera(50, 50, 20, 20, cv::Size(40, 40));
    const korvilan::Mesh mesh = makeMesh({{-0.25f, -0.25f, 1}, {0.25f, -0.25f, 1}, {0, 0.25f, 1}}, {{0, 1, 2}});
    cv::Rect rect;
    // The box runs from 7.5 to 32.5 on both axes, giving 7 to 33, and 26 * 26 = 676. The caller's
    // image thus already has the size and type of the result, the case in which cv::Mat::create
    // would keep the old buffer and write into the caller's pixels.
    unsigned char callerPixels[676];
    std::fill(std::begin(callerPixels), std::end(callerPixels), 9);
    cv::Mat mask(26, 26, CV_8UC1, callerPixels);
    renderMesh(mesh, camera, PoseRT(), rect, &mask);
    EXPECT_EQ(rect, cv::Rect(7, 7, 26, 26));
    EXPECT_NE(mask.data, callerPixels);
    EXPECT_TRUE(std::all_of(std::begin(callerPixels), std::end(callerPixels), [](unsigned char v) { return v == 9; }));
    // The triangle is 25 pixels wide and high, about 312 pixels in area.
    EXPECT_GT(cv::countNonZero(mask), 300);

    cv::Mat faceIndices;
    renderMesh(mesh, camera, PoseRT(), rect, nullptr, &faceIndices);
    ASSERT_EQ(faceIndices.type(), CV_32SC1);
    // Covered pixels must agree with the mask, and the remaining ones must hold -1, not 0, which
    // is a valid face index.
    EXPECT_EQ(cv::countNonZero(faceIndices == 0), cv::countNonZero(mask));
    EXPECT_EQ(cv::countNonZero(faceIndices == -1), mask.rows * mask.cols - cv::countNonZero(mask));
}

TEST(RenderMesh, TextureShowsTheTexelUnderEachPixel) {
    // A quad at depth 2 whose texture coordinates are its camera pixels: pixel (c, r) shows
    // texel (c, r) exactly. The unused vertex widens the rectangle by uncovered pixels.
    const float f = 50, z = 2;
    const PinholeCamera camera = makeCamera(f, f, 0, 0, cv::Size(80, 60));
    // Inverts the projection for a principal point at (0, 0): f * (u * z / f) / z = u. The centre
    // of pixel (10, 20) therefore has texture coordinate (10.5, 20.5), inside texel (10, 20).
    auto at = [&](float u, float v) { return P3(u * z / f, v * z / f, z); };
    korvilan::Mesh mesh = makeMesh({at(0, 0), at(64, 0), at(64, 48), at(0, 48), at(70, 52)}, {{0, 1, 2}, {0, 2, 3}});
    mesh.parametrization.uvMapping = {{{0, 0}, {64, 0}, {64, 48}}, {{0, 0}, {64, 48}, {0, 48}}};
    mesh.parametrization.texture = cv::Mat(48, 64, CV_8UC3);
    cv::randu(mesh.parametrization.texture, 0, 256);
    cv::Rect rect;
    // Starts with the wrong size and a non-black colour, so leftovers would show: uncovered pixels
    // must come out black.
    cv::Mat texture(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    renderMesh(mesh, camera, PoseRT(), rect, nullptr, nullptr, nullptr, &texture);
    ASSERT_EQ(rect, cv::Rect(0, 0, 70, 52));
    ASSERT_EQ(texture.type(), CV_8UC3);
    // Mismatches are counted and checked once, so a broken renderer gives one failure instead of
    // thousands.
    int mismatches = 0;
    for (int r = 0; r < rect.height; ++r) {
        for (int c = 0; c < rect.width; ++c) {
            const cv::Vec3b expected =
                (r < 48 && c < 64) ? mesh.parametrization.texture.at<cv::Vec3b>(r, c) : cv::Vec3b(0, 0, 0);
            mismatches += texture.at<cv::Vec3b>(r, c) != expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(RenderMesh, ContractViolationsFailChecks) {
    const PinholeCamera camera = makeCamera(50, 50, 20, 20, cv::Size(40, 40));
    const Vertices triangle{{-0.3f, -0.3f, 1}, {0.3f, -0.3f, 1}, {0, 0.3f, 1}, {0, -0.3f, 0.5f}};
    korvilan::Mesh textured = makeMesh(triangle, {{0, 1, 2}});
    textured.parametrization.uvMapping = {{{0, 0}, {1, 0}, {0, 1}}};
    korvilan::Mesh fourChannel = textured;
    fourChannel.parametrization.texture = cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(0));
    struct Case {
        const char* message;
        korvilan::Mesh mesh;
        PinholeCamera camera;
        // Chooses whether a texture output is requested. Cases that expect a message about the
        // texture or its coordinates need it.
        bool colour;
    };
    // The long number expression is CV_8UC3 as the preprocessor expands it, so that text has to
    // match the spelling of OpenCV's own macros.
    const Case cases[] = {
        {"Check failed: !camera.imageSize.empty() ", textured, makeCamera(50, 50, 20, 20, cv::Size(0, 40)), false},
        {"Check failed: !mesh.vertices.empty() ", makeMesh({}, {{0, 1, 2}}), camera, false},
        {"Check failed: !mesh.faces.empty() ", makeMesh(triangle, {}), camera, false},
        {"mesh.faces[faceIndex].size() == 3 (4 vs. 3)", makeMesh(triangle, {{0, 1, 2}, {0, 1, 2, 3}}), camera, false},
        {"index < vertexCount (9 vs. 4)", makeMesh(triangle, {{0, 1, 2}, {0, 1, 9}}), camera, false},
        {"Check failed: !mesh.parametrization.texture.empty() ", textured, camera, true},
        {"mesh.parametrization.texture.type() == (((0) & ((1 << 3) - 1)) + (((3)-1) << 3))", fourChannel, camera, true},
        {"mesh.faces.size() == mesh.parametrization.uvMapping.size()", makeMesh(triangle, {{0, 1, 2}}), camera, true},
    };
    for (const Case& c : cases) {
        cv::Rect rect;
        cv::Mat faceIndices, texture;
        EXPECT_CHECK_FAILURE(
            renderMesh(c.mesh, c.camera, PoseRT(), rect, nullptr, &faceIndices, nullptr, c.colour ? &texture : nullptr),
            c.message);
        // Faces before a bad one are drawn.
        if (!faceIndices.empty()) {
            // Face 0 is valid and covers about 30 * 30 / 2 = 450 pixels. A bad later face is thus
            // noticed while drawing, and a failed call can leave a partly drawn image behind.
            // Cases that fail before the outputs are allocated skip this test.
            EXPECT_GT(cv::countNonZero(faceIndices == 0), 100) << c.message;
        }
    }

    const cv::Mat K = (cv::Mat_<double>(3, 3) << 50, 0, 20, 0, 50, 20, 0, 0, 1);
    // A single non-zero distortion coefficient is enough: the camera is refused with an OpenCV
    // assertion error, not with a failed check as in the cases above.
    const cv::Mat D = (cv::Mat_<float>(5, 1) << 0.1f, 0, 0, 0, 0);
    const PinholeCamera distorted(K, D, PoseRT(), cv::Size(40, 40));
    cv::Rect rect;
    EXPECT_CV_ERROR(renderMesh(textured, distorted, PoseRT(), rect), cv::Error::StsAssert);
}

}  // namespace
