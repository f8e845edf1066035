// The parallel stages of the texture synthesis against plain per-texel loops written from their
// definitions: every vector lane, stripe and band boundary must give exactly the same bytes.
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "flat_quad_scene.h"
#include "fitting/alignment/image_scale.h"
#include "foundation/check.h"
#include "pipeline/animated_face/texture/non_rigid_transform_kernels.h"
#include "pipeline/animated_face/texture/undistorted_point_projection.h"
#include "support/forced_kernel_failure.h"
#include "support/log_capture.h"
#include "texturing/masks/texel_surface_points.h"
#include "texturing/recolouring/texture_recolouring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using flat_quad::Scene;
using korvilan::TextureSynthesisState;

// A point moved by the single-precision sum of every landmark's displacement, written from the
// definition: the floor is std::max's, so a NaN distance stays NaN.
cv::Point_<float> movedBySum(const PinholeCamera& camera, const PoseRT& pose,
                             const std::vector<cv::Point3_<float>>& meshLandmarks,
                             const std::vector<cv::Point_<float>>& photoLandmarks,
                             const std::vector<cv::Point_<float>>& landmarks, cv::Point_<float> p) {
    std::vector<cv::Point_<float>> projected;
    camera.projectPoints(meshLandmarks, pose, projected);
    const double scale = computeImageScale(landmarks);
    const double floor = 0.2 * scale;
    const float anchor = float(1.0 / (scale * scale * scale));
    float total = anchor, dx = 0.0f, dy = 0.0f;
    for (size_t k = 0; k < projected.size(); ++k) {
        const double ex = p.x - projected[k].x, ey = p.y - projected[k].y;
        const float d = float(std::max(std::sqrt(ex * ex + ey * ey), floor));
        const float w = 1.0f / (d * d * d);
        total += w;
        dx += w * (photoLandmarks[k].x - projected[k].x);
        dy += w * (photoLandmarks[k].y - projected[k].y);
    }
    return cv::Point_<float>(p.x + dx / total, p.y + dy / total);
}

bool sameOrBothNaN(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Points in blocks of eight and a remainder, NaN coordinates inside a block and at its edge,
// moved by displacements of every landmark: each point equals the single-precision sum.
void expectNonRigidTransformEqualsThePerPointSum() {
    const Scene scene = flat_quad::makeScene(8, cv::Size(320, 240), 300.0);
    std::vector<cv::Point_<float>> photoLandmarks = scene.landmarks;
    for (size_t k = 0; k < photoLandmarks.size(); ++k) {
        photoLandmarks[k] += cv::Point_<float>(std::sin(float(k)) * 3.0f, std::cos(float(k) * 0.7f) * 2.0f);
    }
    TextureSynthesisState state;
    for (int i = 0; i < 27; ++i) {
        state.projectedPixels.emplace_back(40.0f + 9.7f * float(i), 30.0f + 6.3f * float(i % 11));
    }
    state.projectedPixels[3].x = std::nanf("");
    state.projectedPixels[9].y = std::nanf("");
    state.projectedPixels[15] = scene.landmarks[30];  // on a landmark: the floored distance
    const std::vector<cv::Point_<float>> before = state.projectedPixels;

    korvilan::applyNonRigidTransform(scene.camera, scene.headPose, scene.meshLandmarks, photoLandmarks,
                                     scene.landmarks, state);

    for (size_t i = 0; i < before.size(); ++i) {
        const cv::Point_<float> p = before[i];
        if (std::isnan(p.x) || std::isnan(p.y)) {
            EXPECT_TRUE(std::isnan(state.projectedPixels[i].x) || std::isnan(state.projectedPixels[i].y)) << i;
            EXPECT_EQ(std::isnan(state.projectedPixels[i].x), std::isnan(p.x)) << i;
            continue;
        }
        const cv::Point_<float> moved = movedBySum(scene.camera, scene.headPose, scene.meshLandmarks, photoLandmarks,
                                                   scene.landmarks, p);
        EXPECT_EQ(state.projectedPixels[i].x, moved.x) << i;
        EXPECT_EQ(state.projectedPixels[i].y, moved.y) << i;
    }
    EXPECT_EQ(state.projectedPixels[9].x, before[9].x) << "a point with a NaN coordinate stays";
}

TEST(TextureSynthesisStages, NonRigidTransformEqualsThePerPointSum) { expectNonRigidTransformEqualsThePerPointSum(); }

// The AVX2 kernel made to fail its self-check: choosing again logs it by name and falls back to
// the plain kernel, which still gives the per-point sum's bytes; once it passes it is taken again.
TEST(TextureSynthesisStages, AFailingNonRigidTransformKernelIsLoggedAndReplacedByThePlainOne) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    EXPECT_EQ(std::string(korvilan::chooseNonRigidTransformKernel()), "avx2");
    {
        const testing_support::ForcedKernelFailure fault("non-rigid transform", "avx2");
        testing_support::LogCapture log;
        EXPECT_EQ(std::string(korvilan::chooseNonRigidTransformKernel()), "plain");
        EXPECT_EQ(std::string(korvilan::nonRigidTransformKernelName()), "plain");
        EXPECT_TRUE(log.contains("non-rigid transform kernel avx2 disagrees", google::GLOG_ERROR)) << log.text();
        expectNonRigidTransformEqualsThePerPointSum();
    }
    EXPECT_EQ(std::string(korvilan::chooseNonRigidTransformKernel()), "avx2");
}

