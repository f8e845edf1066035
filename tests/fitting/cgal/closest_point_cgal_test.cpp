// The kd-tree finder's distances against CGAL's AABB tree on smooth meshes.
#include "cgal/cgal_closest_points.h"

#include "fitting/closest_point/closest_point_finder.h"
#include "fitting_fixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(ClosestPointCgalReference, KdTreeModeIsExactOnNearSurfaceQueriesAndNeverBelow) {
    const korvilan::Mesh meshes[] = {fitting_fixtures::sphere(4, 0.1f),
                                     fitting_fixtures::ellipsoidHead(128, 128, {0.08, 0.11, 0.09})};
    for (const korvilan::Mesh& mesh : meshes) {
        const cgal_reference::Triangles triangles = cgal_reference::triangles(mesh.vertices, mesh.faces);
        const cgal_reference::ClosestPoints reference(triangles);
        const ClosestPointFinder finder(mesh.vertices, mesh.faces, ClosestPointFinderParams());
        const std::vector<cv::Point3_<float>> queries = fitting_fixtures::nearSurfaceQueries(mesh, 20000, 0.01f, 11);
        size_t exact = 0;
        for (const auto& q : queries) {
            // The reference works in double precision, so its own rounding is far below the
            // tolerance used here.
            const double truth = reference.distance(q);
            const cv::Point3_<float> p = finder.getClosestPoint(q, nullptr);
            const double d = cv::norm(fitting_fixtures::toDouble(p) - fitting_fixtures::toDouble(q));
            // The answer is a point of the mesh, so it cannot be nearer than the true minimum; the
            // margin only absorbs float rounding. A NaN answer fails here too.
            EXPECT_GE(d, truth - 2e-7);
            if (d <= truth + 2e-7) ++exact;
        }
        // Of 20000 queries at least 19800 must reach the true distance; the others may end on a
        // face that is further away, but never on a point nearer than the surface.
        EXPECT_GE(double(exact), 0.99 * double(queries.size())) << mesh.vertices.size();
    }
}

}  // namespace
