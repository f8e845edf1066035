/*
 * Checks the two fixed sets of 68 landmarks, head and face, which are scaled to the frame the
 * caller asks for. A few stored values are compared at the sets' own sizes, and other frames must
 * then be plain multiples of them. The symmetry test covers the values that are not spelled out,
 * using a table of left and right counterparts together with the points on the centre line. Frames
 * that are not square must be refused.
 */
#include "face/landmarks/canonical_landmarks.h"

#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using korvilan::getCanonicLandmarks_face;
using korvilan::getCanonicLandmarks_head;

// Mirror-image counterparts of the 68-point layout, written out by group.
const int kPairs[][2] = {{0, 16},  {1, 15},  {2, 14},  {3, 13},  {4, 12},  {5, 11},  {6, 10},  {7, 9},
                         {17, 26}, {18, 25}, {19, 24}, {20, 23}, {21, 22}, {31, 35}, {32, 34}, {36, 45},
                         {37, 44}, {38, 43}, {39, 42}, {40, 47}, {41, 46}, {48, 54}, {49, 53}, {50, 52},
                         {55, 59}, {56, 58}, {60, 64}, {61, 63}, {65, 67}};

TEST(CanonicalLandmarks, ScaledFromTheirReferenceFrames) {
    const cv::Mat head512 = getCanonicLandmarks_head(cv::Size(512, 512));
    ASSERT_EQ(head512.type(), CV_32FC1);
    ASSERT_EQ(head512.size(), cv::Size(2, 68));
    EXPECT_FLOAT_EQ(head512.at<float>(8, 0), 256.238f);
    EXPECT_FLOAT_EQ(head512.at<float>(8, 1), 322.037f);

    const cv::Mat head1024 = getCanonicLandmarks_head(cv::Size(1024, 1024));
    EXPECT_FLOAT_EQ(head1024.at<float>(0, 0), 357.838f);
    EXPECT_FLOAT_EQ(head1024.at<float>(0, 1), 396.256f);
    // Doubling a float is exact, so no tolerance is needed.
    EXPECT_EQ(cv::norm(head1024, head512 * 2, cv::NORM_INF), 0.0);
    EXPECT_LT(cv::norm(getCanonicLandmarks_head(cv::Size(256, 256)), head512 * 0.5, cv::NORM_INF), 1e-4);

    const cv::Mat face256 = getCanonicLandmarks_face(cv::Size(256, 256));
    EXPECT_FLOAT_EQ(face256.at<float>(0, 0), 82.90023f);
    EXPECT_FLOAT_EQ(face256.at<float>(67, 1), 155.82014f);
    EXPECT_EQ(cv::norm(getCanonicLandmarks_face(cv::Size(512, 512)), face256 * 2, cv::NORM_INF), 0.0);
}

// Both sets are nearly mirror-symmetric about their frame's centre line, which catches a
// mistyped value: counterparts share their height and mirror their x.
TEST(CanonicalLandmarks, SetsAreMirrorSymmetric) {
    const struct {
        const char* name;
        cv::Mat set;
        // The centre is the measured middle of the set, slightly off half the frame's side.
        float centre;
    } sets[] = {{"head", getCanonicLandmarks_head(cv::Size(512, 512)), 256.1f},
                {"face", getCanonicLandmarks_face(cv::Size(256, 256)), 128.2f}};
    for (const auto& s : sets) {
        for (const auto& pair : kPairs) {
            const float ax = s.set.at<float>(pair[0], 0), bx = s.set.at<float>(pair[1], 0);
            // For the head, point 0 lies at x = 178.919, so point 16 must lie within 2 pixels of
            // 512.2 - 178.919 = 333.281.
            EXPECT_NEAR(ax + bx, 2 * s.centre, 2.0) << s.name << " " << pair[0] << "/" << pair[1];
            EXPECT_NEAR(s.set.at<float>(pair[0], 1), s.set.at<float>(pair[1], 1), 1.0) << s.name << " " << pair[0];
        }
        // These ten points have no counterpart; with the 29 pairs they make up all 68.
        for (int centreLine : {8, 27, 28, 29, 30, 33, 51, 57, 62, 66})
            EXPECT_NEAR(s.set.at<float>(centreLine, 0), s.centre, 0.3) << s.name << " " << centreLine;
    }
}

TEST(CanonicalLandmarks, FrameMustBeSquare) {
    EXPECT_CHECK_FAILURE(getCanonicLandmarks_head(cv::Size(512, 256)),
                         "Check failed: resolution.width == resolution.height (512 vs. 256)");
    EXPECT_CHECK_FAILURE(getCanonicLandmarks_face(cv::Size(100, 101)), "resolution.width == resolution.height");
}

}  // namespace
