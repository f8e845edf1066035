#include "avatar/haircuts/haircut_realignment.h"

#include "avatar_fixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>

namespace {

using avatar_fixtures::P3;
using avatar_fixtures::SimpleMesh;

// The head: radius 0.1. Haircut caps above y = 0.03 of concentric spheres.
const SimpleMesh& head() {
    static const SimpleMesh h = avatar_fixtures::sphere(4, 0.1f);
    return h;
}

// Distance from the head surface, negative inside (the head is convex).
double signedHeight(const P3& p) {
    const double d = avatar_fixtures::bruteForceDistance(p, head());
    return cv::norm(cv::Point3d(p)) < 0.1 * 0.999 ? -d : d;
}

TEST(RealignHaircut, SunkHaircutEndsClearOfTheHead) {
    const float clearance = 0.001f;
    SimpleMesh haircut = avatar_fixtures::cap(3, 0.0995f, 0.03f);
    ASSERT_GT(haircut.vertices.size(), 50u);
    std::vector<P3> oneThread = haircut.vertices;
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    realignHaircut(head().vertices, head().faces, oneThread, haircut.faces, clearance, 0.01f);
    cv::setNumThreads(std::max(threads, 4));
    realignHaircut(head().vertices, head().faces, haircut.vertices, haircut.faces, clearance, 0.01f);
    cv::setNumThreads(threads);
    EXPECT_EQ(haircut.vertices, oneThread) << "the same on one thread and on several";

    double lowest = 1.0;
    for (const P3& v : haircut.vertices) lowest = std::min(lowest, signedHeight(v));
    EXPECT_GE(lowest, 0.9 * clearance);
    // Head vertices under the haircut lie at least as far below it.
    for (const P3& h : head().vertices) {
        if (h.y < 0.04f) continue;
        EXPECT_GE(avatar_fixtures::bruteForceDistance(h, haircut), 0.9 * clearance) << h;
    }
    // A push, not a blow-up: nothing rose far beyond the clearance.
    double highest = 0;
    for (const P3& v : haircut.vertices) highest = std::max(highest, signedHeight(v));
    EXPECT_LT(highest, 3.0 * clearance);
}

TEST(RealignHaircut, HaircutsThatNeedNoChangeStay) {
    struct Case {
        const char* name;
        float radius;
        float searchDistance;
    };
    const Case cases[] = {
        {"farther than the search distance", 0.099f, 0.0001f},
        {"already above the clearance", 0.103f, 0.01f},
    };
    for (const Case& c : cases) {
        SimpleMesh haircut = avatar_fixtures::cap(3, c.radius, 0.03f);
        const std::vector<P3> before = haircut.vertices;
        realignHaircut(head().vertices, head().faces, haircut.vertices, haircut.faces, 0.001f, c.searchDistance);
        double moved = 0;
        for (size_t i = 0; i < before.size(); ++i) moved = std::max(moved, cv::norm(before[i] - haircut.vertices[i]));
        EXPECT_LT(moved, 1e-7) << c.name;
    }
}

TEST(RealignHaircut, EmptyMeshOnlyWarns) {
    SimpleMesh haircut = avatar_fixtures::cap(2, 0.099f, 0.03f);
    const std::vector<P3> before = haircut.vertices;
    std::vector<P3> none;
    testing_support::LogCapture log;
    realignHaircut(none, {}, haircut.vertices, haircut.faces, 0.001f, 0.01f);
    EXPECT_EQ(haircut.vertices, before);
    realignHaircut(head().vertices, head().faces, none, {}, 0.001f, 0.01f);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(log.count("empty mesh!"), 2u) << log.text();
}

}  // namespace
