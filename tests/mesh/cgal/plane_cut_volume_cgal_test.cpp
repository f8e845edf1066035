// The capped cut's volume against CGAL's clip of the same mesh by the same plane.
#include "mesh/cutting/plane_cut_modifier.h"
#include "mesh/measures/mesh_measures.h"

#include "core/mesh_fixtures.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>
#include <gtest/gtest.h>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

SurfaceMesh toSurfaceMesh(const korvilan::Mesh& mesh) {
    SurfaceMesh sm;
    std::vector<SurfaceMesh::Vertex_index> index;
    for (const auto& v : mesh.vertices) index.push_back(sm.add_vertex(Kernel::Point_3(v.x, v.y, v.z)));
    for (const auto& f : mesh.faces) sm.add_face(index[f[0]], index[f[1]], index[f[2]]);
    return sm;
}

TEST(PlaneCutVolumeReference, CappedCutMatchesCgalClipVolume) {
    for (float h : {-0.7f, -0.25f, 0.13f, 0.45f, 0.8f}) {
        korvilan::Mesh mesh = mesh_fixtures::icosphere(4);
        SurfaceMesh reference = toSurfaceMesh(mesh);
        // clip keeps the negative side of the plane: -z + h < 0, that is z > h.
        ASSERT_TRUE(PMP::clip(reference, Kernel::Plane_3(0, 0, -1, h), CGAL::parameters::clip_volume(true))) << h;
        ASSERT_TRUE(CGAL::is_closed(reference)) << h;
        const double expected = CGAL::to_double(PMP::volume(reference));

        Meshing::CutMeshPlaneModifier::Parameters params;
        params.cutZ = h;
        params.shapeFactor = 0.3;
        Meshing::CutMeshPlaneModifier cut(mesh, params, 5.0, 1.5);
        cut.run();
        ASSERT_TRUE(cut.isCuttingSuccessfully) << h;
        EXPECT_NEAR(calcVolume(mesh.vertices, mesh.faces), expected, 0.01 * expected) << h;
    }
}

}  // namespace
