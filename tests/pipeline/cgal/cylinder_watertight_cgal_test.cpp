// The watertight reconstruction of an ellipsoid head against CGAL's mesh checks, and its
// volume against a quadrature of the geometry image.
#include "pipeline/cylinder/cylinder_mesh_reconstruction.h"

#include "cgal/cgal_surface_mesh.h"
#include "cylinder_fixtures.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <gtest/gtest.h>

namespace {

using cgal_fixtures::SurfaceMesh;
namespace PMP = CGAL::Polygon_mesh_processing;

TEST(CylinderWatertightReference, ClosedManifoldOrientedAndOfTheImagesVolume) {
    const CylinderPipelineParameters p;
    const cv::Mat geometry = pipeline_fixtures::ellipsoidGeometry(p);
    const cv::Mat texture(512, 512, CV_8UC3, cv::Scalar(40, 80, 120));
    korvilan::Mesh mesh;
    reconstructMesh(texture, geometry, mesh, nullptr, nullptr, p, true, true, true, 45000);
    ASSERT_LE(mesh.faces.size(), 45000u);
    ASSERT_GT(mesh.faces.size(), 40000u);
    EXPECT_EQ(mesh.parametrization.texture.size(), cv::Size(1024, 1024));

    size_t refused = 0;
    const SurfaceMesh sm = cgal_fixtures::toSurfaceMesh(mesh.vertices, mesh.faces, refused);
    ASSERT_EQ(refused, 0u) << "faces that would break manifoldness or orientation";
    EXPECT_TRUE(CGAL::is_closed(sm));
    EXPECT_FALSE(PMP::does_self_intersect(sm));
    EXPECT_TRUE(PMP::is_outward_oriented(sm));
    const double volume = CGAL::to_double(PMP::volume(sm));
    const double expected = pipeline_fixtures::quadratureVolume(geometry, p);
    EXPECT_NEAR(volume / expected, 1.0, 0.02) << volume << " against " << expected;
}

}  // namespace
