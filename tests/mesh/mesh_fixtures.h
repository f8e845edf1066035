// Small meshes built in code for the mesh tests.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace mesh_fixtures {

using Vertices = std::vector<cv::Point3_<float>>;
using Faces = std::vector<std::vector<size_t>>;

// A regular grid of (nx + 1) x (ny + 1) vertices in the plane z = 0, two triangles per cell,
// consistently oriented; an open mesh whose outer ring is the border.
void makeGrid(size_t nx, size_t ny, float step, Vertices& vertices, Faces& faces);

// The unit icosphere subdivided `level` times (20 * 4^level faces), closed and outward oriented.
void makeIcosphere(int level, Vertices& vertices, Faces& faces);

// The tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1) with outward faces.
void makeTetrahedron(Vertices& vertices, Faces& faces);

}  // namespace mesh_fixtures
