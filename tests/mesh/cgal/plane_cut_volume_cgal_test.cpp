// The capped cut's volume against CGAL's clip of the same mesh by the same plane.
#include "mesh/cutting/plane_cut_modifier.h"
#include "mesh/measures/mesh_measures.h"

#include "core/mesh_fixtures.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>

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

// A torus round the z axis (radii 1 and 0.35), faces wound outwards; cut across its axis it
// leaves a ring with a hole, cut along it two separate loops.
korvilan::Mesh torus() {
    const int nu = 96, nv = 40;
    korvilan::Mesh m;
    for (int i = 0; i < nu; ++i) {
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * CV_PI * (i + 0.1) / nu, v = 2 * CV_PI * (j + 0.2) / nv;
            const double r = 1.0 + 0.35 * std::cos(v);
            m.vertices.emplace_back(float(r * std::cos(u)), float(r * std::sin(u)), float(0.35 * std::sin(v)));
        }
    }
    const auto id = [&](int i, int j) { return size_t((i % nu) * nv + j % nv); };
    for (int i = 0; i < nu; ++i) {
        for (int j = 0; j < nv; ++j) {
            m.faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.faces.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    }
    return m;
}

TEST(PlaneCutVolumeReference, CappedCutMatchesCgalClipVolume) {
    struct Case {
        bool torus;
        cv::Vec3d tilt;  // rotation vector applied to the mesh before the cut
        float h;
    };
    const Case cases[] = {
        {false, {0, 0, 0}, -0.7f},     {false, {0, 0, 0}, -0.25f},  {false, {0, 0, 0}, 0.13f},
        {false, {0, 0, 0}, 0.45f},     {false, {0, 0, 0}, 0.8f},    {false, {0.4, -0.9, 0.2}, -0.4f},
        {false, {1.3, 0.2, -0.7}, 0.6f}, {true, {0, 0, 0}, 0.05f},  {true, {0.2, 0.1, 0}, -0.12f},
        {true, {1.5, 0, 0.3}, 0.3f},
    };
    for (const Case& c : cases) {
        korvilan::Mesh mesh = c.torus ? torus() : mesh_fixtures::icosphere(4);
        cv::Matx33d r;
        cv::Rodrigues(c.tilt, r);
        for (auto& v : mesh.vertices) v = cv::Point3f(cv::Matx33f(r) * cv::Vec3f(v));
        SurfaceMesh reference = toSurfaceMesh(mesh);
        // clip keeps the negative side of the plane: -z + h < 0, that is z > h.
        ASSERT_TRUE(PMP::clip(reference, Kernel::Plane_3(0, 0, -1, c.h), CGAL::parameters::clip_volume(true))) << c.h;
        ASSERT_TRUE(CGAL::is_closed(reference)) << c.h;
        const double expected = CGAL::to_double(PMP::volume(reference));

        Meshing::CutMeshPlaneModifier::Parameters params;
        params.cutZ = c.h;
        params.shapeFactor = 0.3;
        Meshing::CutMeshPlaneModifier cut(mesh, params, 5.0, 1.5);
        cut.run();
        ASSERT_TRUE(cut.isCuttingSuccessfully) << c.h;
        EXPECT_NEAR(calcVolume(mesh.vertices, mesh.faces), expected, 0.01 * expected) << c.h;
        const SurfaceMesh result = toSurfaceMesh(mesh);
        EXPECT_TRUE(CGAL::is_closed(result)) << c.h;
        EXPECT_FALSE(PMP::does_self_intersect(result)) << c.h;
    }
}

}  // namespace