// A landmark projected to infinity and points at that same infinity: their distance is NaN, and
// every lane, as the per-point loop, carries it into the point rather than taking the floor.
TEST(TextureSynthesisStages, NonRigidTransformKeepsANaNDistanceInEveryLane) {
    const Scene scene = flat_quad::makeScene(8, cv::Size(320, 240), 300.0);
    const PoseRT atCamera(cv::Mat(cv::Vec3d(0.0, 0.0, 0.0)), cv::Mat(cv::Vec3d(0.0, 0.0, 0.0)));
    std::vector<cv::Point3_<float>> meshLandmarks = scene.meshLandmarks;
    meshLandmarks[5] = cv::Point3_<float>(3e38f, 0.0f, 0.0f);  // depth 0, x beyond the floats
    std::vector<cv::Point_<float>> projected;
    scene.camera.projectPoints(meshLandmarks, atCamera, projected);
    ASSERT_TRUE(std::isinf(projected[5].x));
    TextureSynthesisState state;
    for (int i = 0; i < 19; ++i) {
        state.projectedPixels.emplace_back(i % 3 == 2 ? 50.0f : projected[5].x, 30.0f + float(i));
    }
    const std::vector<cv::Point_<float>> before = state.projectedPixels;

    korvilan::applyNonRigidTransform(scene.camera, atCamera, meshLandmarks, scene.landmarks, scene.landmarks, state);

    for (size_t i = 0; i < before.size(); ++i) {
        const cv::Point_<float> moved = movedBySum(scene.camera, atCamera, meshLandmarks, scene.landmarks,
                                                   scene.landmarks, before[i]);
        EXPECT_TRUE(sameOrBothNaN(state.projectedPixels[i].x, moved.x)) << i << ": " << state.projectedPixels[i].x;
        EXPECT_TRUE(sameOrBothNaN(state.projectedPixels[i].y, moved.y)) << i << ": " << state.projectedPixels[i].y;
    }
}

// A face index past the mesh in the last texel row, read by another stripe than the first: the
// projection fails with the check's message on one thread and on many, the face lists freed.
TEST(TextureSynthesisStages, ProjectionRefusesAListedFacePastTheMesh) {
    for (int threads : {1, 8}) {
        cv::setNumThreads(threads);
        Scene scene = flat_quad::makeScene(64, cv::Size(320, 240), 300.0);
        scene.pixels2faces.back().push_back(scene.mesh.faces.size());
        TexturingParams texturing = flat_quad::sceneTexturing(scene);
        texturing.withVisibility = false;
        TextureSynthesisState state;
        std::string failure = "no failure";
        try {
            korvilan::projectTexturePixels(scene.mesh, scene.initialTextureMask, scene.pixels2faces, scene.camera,
                                           scene.headPose, scene.photoMask, texturing, state);
        } catch (const korvilan::CheckFailure& e) {
            failure = e.what();
        }
        cv::setNumThreads(-1);
        EXPECT_NE(failure.find("a listed face past the mesh"), std::string::npos) << threads << ": " << failure;
        EXPECT_TRUE(scene.pixels2faces.empty()) << threads;
    }
}

