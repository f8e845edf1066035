/*
 * Checks that fillUvMapping projects face corners through the camera into texture pixels, and how
 * a face without a usable patch is handled. The mapping tests build their mesh with patchedMesh,
 * change its patch indices or the global cancel flag, call fillUvMapping and read the result from
 * the parametrization. The last test covers the table from images to patches.
 */
#include "core/mesh/mesh.h"

#include "core/cancel_on_log.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

using korvilan::kNoPatchIndex;
using korvilan::Mesh;
using testing_support::LogCapture;

namespace {

// Points at depth 1 project to 10 x, 10 y; one patch cut at (2, 3) of a 10 x 10 image and
// placed at (100, 200) in a 64 x 64 texture.
Mesh patchedMesh() {
    Mesh m;
    m.vertices = {{0.5f, 0.5f, 1}, {0.9f, 0.5f, 1}, {0.5f, 1.0f, 1}, {0.15f, 0.5f, 1}};
    m.faces = {{0, 1, 2}, {0, 3, 2}, {2, 1, 0}};
    korvilan::PatchBasedParametrization& p = m.parametrization;
    p.camera = PinholeCamera((cv::Mat_<double>(3, 3) << 10, 0, 0, 0, 10, 0, 0, 0, 1), cv::Mat(), PoseRT(),
                             cv::Size(64, 64));
    korvilan::Patch patch;
    patch.imageOffset = {2, 3};
    patch.textureOffset = {100, 200};
    patch.image = cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(0));
    p.patches.push_back(patch);
    // Face 2 starts without a patch, while face 1 is assigned to patch 0 but does not fit in it,
    // so both ways to the fallback are covered.
    p.faceIndex2patchIndex = {0, 0, kNoPatchIndex};
    p.texture = cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(0));
    return m;
}

}  // namespace

using FillUvMapping = testing_support::CancelFlagTest;

TEST_F(FillUvMapping, ProjectsCornersIntoTheirPatches) {
    Mesh m = patchedMesh();
    LogCapture log;
    m.fillUvMapping();
    const auto& uv = m.parametrization.uvMapping;
    ASSERT_EQ(uv.size(), 3u);
    // Vertex 0 projects to (5, 5); minus the image offset (2, 3) that is (3, 2), and plus the
    // texture offset (100, 200) it is (103, 202).
    EXPECT_EQ(uv[0], (std::vector<cv::Point2d>{{103, 202}, {107, 202}, {103, 207}}));
    // Corner 1 of face 1 lands at x = 1.5, one pixel left of the patch.
    EXPECT_EQ(uv[1], (std::vector<cv::Point2d>(3, cv::Point2d(0, 63))));
    // One corner outside costs the whole face its patch, so later users of the index see it as
    // unassigned.
    EXPECT_EQ(m.parametrization.faceIndex2patchIndex[1], kNoPatchIndex);
    EXPECT_TRUE(log.contains("projected vertex is outside of its texture patch: [-0.5, 2] [10 x 10]",
                             google::GLOG_WARNING));
    EXPECT_EQ(uv[2], (std::vector<cv::Point2d>(3, cv::Point2d(0, 63))));
}

TEST_F(FillUvMapping, RefusesBadIndicesAndHonoursTheCancelFlag) {
    Mesh m = patchedMesh();
    // Two entries for three faces.
    m.parametrization.faceIndex2patchIndex.pop_back();
    EXPECT_CV_ERROR(m.fillUvMapping(), cv::Error::StsAssert);
    m.parametrization.faceIndex2patchIndex = {0, 5, 0};
    EXPECT_CHECK_FAILURE(m.fillUvMapping(), "names patch 5");

    Mesh cancelled = patchedMesh();
    // A flag raised before the call stops it before any coordinates are stored.
    die_morvane_die = 1;
    EXPECT_THROW(cancelled.fillUvMapping(), CancelException);
    EXPECT_TRUE(cancelled.parametrization.uvMapping.empty());

    // A cancel during the loop takes effect after it, with the coordinates in place.
    die_morvane_die = 0;
    testing_support::CancelOnLog cancel("projected vertex is outside");
    EXPECT_THROW(cancelled.fillUvMapping(), CancelException);
    EXPECT_EQ(cancelled.parametrization.uvMapping[0].size(), 3u);
}

TEST(PatchIndex, ImagesToPatchesAndMasks) {
    korvilan::PatchBasedParametrization p;
    p.patches.resize(2);
    p.patches[0].imageIndex = 3;
    p.patches[1].imageIndex = 1;
    LogCapture log;
    p.fillImageIndex2patchesIndices();
    // The table is sized by the largest image index, 3 + 1, not by the two patches.
    ASSERT_EQ(p.imageIndex2patchesIndices.size(), 4u);
    EXPECT_EQ(p.imageIndex2patchesIndices[3], (std::vector<size_t>{0}));
    EXPECT_EQ(p.imageIndex2patchesIndices[1], (std::vector<size_t>{1}));
    EXPECT_TRUE(log.contains("Resized imageIndex2patchesIndices!", google::GLOG_WARNING));
    EXPECT_CHECK_FAILURE(p.computePatchesMasks(), "Check failed: false ");
}
