// The surface points over row stripes, each stripe freeing its own face lists and the lists'
// array freed on a thread of its own: the same bytes as the body over the whole texture, and
// the freeing thread joined, the lists gone, on the failing path too.
#include "pipeline/animated_face/texture/texel_surface_point_rows.h"

#include "pipeline/animated_face/texture/parallel_first_touch.h"

#include "flat_quad_scene.h"
#include "texturing/masks/texel_surface_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

bool sameBytes(const std::vector<cv::Point3_<float>>& a, const std::vector<cv::Point3_<float>>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
}

// An odd texture side leaves the last stripe short; every texel lists both triangles.
TEST(TexelSurfacePointRows, StripesGiveTheWholeBodysPointsOnAnyThreadCount) {
    flat_quad::Scene scene = flat_quad::makeScene(203, cv::Size(320, 240), 300.0);
    for (std::vector<size_t>& faces : scene.pixels2faces) {
        faces = {0, 1};
    }
    const std::vector<unsigned char> visibility(scene.mesh.faces.size(), 1);
    std::vector<int> pixelIndex;
    const size_t count = numberTexels(scene.initialTextureMask, pixelIndex);
    cv::Mat expectedLevels = scene.initialTextureMask.clone();
    cv::Mat expectedProjected = cv::Mat::zeros(expectedLevels.size(), CV_8UC1);
    std::vector<cv::Point3_<float>> expectedPoints(count, cv::Point3_<float>(NAN, 0, 0));
    ComputePixels3dBody(scene.mesh, visibility, scene.pixels2faces, expectedLevels.size(), expectedLevels,
                        expectedProjected, expectedPoints, pixelIndex)(cv::Range(0, expectedLevels.rows));

    for (int threads : {1, 2, 3, 8, 15}) {
        cv::setNumThreads(threads);
        std::vector<std::vector<size_t>> lists = scene.pixels2faces;
        cv::Mat levels = scene.initialTextureMask.clone();
        cv::Mat projected = cv::Mat::zeros(levels.size(), CV_8UC1);
        std::vector<cv::Point3_<float>> points(count, cv::Point3_<float>(NAN, 0, 0));
        std::vector<cv::Point3_<float>> seenMeanwhile;
        korvilan::computeTexelSurfacePointRows(scene.mesh, visibility, lists, levels, projected, points, pixelIndex,
                                               [&] { seenMeanwhile = points; });
        EXPECT_TRUE(sameBytes(points, expectedPoints)) << threads;
        EXPECT_TRUE(sameBytes(seenMeanwhile, expectedPoints)) << threads << ": the points are done before";
        EXPECT_EQ(cv::norm(projected, expectedProjected, cv::NORM_INF), 0.0) << threads;
        EXPECT_EQ(cv::norm(levels, expectedLevels, cv::NORM_INF), 0.0) << threads;
        EXPECT_TRUE(lists.empty()) << threads;

        lists = scene.pixels2faces;
        levels = scene.initialTextureMask.clone();
        EXPECT_THROW(korvilan::computeTexelSurfacePointRows(scene.mesh, visibility, lists, levels, projected, points,
                                                            pixelIndex, [] { throw std::runtime_error("meanwhile"); }),
                     std::runtime_error)
            << threads;
        EXPECT_TRUE(lists.empty()) << threads;

        // One stripe in the middle lists a face past the mesh: the others still run and every
        // list is freed before the failure reaches the caller.
        lists = scene.pixels2faces;
        lists[lists.size() / 2] = {scene.mesh.faces.size()};
        levels = scene.initialTextureMask.clone();
        EXPECT_ANY_THROW(korvilan::computeTexelSurfacePointRows(scene.mesh, visibility, lists, levels, projected,
                                                                points, pixelIndex, [] {}))
            << threads;
        EXPECT_TRUE(lists.empty()) << threads;
    }
    cv::setNumThreads(-1);
}

// Storage made ready for the point array: already large enough, it is left as it is (values and
// all); otherwise it is replaced by room for `count`, on one thread and on many.
TEST(TexelSurfacePointRows, ReservedPointStorageKeepsLargeEnoughVectorsAndGrowsOthers) {
    struct Case {
        size_t size, capacity, count;
    };
    const Case cases[] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 3'000'000}, {7, 7, 5}, {2, 1000, 10}, {3, 3, 4}};
    for (int threads : {1, 8}) {
        cv::setNumThreads(threads);
        for (const Case& c : cases) {
            std::vector<cv::Point3_<float>> values;
            values.reserve(c.capacity);
            values.assign(c.size, cv::Point3_<float>(1, 2, 3));
            const cv::Point3_<float>* before = values.data();
            korvilan::reserveTouched(values, c.count);
            EXPECT_GE(values.capacity(), c.count) << threads << " " << c.count;
            if (c.capacity >= c.count) {
                EXPECT_EQ(values.data(), before) << threads << " " << c.count;
                EXPECT_EQ(values.size(), c.size) << threads << " " << c.count;
            }
            values.assign(c.count, cv::Point3_<float>(NAN, 0, 0));
            EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](const cv::Point3_<float>& p) {
                return std::isnan(p.x) && p.y == 0 && p.z == 0;
            })) << threads << " " << c.count;
        }
    }
    cv::setNumThreads(-1);
}

}  // namespace
