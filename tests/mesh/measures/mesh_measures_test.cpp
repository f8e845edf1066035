/*
 * Checks measurements on meshes and point sets (cut height, signed volume, ray hits, extents, body
 * pose) and the merging of two textured meshes. Expected values come from small shapes that can be
 * worked out by hand; the pose tests use a generated elliptic cylinder whose axes are known.
 * mergeMeshes writes its result into the target, so those tests build their meshes anew and then
 * inspect the target's vertices, faces, texture coordinates, texture and blendshapes.
 */
#include "mesh/measures/body_pose.h"
#include "mesh/measures/mesh_measures.h"
#include "mesh/measures/mesh_merging.h"

#include "core/mesh_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using P3 = cv::Point3_<float>;

// The cut height depends on z alone, so x and y stay 0.
std::vector<P3> atHeights(std::initializer_list<float> zs) {
    std::vector<P3> v;
    for (float z : zs) v.emplace_back(0, 0, z);
    return v;
}

// The gaps are measured inside the window 0 to 10, including those between its ends and the
// nearest point. The lower gap is the first candidate, then the upper, then the inner ones, and a
// later one wins only if strictly wider. For {2, 6} the gaps are 2 below, 4 inside and 4 above:
// the upper beats the lower, the inner merely ties, and the result is (6 + 10) / 2 = 8.
TEST(MeshMeasures, BestCutHeightIsTheMiddleOfTheWidestGap) {
    struct Case {
        std::vector<P3> vertices;
        float expected;
    };
    const Case cases[] = {
        {atHeights({-3, 12}), 5.0f},   // nothing in the window: its middle
        {atHeights({4, 5}), 7.5f},     // upper gap widest
        {atHeights({1, 8}), 4.5f},     // inner gap
        {atHeights({1, 4}), 7.0f},     // upper beats lower and inner
        {atHeights({2, 6}), 8.0f},     // inner only ties the upper: upper stays
        {atHeights({4, 6}), 2.0f},     // upper only ties the lower: lower stays
        {atHeights({6, 0, 10, 3}), 8.0f},  // unsorted, ends on the window's edges
    };
    for (const Case& c : cases) EXPECT_EQ(findBestCutZ(c.vertices, 0.0f, 10.0f), c.expected) << c.expected;
}

TEST(MeshMeasures, VolumeIsSignedByWinding) {
    const korvilan::Mesh cube = mesh_fixtures::unitCube();
    EXPECT_FLOAT_EQ(calcVolume(cube.vertices, cube.faces), 1.0f);
    const korvilan::Mesh inward = mesh_fixtures::unitCube(true);
    EXPECT_FLOAT_EQ(calcVolume(inward.vertices, inward.faces), -1.0f);
    EXPECT_EQ(calcVolume(cube.vertices, {}), 0.0f);
    // The capture has to exist before the call whose message it should see. The quad is reported
    // and adds nothing, while the triangle after it still counts.
    testing_support::LogCapture log;
    EXPECT_FLOAT_EQ(calcVolume(cube.vertices, {{0, 1, 3, 2}, {0, 1, 3}}), calcVolume(cube.vertices, {{0, 1, 3}}));
    EXPECT_TRUE(log.contains("Wrong data structure!", google::GLOG_ERROR));
}

TEST(MeshMeasures, RayMeetsTriangle) {
    // The fourth point lies on the side from vertex 0 to vertex 1, so the face {0, 1, 3} has no
    // area.
    const std::vector<P3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0, 0}};
    struct Case {
        const char* name;
        std::vector<size_t> face;
        P3 origin, direction;
        bool hits;
        P3 hit;
    };
    // Both windings are hit, so back faces are not culled. An origin in the plane counts as a hit
    // at distance zero, and so does a point on a side: 0.5 + 0.5 = 1 is exactly on the slanted
    // one. The direction (0, 0, -2) shows that it need not have unit length. For "beside", 0.75 +
    // 0.75 = 1.5 lies outside.
    const Case cases[] = {
        {"from above", {0, 1, 2}, {0.25f, 0.25f, 2}, {0, 0, -1}, true, {0.25f, 0.25f, 0}},
        {"other winding", {0, 2, 1}, {0.25f, 0.25f, 2}, {0, 0, -1}, true, {0.25f, 0.25f, 0}},
        {"origin inside", {0, 1, 2}, {0.2f, 0.3f, 0}, {0, 1, 1}, true, {0.2f, 0.3f, 0}},
        {"on a side", {0, 1, 2}, {0.5f, 0.5f, 1}, {0, 0, -2}, true, {0.5f, 0.5f, 0}},
        {"pointing away", {0, 1, 2}, {0.25f, 0.25f, 2}, {0, 0, 1}, false, {}},
        {"parallel", {0, 1, 2}, {0.25f, 0.25f, 2}, {1, 0, 0}, false, {}},
        {"beside", {0, 1, 2}, {0.75f, 0.75f, 1}, {0, 0, -1}, false, {}},
        {"flat triangle", {0, 1, 3}, {0.25f, 0, 1}, {0, 0, -1}, false, {}},
    };
    for (const Case& c : cases) {
        P3 hit(-9, -9, -9);
        EXPECT_EQ(rayIntersectsFace(v, c.origin, c.direction, c.face, &hit), c.hits) << c.name;
        if (c.hits) {
            EXPECT_LT(cv::norm(hit - c.hit), 1e-6) << c.name;
        }
        // The hit point is optional; a caller that needs just the answer passes null.
        EXPECT_EQ(rayIntersectsFace(v, c.origin, c.direction, c.face, nullptr), c.hits) << c.name;
    }
    EXPECT_CHECK_FAILURE(rayIntersectsFace(v, {0, 0, 1}, {0, 0, -1}, {0, 1, 2, 3}, nullptr), "Check failed");
}

