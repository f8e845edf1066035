// The parallel stages of the texture synthesis against plain per-texel loops written from their
// definitions: every vector lane, stripe and band boundary must give exactly the same bytes.
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "flat_quad_scene.h"
#include "fitting/alignment/image_scale.h"
#include "foundation/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using flat_quad::Scene;
using korvilan::TextureSynthesisState;

// Points in blocks of eight and a remainder, NaN coordinates inside a block and at its edge,
// moved by displacements of every landmark: each point equals the single-precision sum.
TEST(TextureSynthesisStages, NonRigidTransformEqualsThePerPointSum) {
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

    std::vector<cv::Point_<float>> projected;
    scene.camera.projectPoints(scene.meshLandmarks, scene.headPose, projected);
    const double scale = computeImageScale(scene.landmarks);
    const double floor = 0.2 * scale;
    const float anchor = float(1.0 / (scale * scale * scale));
    for (size_t i = 0; i < before.size(); ++i) {
        const cv::Point_<float> p = before[i];
        if (std::isnan(p.x) || std::isnan(p.y)) {
            EXPECT_TRUE(std::isnan(state.projectedPixels[i].x) || std::isnan(state.projectedPixels[i].y)) << i;
            EXPECT_EQ(std::isnan(state.projectedPixels[i].x), std::isnan(p.x)) << i;
            continue;
        }
        float total = anchor, dx = 0.0f, dy = 0.0f;
        for (size_t k = 0; k < projected.size(); ++k) {
            const double ex = p.x - projected[k].x, ey = p.y - projected[k].y;
            const float d = float(std::max(std::sqrt(ex * ex + ey * ey), floor));
            const float w = 1.0f / (d * d * d);
            total += w;
            dx += w * (photoLandmarks[k].x - projected[k].x);
            dy += w * (photoLandmarks[k].y - projected[k].y);
        }
        EXPECT_EQ(state.projectedPixels[i].x, p.x + dx / total) << i;
        EXPECT_EQ(state.projectedPixels[i].y, p.y + dy / total) << i;
    }
    EXPECT_EQ(state.projectedPixels[9].x, before[9].x) << "a point with a NaN coordinate stays";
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

}  // namespace
