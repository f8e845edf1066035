// The bust's flat bottom cut and its downward bend, on a closed tube standing in for a bust.
#include "pipeline/head_pipeline/bust_plane_cut.h"

#include "../cylinder_fixtures.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// A closed tube round the y axis (radius 0.1) from y = top to y = bottom, capped at both ends,
// faces wound counter-clockwise seen from outside.
korvilan::Mesh closedTube(float top, float bottom) {
    korvilan::Mesh m;
    const int rings = 46, segments = 32;
    for (int i = 0; i < rings; ++i) {
        const float y = top + (bottom - top) * float(i) / float(rings - 1);
        for (int j = 0; j < segments; ++j) {
            const double a = 2 * CV_PI * j / segments;
            m.vertices.emplace_back(float(0.1 * std::cos(a)), y, float(0.1 * std::sin(a)));
        }
    }
    const auto at = [&](int i, int j) { return size_t(i * segments + (j % segments)); };
    for (int i = 0; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            m.faces.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
            m.faces.push_back({at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    const size_t topCentre = m.vertices.size();
    m.vertices.emplace_back(0.f, top, 0.f);
    const size_t bottomCentre = m.vertices.size();
    m.vertices.emplace_back(0.f, bottom, 0.f);
    for (int j = 0; j < segments; ++j) {
        m.faces.push_back({topCentre, at(0, j), at(0, j + 1)});
        m.faces.push_back({bottomCentre, at(rings - 1, j + 1), at(rings - 1, j)});
    }
    return m;
}

TEST(BustPlaneCut, WellFormedBustIsCutInTheFirstWindowAndStaysClosed) {
    korvilan::Mesh bust = closedTube(-0.1f, 0.3515f);
    const float height = korvilan::cutBustBottom(bust, 0.25f, cv::Point2d(16, 48));
    // The first window: 0.0014 - 0.25 to 0.0016 - 0.25 in the turned frame (z = -y).
    EXPECT_GE(height, -0.2486f);
    EXPECT_LE(height, -0.2484f);
    float lowest = -1.f;
    for (const auto& v : bust.vertices) lowest = std::max(lowest, v.y);
    EXPECT_NEAR(lowest, -height, 1e-5);
    EXPECT_EQ(pipeline_fixtures::edgesNotSharedByTwo(bust.faces), 0u);
}

TEST(BustPlaneCut, BustThatNoTryCanCutFailsWithItsMeshUnchanged) {
    // Entirely below the cut: every try would keep no face.
    korvilan::Mesh bust = closedTube(0.3f, 0.5f);
    const std::vector<cv::Point3f> before = bust.vertices;
    const size_t faces = bust.faces.size();
    EXPECT_CHECK_FAILURE(korvilan::cutBustBottom(bust, 0.25f, cv::Point2d()), "cannot be cut by a plane");
    EXPECT_EQ(bust.vertices, before);
    EXPECT_EQ(bust.faces.size(), faces);
}

TEST(BustPlaneCut, CurvedBottomPushesTheMiddleDownAndFallsOffSideways) {
    const float cut = -0.2485f;  // so the bottom lies at y = 0.2485
    const struct {
        cv::Point3f vertex;
        float moved;
    } cases[] = {
        {{0.f, 0.2485f, 0.f}, 0.05f},
        {{0.09f, 0.2485f, 0.f}, 0.025f},
        {{-0.18f, 0.2485f, 0.f}, 0.003125f},
        {{0.f, 0.15f, 0.f}, 0.f},   // the top of the bent band
        {{0.f, 0.1f, 0.3f}, 0.f},   // above it
        {{0.f, 0.19925f, 0.f}, 0.0125f},  // half way down: t = 0.5
    };
    std::vector<cv::Point3f> vertices;
    for (const auto& c : cases) vertices.push_back(c.vertex);
    korvilan::bendBustBottom(vertices, cut);
    for (size_t i = 0; i < vertices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(vertices[i].y - cases[i].vertex.y, cases[i].moved, 1e-6);
        EXPECT_EQ(vertices[i].x, cases[i].vertex.x);
        EXPECT_EQ(vertices[i].z, cases[i].vertex.z);
    }
}

}  // namespace