TEST(MeshMeasures, ModelSizeIsTheExtentPerAxis) {
    P3 size(-1, -1, -1);
    findModelSize({{1, 2, 3}, {4, 0, 3}}, size);
    EXPECT_EQ(size, P3(3, 2, 0));
    // size still holds (3, 2, 0) from the call above, so this shows that an empty set overwrites
    // it with zeros.
    findModelSize({}, size);
    EXPECT_EQ(size, P3(0, 0, 0));
}

// A cylinder of radius 0.1 and length 2 along `axis` round `center`, with 5 % stray points.
std::vector<P3> elongatedBody(const cv::Vec3d& axis, const cv::Vec3d& side, const cv::Vec3d& center) {
    // The fixed seed makes the engine's sequence repeatable.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1), angle(0, 2 * CV_PI);
    const cv::Vec3d a = cv::normalize(axis);
    // Removing the part of side along the axis leaves a perpendicular direction; side must
    // therefore not be parallel to axis, or nothing would remain to normalise.
    const cv::Vec3d b = cv::normalize(side - side.dot(a) * a);
    const cv::Vec3d c = a.cross(b);
    std::vector<P3> points;
    for (int i = 0; i < 2000; ++i) {
        const double t = angle(rng);
        // An elliptic section (0.1 along b, 0.05 along c) fixes the third principal axis.
        cv::Vec3d p = center + u(rng) * a + 0.1 * std::cos(t) * b + 0.05 * std::sin(t) * c;
        // Every twentieth point, 100 of the 2000, is pushed off the surface by up to 1 along each
        // coordinate.
        if (i % 20 == 0) p += cv::Vec3d(u(rng), u(rng), u(rng));
        points.emplace_back(float(p[0]), float(p[1]), float(p[2]));
    }
    return points;
}

TEST(MeshMeasures, BodyPoseStandsTheMainAxisAlongY) {
    const cv::Vec3d axis(0.3, 1, 0.2), side(1, 0, 0.4), center(1, 2, 3);
    const std::vector<P3> points = elongatedBody(axis, side, center);
    EXPECT_TRUE(computeBodyPose(points, ALIGN_BODY_TYPE_NONE).isIdentityPose(1e-12));
    for (AlignBodyType type : {ALIGN_BODY_TYPE_MAIN_AXIS_WORLD_X, ALIGN_BODY_TYPE_PRINCIPAL_AXES}) {
        const PoseRT pose = computeBodyPose(points, type);
        const cv::Matx33d r(pose.getRotationMatrix());
        // A determinant of +1 rules out a mirrored frame, which orthogonal rows alone would allow.
        EXPECT_NEAR(cv::determinant(r), 1.0, 1e-9) << type;
        // The rows of the rotation are the body's axes in world coordinates, because r times an
        // axis gives that axis in the posed frame.
        const cv::Vec3d row1(r(1, 0), r(1, 1), r(1, 2)), row0(r(0, 0), r(0, 1), r(0, 2)), row2(r(2, 0), r(2, 1), r(2, 2));
        // The main axis, pointing down.
        EXPECT_GT(std::abs(row1.dot(cv::normalize(axis))), 0.999) << type;
        EXPECT_LT(row1[1], 0.0) << type;
        // The mean of all points goes to the origin.
        cv::Vec3d mean(0, 0, 0);
        for (const P3& p : points) mean += cv::Vec3d(p.x, p.y, p.z);
        // The strays are part of this mean. The tight bound below therefore fails if the pose is
        // centred on a subset of the points.
        mean /= double(points.size());
        const cv::Vec3d t(pose.tvec.ptr<double>());
        EXPECT_LT(cv::norm(r * mean + t), 1e-9) << type;
        if (type == ALIGN_BODY_TYPE_MAIN_AXIS_WORLD_X) {
            // The first row is the world x axis with its main-axis part removed.
            const cv::Vec3d x(1, 0, 0);
            EXPECT_LT(cv::norm(row0 - cv::normalize(x - x.dot(row1) * row1)), 1e-9);
        } else {
            // The third row is the section's short axis, pointing to -z.
            const cv::Vec3d a = cv::normalize(axis);
            const cv::Vec3d b = cv::normalize(side - side.dot(a) * a);
            // a x b is the direction of the 0.05 half axis, the shortest of the body. It is
            // compared up to sign, and the next line checks the sign.
            EXPECT_GT(std::abs(row2.dot(a.cross(b))), 0.99);
            EXPECT_LT(row2[2], 0.0);
        }
    }
}