// Random colours over a main region of many bands, the template colour and the shift with a
// fourth component: the region equals the four-component formula's mask applied by
// recolorTexture in one piece; the texture outside the region is untouched.
TEST(TextureSynthesisStages, SkinRecolouringEqualsTheWholeRegionFormula) {
    cv::Mat texture(300, 260, CV_8UC3);
    cv::randu(texture, cv::Scalar::all(0), cv::Scalar::all(256));
    texture(cv::Rect(20, 30, 40, 40)).setTo(cv::Scalar(120, 140, 170));  // the template colour: 0 / 0
    TexturingParams texturing{ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, MESH_FORMAT_PLY};
    texturing.mainTextureRect = cv::Rect(10, 20, 237, 263);
    texturing.templateSkinColor = cv::Scalar(120, 140, 170, 3);
    texturing.recolorMaxDistance = 150.0f;
    const cv::Scalar_<double> estimated(100, 150, 190, 1);

    const cv::Mat before = texture.clone();
    cv::Mat expected = texture.clone();
    cv::Mat region = expected(texturing.mainTextureRect);
    cv::Mat mask(region.size(), CV_8UC1);
    const cv::Scalar_<double> shift = estimated - texturing.templateSkinColor;
    const cv::Scalar_<double> direction = shift * (1.0 / std::sqrt(shift.dot(shift)));
    for (int y = 0; y < region.rows; ++y) {
        for (int x = 0; x < region.cols; ++x) {
            const cv::Vec3b c = region.at<cv::Vec3b>(y, x);
            const cv::Scalar_<double> d = texturing.templateSkinColor - cv::Scalar_<double>(c[0], c[1], c[2], 0.0);
            const double distance = std::sqrt(d.dot(d));
            double cosine = std::max(0.0, (d * (1.0 / distance)).dot(direction));
            if (std::isnan(cosine)) cosine = 0.0;
            mask.at<uchar>(y, x) = cv::saturate_cast<uchar>((1.0f - float(distance) / texturing.recolorMaxDistance) *
                                                            (float(cosine) + 1.0f) * 255.0f);
        }
    }
    recolorTexture(region, mask, shift);

    cv::setNumThreads(8);
    korvilan::recolorTemplateSkin(texture, cv::Mat(4, 4, CV_8UC1, cv::Scalar(255)), estimated, cv::Scalar(),
                                  cv::Scalar(), texturing, "templates/none", std::string());
    cv::setNumThreads(-1);
    EXPECT_EQ(cv::norm(texture, expected, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(texture, before, cv::NORM_INF), 0.0) << "the region was recoloured";
}

// Points on and off the face, NaN, on the camera plane, behind the camera and far away, under
// several poses: the written-out projection gives OpenCV's floats; a camera with distortion or
// extrinsics is left to OpenCV.
TEST(TextureSynthesisStages, UndistortedProjectionGivesOpenCVsPoints) {
    const Scene scene = flat_quad::makeScene(8, cv::Size(320, 240), 300.0);
    std::vector<cv::Point3_<float>> points;
    cv::RNG random(7);
    for (int i = 0; i < 40000; ++i) {
        points.emplace_back(random.uniform(-0.3f, 0.3f), random.uniform(-0.3f, 0.3f), random.uniform(-0.2f, 0.2f));
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    points.insert(points.end(), {{nan, 0.0f, 0.0f}, {0.0f, nan, 1.0f}, {1e30f, -1e30f, 3.0f}, {0.0f, 0.0f, -1.0f}});
    const PoseRT onPlane = scene.headPose;  // a point at the camera's depth 0
    std::vector<PoseRT> poses = {scene.headPose, PoseRT(cv::Mat(cv::Vec3d(0.3, -1.2, 2.9)), cv::Mat(cv::Vec3d(0.05, -0.02, 0.4)))};
    points.emplace_back(0.0f, 0.0f, -float(onPlane.tvec.at<double>(2)));
    cv::setNumThreads(8);
    for (const PoseRT& pose : poses) {
        std::vector<cv::Point_<float>> expected, projected;
        projectTexelPoints(scene.camera, pose, points, expected);
        ASSERT_TRUE(korvilan::projectPointsUndistorted(scene.camera, pose, points, projected));
        ASSERT_EQ(projected.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const bool same = (projected[i].x == expected[i].x || (std::isnan(projected[i].x) && std::isnan(expected[i].x))) &&
                              (projected[i].y == expected[i].y || (std::isnan(projected[i].y) && std::isnan(expected[i].y)));
            differing += same ? 0 : 1;
        }
        EXPECT_EQ(differing, 0u);
        // An output that already holds other values, fewer or more, gives the same bytes.
        for (size_t held : {size_t(5), points.size() + 100}) {
            std::vector<cv::Point_<float>> reused(held, cv::Point_<float>(-7.0f, 9.0f));
            ASSERT_TRUE(korvilan::projectPointsUndistorted(scene.camera, pose, points, reused));
            ASSERT_EQ(reused.size(), projected.size()) << held;
            EXPECT_EQ(std::memcmp(reused.data(), projected.data(), projected.size() * sizeof(projected[0])), 0) << held;
        }
    }
    cv::setNumThreads(-1);

    PinholeCamera distorted = scene.camera;
    distorted.distCoeffs = (cv::Mat_<float>(5, 1) << 0.1f, 0, 0, 0, 0);
    std::vector<cv::Point_<float>> untouched;
    EXPECT_FALSE(korvilan::projectPointsUndistorted(distorted, scene.headPose, points, untouched));
    EXPECT_TRUE(untouched.empty());
}

}  // namespace

// The two kernels side by side on points and landmarks mixing ordinary values with NaNs of either
// sign, infinities, zeros and exact landmark positions, over every range of a 21-point buffer
// (odd starts, lengths off the block of eight, empty), with 0, 1 and 9 landmarks and floors of
// 0, 2.5 and NaN: the AVX2 kernel writes the plain kernel's bytes and nothing past the range.
TEST(TextureSynthesisStages, NonRigidTransformKernelsWriteTheSameBytesOnAnyRange) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {std::nanf(""), -std::nanf(""), inf, -inf, 0.0f, -0.0f, 1e-30f, 3e38f};
    cv::RNG rng(7);
    const auto value = [&](float spread) {
        const int pick = rng.uniform(0, 24);
        return pick < 8 ? specials[pick] : rng.uniform(-spread, spread);
    };
    std::vector<cv::Point_<float>> landmarks(9), displacements(9), points(21);
    for (size_t k = 0; k < landmarks.size(); ++k) {
        landmarks[k] = {value(60.0f), value(60.0f)};
        displacements[k] = {value(5.0f), value(5.0f)};
    }
    for (size_t i = 0; i < points.size(); ++i) {
        points[i] = i % 5 == 3 ? landmarks[i % landmarks.size()] : cv::Point_<float>(value(60.0f), value(60.0f));
    }
    for (size_t landmarkCount : {size_t(0), size_t(1), size_t(9)}) {
        for (double floor : {0.0, 2.5, double(std::nanf(""))}) {
            for (float anchor : {1.0f / 3375.0f, 0.0f}) {
                for (int begin = 0; begin <= 21; ++begin) {
                    for (int end = begin; end <= 21; ++end) {
                        std::vector<cv::Point_<float>> want = points, got = points;
                        korvilan::moveNonRigidPointsPlain(want.data(), begin, end, landmarks.data(),
                                                          displacements.data(), landmarkCount, anchor, floor);
                        korvilan::moveNonRigidPointsAvx2(got.data(), begin, end, landmarks.data(), displacements.data(),
                                                         landmarkCount, anchor, floor);
                        ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(want[0])), 0)
                            << landmarkCount << " landmarks, floor " << floor << ", anchor " << anchor << ", ["
                            << begin << ", " << end << ")";
                    }
                }
            }
        }
    }
}
