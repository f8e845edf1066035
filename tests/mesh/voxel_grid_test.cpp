#include "mesh/voxel_grid.h"

#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using P3 = cv::Point3_<float>;

TEST(VoxelGrid, BoundingBoxIsExactAndWidenedByMargin) {
    const std::vector<P3> one{{1, 2, 3}};
    Box<P3> box = calculateBoundingBox(one, 0.0f);
    EXPECT_EQ(box.minCorner, P3(1, 2, 3));
    EXPECT_EQ(box.maxCorner, P3(1, 2, 3));
    box = calculateBoundingBox(one, 1.0f);
    EXPECT_EQ(box.minCorner, P3(0, 1, 2));
    EXPECT_EQ(box.maxCorner, P3(2, 3, 4));

    box = calculateBoundingBox({{1, -5, 3}, {-2, 4, 0.5f}, {0, 0, 9}}, 0.0f);
    EXPECT_EQ(box.minCorner, P3(-2, -5, 0.5f));
    EXPECT_EQ(box.maxCorner, P3(1, 4, 9));

    EXPECT_CV_ERROR(calculateBoundingBox({}, 0.0f), cv::Error::StsAssert);

    // A NaN coordinate counts for nothing, first vertex or not.
    const std::vector<P3> points{{1, -5, 3}, {-2, 4, 0.5f}, {0, 0, 9}};
    for (size_t at = 0; at <= points.size(); ++at) {
        std::vector<P3> withNan = points;
        withNan.insert(withNan.begin() + static_cast<std::ptrdiff_t>(at), P3(NAN, 7, NAN));
        box = calculateBoundingBox(withNan, 0.0f);
        EXPECT_EQ(box.minCorner, P3(-2, -5, 0.5f)) << at;
        EXPECT_EQ(box.maxCorner, P3(1, 7, 9)) << at;
    }
    box = calculateBoundingBox({P3(NAN, 1, 1), P3(NAN, 2, 2)}, 0.0f);
    EXPECT_TRUE(std::isnan(box.minCorner.x) && std::isnan(box.maxCorner.x));
    EXPECT_EQ(box.maxCorner.y, 2.0f);
}

TEST(VoxelGrid, PropertiesFromExtent) {
    struct Case {
        float extent;
        int maxCount;
        int count;
        float size;
    };
    const Case cases[] = {{10, 100, 3, 10.0f / 3}, {10, 2, 2, 5}, {3, 100, 1, 3}};
    for (const Case& c : cases) {
        VoxelProperties pr;
        calculateVoxelProperties(pr, Box<P3>{P3(0, 0, 0), P3(c.extent, 9, 30)}, c.maxCount, 3.0f);
        EXPECT_EQ(pr.count.x, c.count) << c.extent << " " << c.maxCount;
        EXPECT_FLOAT_EQ(pr.size.x, c.size);
        EXPECT_EQ(pr.count.y, std::min(3, c.maxCount));
    }

    // Extents whose float quotient rounds up to a whole count: a voxel fewer keeps every
    // voxel at least the minimum size.
    for (const float extent : {0.9f, 0.3f, 0.7f, 1.1f, 2.3f}) {
        for (const float minSize : {0.1f, 0.01f, 0.3f}) {
            if (extent < minSize) continue;
            VoxelProperties pr;
            ASSERT_NO_THROW(calculateVoxelProperties(pr, Box<P3>{P3(0, 0, 0), P3(extent, extent, extent)}, 1000, minSize))
                << extent << " / " << minSize;
            EXPECT_GE(pr.size.x, minSize);
            EXPECT_LT(extent / static_cast<float>(pr.count.x + 1), minSize);
        }
    }
}

TEST(VoxelGrid, TooSmallBoxIsAnErrorNotAnExit) {
    testing_support::LogCapture log;
    VoxelProperties pr;
    pr.count = {7, 7, 7};
    for (const P3 extent : {P3(2.9f, 10, 10), P3(10, 10, 2.9f), P3(NAN, 10, 10)}) {
        EXPECT_CV_ERROR(calculateVoxelProperties(pr, Box<P3>{P3(0, 0, 0), extent}, 100, 3.0f), cv::Error::StsBadSize);
    }
    EXPECT_TRUE(log.contains("This model is very very small!"));
    EXPECT_EQ(pr.count, cv::Point3_<int>(7, 7, 7));
}

TEST(VoxelGrid, ValidityBoundaryAndRoundTrip) {
    VoxelProperties pr;
    pr.count = {3, 4, 5};
    pr.size = {0.5f, 0.25f, 2.0f};
    const Box<P3> box{P3(-1, 2, 0.5f), P3(0.5f, 3, 10.5f)};
    for (int i = -1; i <= 3; ++i) {
        for (int j = -1; j <= 4; ++j) {
            for (int k = -1; k <= 5; ++k) {
                const bool valid = i >= 0 && i < 3 && j >= 0 && j < 4 && k >= 0 && k < 5;
                EXPECT_EQ(isValid(i, j, k, pr), valid);
                EXPECT_EQ(isValid(cv::Point3_<int>(i, j, k), pr), valid);
                const bool outer = i == 0 || i == 2 || j == 0 || j == 3 || k == 0 || k == 4;
                EXPECT_EQ(isBoundary(i, j, k, pr), valid && outer) << i << j << k;
                if (valid) {
                    const cv::Point3_<int> index(i, j, k);
                    const P3 corner = getMeshPoint(index, box, pr);
                    EXPECT_EQ(corner, P3(-1 + 0.5f * i, 2 + 0.25f * j, 0.5f + 2.0f * k));
                    EXPECT_EQ(getVoxel(corner + P3(0.1f, 0.1f, 0.1f), box, pr), index);
                }
            }
        }
    }
    // Truncation towards zero: slightly below the box still maps to 0.
    EXPECT_EQ(getVoxel(P3(-1.2f, 1.9f, 0.4f), box, pr), cv::Point3_<int>(0, 0, 0));
    EXPECT_EQ(getVoxel(P3(-2.0f, 2, 0.5f), box, pr).x, -2);
}

TEST(VoxelGrid, DumpMeshPoint) { EXPECT_EQ(dumpMeshPoint(P3(1, 2.5f, -3)), "1 2.5 -3"); }

}  // namespace
