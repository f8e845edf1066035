// Meshes of the pipeline handed to CGAL's checks.
#pragma once

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace cgal_fixtures {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

// The triangles as a surface mesh; `refused` counts the faces CGAL would not add because they
// would break manifoldness or orientation.
inline SurfaceMesh toSurfaceMesh(const std::vector<cv::Point3f>& vertices,
                                 const std::vector<std::vector<size_t>>& faces, size_t& refused) {
    SurfaceMesh sm;
    std::vector<SurfaceMesh::Vertex_index> index;
    for (const auto& v : vertices) index.push_back(sm.add_vertex(Kernel::Point_3(v.x, v.y, v.z)));
    refused = 0;
    for (const auto& f : faces) refused += sm.add_face(index[f[0]], index[f[1]], index[f[2]]) == SurfaceMesh::null_face();
    return sm;
}

}  // namespace cgal_fixtures
