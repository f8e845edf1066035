#include "mesh/voxel_grid.h"

#include "foundation/check.h"

#include <algorithm>
#include <cmath>
#include <sstream>

Box<cv::Point3_<float>> calculateBoundingBox(const std::vector<cv::Point3_<float>>& vertices, float margin) {
    CV_Assert(!vertices.empty());
    // fmin and fmax skip a NaN operand, so a NaN coordinate is ignored wherever it stands
    // (starting from the first vertex as well); an axis that is NaN everywhere stays NaN.
    Box<cv::Point3_<float>> box{vertices[0], vertices[0]};
    for (const cv::Point3_<float>& v : vertices) {
        box.minCorner.x = std::fmin(box.minCorner.x, v.x);
        box.minCorner.y = std::fmin(box.minCorner.y, v.y);
        box.minCorner.z = std::fmin(box.minCorner.z, v.z);
        box.maxCorner.x = std::fmax(box.maxCorner.x, v.x);
        box.maxCorner.y = std::fmax(box.maxCorner.y, v.y);
        box.maxCorner.z = std::fmax(box.maxCorner.z, v.z);
    }
    box.minCorner -= cv::Point3_<float>(margin, margin, margin);
    box.maxCorner += cv::Point3_<float>(margin, margin, margin);
    return box;
}

void calculateVoxelProperties(VoxelProperties& pr, Box<cv::Point3_<float>> box, int maxVoxelCount,
                              float minVoxelSize) {
    const cv::Point3_<float> extent = box.maxCorner - box.minCorner;
    const float extents[3] = {extent.x, extent.y, extent.z};
    int count[3];
    for (int axis = 0; axis < 3; ++axis) {
        // Compared before the cast so that huge or NaN quotients never reach int conversion.
        const float quotient = extents[axis] / minVoxelSize;
        if (quotient >= static_cast<float>(maxVoxelCount)) {
            count[axis] = maxVoxelCount;
        } else {
            count[axis] = quotient >= 1.0f ? static_cast<int>(quotient) : 0;
        }
        // The rounded quotient may allow one voxel too many (0.9 / 0.1 gives 9, but 0.9 / 9 is
        // below 0.1 in float): drop voxels until each is at least minVoxelSize.
        while (count[axis] > 0 && extents[axis] / static_cast<float>(count[axis]) < minVoxelSize) --count[axis];
    }
    if (count[0] < 1 || count[1] < 1 || count[2] < 1) {
        // A library must not end its host process here: report it as an error instead.
        LOG(INFO) << "This model is very very small!" << std::endl;
        CV_Error(cv::Error::StsBadSize, "This model is very very small!");
    }
    VoxelProperties result;
    result.count = cv::Point3_<int>(count[0], count[1], count[2]);
    result.size = cv::Point3_<float>(extent.x / count[0], extent.y / count[1], extent.z / count[2]);
    CV_Assert(result.size.x >= minVoxelSize && result.size.y >= minVoxelSize && result.size.z >= minVoxelSize);
    pr = result;
    LOG(INFO) << "Voxel properties: " << std::endl;
    LOG(INFO) << "Count: " << pr.count.x << " " << pr.count.y << " " << pr.count.z << std::endl;
    LOG(INFO) << "Sizes: [" << pr.size.x << ", " << pr.size.y << ", " << pr.size.z << "]" << std::endl;
}

bool isValid(int i, int j, int k, const VoxelProperties& pr) {
    return i >= 0 && i < pr.count.x && j >= 0 && j < pr.count.y && k >= 0 && k < pr.count.z;
}

bool isValid(const cv::Point3_<int>& index, const VoxelProperties& pr) { return isValid(index.x, index.y, index.z, pr); }

bool isBoundary(int i, int j, int k, const VoxelProperties& pr) {
    if (!isValid(i, j, k, pr)) return false;
    return !isValid(i - 1, j, k, pr) || !isValid(i + 1, j, k, pr) || !isValid(i, j - 1, k, pr) ||
           !isValid(i, j + 1, k, pr) || !isValid(i, j, k - 1, pr) || !isValid(i, j, k + 1, pr);
}

cv::Point3_<float> getMeshPoint(const cv::Point3_<int>& index, const Box<cv::Point3_<float>>& box,
                                const VoxelProperties& pr) {
    return cv::Point3_<float>(static_cast<float>(index.x) * pr.size.x + box.minCorner.x,
                              static_cast<float>(index.y) * pr.size.y + box.minCorner.y,
                              static_cast<float>(index.z) * pr.size.z + box.minCorner.z);
}

cv::Point3_<int> getVoxel(const cv::Point3_<float>& point, Box<cv::Point3_<float>> box, const VoxelProperties& pr) {
    return cv::Point3_<int>(static_cast<int>((point.x - box.minCorner.x) / pr.size.x),
                            static_cast<int>((point.y - box.minCorner.y) / pr.size.y),
                            static_cast<int>((point.z - box.minCorner.z) / pr.size.z));
}

std::string dumpMeshPoint(const cv::Point3_<float>& point) {
    std::ostringstream out;
    out << point.x << " " << point.y << " " << point.z;
    return out.str();
}