TEST(MeshMeasures, BodyPoseRejectsUnknownTypesAndNoPoints) {
    const std::vector<P3> points = elongatedBody({0, 1, 0}, {1, 0, 0}, {0, 0, 0});
    // The casts produce values on either side of the three named types.
    for (int type : {3, -1}) {
        EXPECT_CHECK_FAILURE(computeBodyPose(points, AlignBodyType(type)), "unknown body alignment type");
    }
    EXPECT_CHECK_FAILURE(computeBodyPose({}, ALIGN_BODY_TYPE_PRINCIPAL_AXES), "no body points");
}

// One triangle with a texture of the given size and type, and a blendshape.
korvilan::Mesh texturedTriangle(float x0, int cols, int rows, int type, const cv::Scalar& colour) {
    korvilan::Mesh m;
    m.vertices = {{x0, 0, 0}, {x0 + 1, 0, 0}, {x0, 1, 0}};
    m.faces = {{0, 1, 2}};
    // The coordinates are the same whatever x0 is. The blendshapes map stays empty; a test that
    // needs shapes adds them itself.
    m.parametrization.uvMapping = {{{0, 1}, {1, 1}, {0, 0}}};
    if (cols > 0) m.parametrization.texture = cv::Mat(rows, cols, type, colour);
    return m;
}

TEST(MeshMerging, TexturesJoinSideBySideWithTheRestCleared) {
    korvilan::Mesh target = texturedTriangle(0, 100, 50, CV_8UC3, {10, 20, 30});
    korvilan::Mesh source = texturedTriangle(1, 300, 200, CV_8UC4, {40, 50, 60, 70});
    // Moves this corner to (1, 1), the far corner of the target's texture, so that both scale
    // factors show in the result.
    target.parametrization.uvMapping[0][0] = {1, 1};
    mergeMeshes(target, source, true);
    const cv::Mat& joined = target.parametrization.texture;
    ASSERT_EQ(joined.type(), CV_8UC4);
    EXPECT_EQ(joined.size(), cv::Size(400, 200));
    // The target has three channels and the source four, so the target's pixels gain an alpha of
    // 255 on the way into the joined texture.
    EXPECT_EQ(joined.at<cv::Vec4b>(10, 10), cv::Vec4b(10, 20, 30, 255));
    EXPECT_EQ(joined.at<cv::Vec4b>(150, 300), cv::Vec4b(40, 50, 60, 70));
    // Below the shorter texture nothing is left uninitialised.
    EXPECT_EQ(cv::countNonZero(joined(cv::Rect(0, 50, 100, 150)).reshape(1)), 0);
    const auto& uv = target.parametrization.uvMapping;
    ASSERT_EQ(uv.size(), 2u);
    // The target's u and v shrink by 100 / 400 and 50 / 200. The source's u becomes (0 * 300 +
    // 100) / 400 = 0.25, while its v keeps its value, as the source is as high as the joined
    // texture.
    EXPECT_DOUBLE_EQ(uv[0][0].x, 0.25);
    EXPECT_DOUBLE_EQ(uv[0][0].y, 0.25);
    EXPECT_DOUBLE_EQ(uv[1][0].x, 0.25);  // source (0, 1)
    EXPECT_DOUBLE_EQ(uv[1][0].y, 1.0);
    EXPECT_EQ(source.parametrization.texture.type(), CV_8UC4);

    // Pixel coordinates: only the source's u moves, by the target's width.
    korvilan::Mesh a = texturedTriangle(0, 100, 50, CV_8UC3, {1, 1, 1});
    korvilan::Mesh b = texturedTriangle(5, 30, 80, CV_8UC3, {2, 2, 2});
    mergeMeshes(a, b, false);
    EXPECT_EQ(a.parametrization.uvMapping[0][1], cv::Point2d(1, 1));
    // 1 + 100 = 101. The joined size is 100 + 30 wide and as high as the taller texture, 80.
    EXPECT_EQ(a.parametrization.uvMapping[1][1], cv::Point2d(101, 1));
    EXPECT_EQ(a.parametrization.texture.size(), cv::Size(130, 80));

    // No texture at all: coordinates stay as they are.
    korvilan::Mesh c = texturedTriangle(0, 0, 0, CV_8UC3, {}), d = texturedTriangle(5, 0, 0, CV_8UC3, {});
    mergeMeshes(c, d, true);
    EXPECT_EQ(c.parametrization.uvMapping[1][0], cv::Point2d(0, 1));
    EXPECT_TRUE(c.parametrization.texture.empty());
}

