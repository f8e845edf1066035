// A regular voxel grid laid over the axis-aligned box of a point set.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Axis-aligned box given by its two extreme corners.
template <typename Point>
struct Box {
    Point minCorner;
    Point maxCorner;
};

// Edge length of one voxel and the number of voxels along x, y and z.
struct VoxelProperties {
    cv::Point3_<float> size;
    cv::Point3_<int> count;
};

// The exact per-axis minimum and maximum of `vertices`, widened by `margin` on all six sides.
// NaN coordinates are left out, whichever vertex holds them (an axis without any other
// value stays NaN). An empty vertex list raises cv::Exception (StsAssert).
Box<cv::Point3_<float>> calculateBoundingBox(const std::vector<cv::Point3_<float>>& vertices, float margin);

// Fills `pr` for `box`: per axis count = min(maxVoxelCount, extent / minVoxelSize) truncated,
// less one where float rounding would make size = extent / count fall below minVoxelSize. A box too small for one voxel of `minVoxelSize` along some axis logs
// "This model is very very small!" and raises cv::Exception (StsBadSize); `pr` is then untouched.
void calculateVoxelProperties(VoxelProperties& pr, Box<cv::Point3_<float>> box, int maxVoxelCount,
                              float minVoxelSize);

// True when 0 <= index < count on every axis.
bool isValid(int i, int j, int k, const VoxelProperties& pr);
bool isValid(const cv::Point3_<int>& index, const VoxelProperties& pr);

// True for a valid voxel of the grid's outer layer (some face neighbour lies outside).
bool isBoundary(int i, int j, int k, const VoxelProperties& pr);

// The lower corner of voxel `index`.
cv::Point3_<float> getMeshPoint(const cv::Point3_<int>& index, const Box<cv::Point3_<float>>& box,
                                const VoxelProperties& pr);

// The voxel holding `point`, each component truncated towards zero; not range-checked.
cv::Point3_<int> getVoxel(const cv::Point3_<float>& point, Box<cv::Point3_<float>> box, const VoxelProperties& pr);

// "x y z" with the default stream formatting of float.
std::string dumpMeshPoint(const cv::Point3_<float>& point);
