// A small mesh with every optional part of a PLY file, values chosen to be exact in float.
#pragma once

#include "core/enumerations.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace ply_fixture {

using Points = std::vector<cv::Point3f>;
using Faces = std::vector<std::vector<size_t>>;
using Uv = std::vector<std::vector<cv::Point2d>>;
using Colors = std::vector<cv::Vec4b>;

struct Fixture {
    Points vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.25f, -2}};
    Points normals = {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}};
    Faces faces = {{0, 1, 2}, {0, 2, 3, 1}};
    Uv uv = {{{0, 0}, {1, 0}, {0, 0.25}}, {{0.5, 0.5}, {0.125, 1}, {1, 1}, {0.75, 0.25}}};
    Colors colors = {{10, 20, 30, 40}, {1, 2, 3, 4}, {255, 0, 128, 7}, {0, 0, 0, 0}};
    std::vector<float> weights = {1, 0.5f, 0.25f, 2};
    std::vector<int> textureIndices = {0, 1};
    std::vector<int> flags = {7, -3};
};

// Every output of the binary reader, for reading a file back.
struct BinaryParts {
    Points vertices, normals;
    Faces faces;
    Uv uv;
    Colors colors;
    std::vector<float> weights;
    std::vector<std::string> textureNames;
    std::vector<int> textureIndices;
    std::string textureName;
    PhysicalUnits units = PHYSICAL_UNITS_UNKNOWN;
};

}  // namespace ply_fixture
