// The surface points over row stripes, with the face lists freed on a thread of their own
// behind the finished stripes: the same bytes as the body over the whole texture, and the
// freeing thread joined, the lists gone, on the failing path too.
#include "pipeline/animated_face/texture/texel_surface_point_rows.h"

#include "flat_quad_scene.h"
#include "texturing/masks/texel_surface_points.h"

#include <gtest/gtest.h>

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

    for (int threads : {1, 8}) {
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
    }
    cv::setNumThreads(-1);
}

}  // namespace
