#include "pipeline/animated_face/seam_rewelding.h"

#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace {

using Points = std::vector<cv::Point3_<float>>;

// The pair loop the re-welding replaces: every pair i < j of exactly equal template
// positions, i then j ascending, sets vertex j to vertex i.
void pairLoop(const Points& initial, Points& vertices) {
    for (size_t i = 0; i < initial.size(); ++i) {
        for (size_t j = i + 1; j < initial.size(); ++j) {
            if (initial[i].x == initial[j].x && initial[i].y == initial[j].y && initial[i].z == initial[j].z) {
                vertices[j] = vertices[i];
            }
        }
    }
}

bool sameBits(const Points& a, const Points& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

TEST(SeamRewelding, EqualsThePairLoop) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 random(3);
    std::uniform_int_distribution<int> pick(0, 40);
    std::uniform_real_distribution<float> offset(-0.01f, 0.01f);
    // Few distinct positions, so most vertices have seam copies; signed zeros and NaN among them.
    const Points palette = {{0, 0, 0}, {-0.0f, 0, 0}, {0, -0.0f, 0.5f}, {nan, 0, 0}, {1, 2, 3}, {1, 2, 3.0000002f}};
    for (size_t count : {0, 1, 2, 7, 500}) {
        Points initial, vertices;
        for (size_t v = 0; v < count; ++v) {
            const int k = pick(random);
            initial.push_back(k < int(palette.size()) ? palette[k] : cv::Point3_<float>(float(k % 9), 0.5f, float(k % 4)));
            vertices.push_back(initial.back() + cv::Point3_<float>(offset(random), offset(random), offset(random)));
        }
        Points expected = vertices;
        pairLoop(initial, expected);
        korvilan::reweldSeamVertices(initial, vertices);
        EXPECT_TRUE(sameBits(vertices, expected)) << count << " vertices";
    }
    Points three(3), two(2);
    EXPECT_CHECK_FAILURE(korvilan::reweldSeamVertices(three, two), "initialTemplateVertices.size() == vertices.size()");
}

}  // namespace