// Three and three vertices with one in common leave five: the source's vertices 0, 1 and 2 become
// 1, 3 and 4. A blendshape known to one mesh alone must still cover all five, so the other mesh's
// vertices enter it at their base positions.
TEST(MeshMerging, SharedVerticesBecomeOneAndBlendshapesFollow) {
    korvilan::Mesh target = texturedTriangle(0, 4, 4, CV_8UC3, {});
    korvilan::Mesh source = texturedTriangle(1, 4, 4, CV_8UC3, {});  // its vertex 0 is target's vertex 1
    target.blendshapes["up"] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    source.blendshapes["side"] = {{2, 0, 0}, {3, 0, 0}, {2, 1, 0}};
    mergeMeshes(target, source, true);
    ASSERT_EQ(target.vertices.size(), 5u);
    EXPECT_EQ(target.faces[1][0], 1u);
    for (const auto& entry : target.blendshapes) EXPECT_EQ(entry.second.size(), 5u) << entry.first;
    EXPECT_EQ(target.blendshapes["up"][1], P3(1, 0, 1));
    EXPECT_EQ(target.blendshapes["up"][3], P3(2, 0, 0));     // the source's base vertex
    EXPECT_EQ(target.blendshapes["side"][0], P3(0, 0, 0));  // the target's base vertex
    // Index 3 is the source's vertex 1, so its position in "side" has to follow it to the new
    // index.
    EXPECT_EQ(target.blendshapes["side"][3], P3(3, 0, 0));
}

TEST(MeshMerging, MeshMergedWithItselfRemapsEachCopyOnce) {
    struct Case {
        bool uvNormalized;
        cv::Point2d first, second;  // where the corner (1, 1) of each copy lands
    };
    // A 4 x 4 texture joined with itself: 8 x 4.
    const Case cases[] = {{true, {0.5, 1}, {1, 1}}, {false, {1, 1}, {5, 1}}};
    for (const Case& c : cases) {
        korvilan::Mesh mesh = texturedTriangle(0, 4, 4, CV_8UC3, {1, 2, 3});
        // Target and source are the same object here, so the source's data must not be read after
        // the target's was rewritten. With normalised coordinates the second copy's corner is (1 *
        // 4 + 4) / 8 = 1; starting from the already scaled 0.5 it would be 0.75.
        mergeMeshes(mesh, mesh, c.uvNormalized);
        EXPECT_EQ(mesh.parametrization.texture.size(), cv::Size(8, 4)) << c.uvNormalized;
        const auto& uv = mesh.parametrization.uvMapping;
        ASSERT_EQ(uv.size(), 2u) << c.uvNormalized;
        EXPECT_EQ(uv[0][1], c.first) << c.uvNormalized;
        EXPECT_EQ(uv[1][1], c.second) << c.uvNormalized;
    }
}

TEST(MeshMerging, RefusesTexturesItCannotJoin) {
    // One type has a single channel, one holds floats and one 16-bit values; the joins above use
    // 8-bit textures with three or four channels.
    for (int type : {CV_8UC1, CV_32FC3, CV_16UC4}) {
        korvilan::Mesh target = texturedTriangle(0, 8, 8, CV_8UC3, {});
        korvilan::Mesh source = texturedTriangle(1, 8, 8, type, {});
        // Kept to show that the refusal comes before the target is changed: its vertices must
        // match this copy after the failed call.
        const korvilan::Mesh before = target;
        EXPECT_CHECK_FAILURE(mergeMeshes(target, source, true), "cannot be merged");
        EXPECT_EQ(target.vertices, before.vertices) << type;
        EXPECT_EQ(target.parametrization.texture.type(), CV_8UC3) << type;
    }
}

}  // namespace
