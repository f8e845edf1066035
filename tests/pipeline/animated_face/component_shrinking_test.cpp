#include "pipeline/animated_face/component_shrinking.h"

#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

using Points = std::vector<cv::Point3_<float>>;

TEST(ComponentShrinking, ListedComponentsMoveTowardsTheirCentre) {
    // Component 0: two triangles sharing an edge; component 1: a triangle apart; vertex 7 unused.
    Points vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {4, 0, 0}, {6, 0, 0}, {5, 3, 0}, {9, 9, 9}};
    const std::vector<std::vector<size_t>> faces = {{0, 1, 2}, {2, 1, 3}, {4, 5, 6}};
    Points shrunk = vertices;
    korvilan::shrinkMeshComponents(shrunk, faces, {1}, 0.5f);
    const cv::Point3_<float> centre(5, 1, 0);
    for (size_t v : {0, 1, 2, 3, 7}) EXPECT_EQ(shrunk[v], vertices[v]) << v;
    for (size_t v : {4, 5, 6}) EXPECT_EQ(shrunk[v], centre + 0.5f * (vertices[v] - centre)) << v;
    Points unchanged = vertices;
    korvilan::shrinkMeshComponents(unchanged, faces, {0, 1}, 1.0f);
    EXPECT_EQ(unchanged, vertices);

    EXPECT_CHECK_FAILURE(korvilan::shrinkMeshComponents(shrunk, faces, {2}, 0.5f), "count > 0");
    EXPECT_CHECK_FAILURE(korvilan::shrinkMeshComponents(shrunk, {{0, 1, 8}}, {0}, 0.5f), "face corner past");
}

}  // namespace
