// The busts of whole pipeline runs on a real photo against CGAL's mesh checks.
#include "cgal/cgal_surface_mesh.h"
#include "head_pipeline/head_pipeline_fixture.h"

#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <gtest/gtest.h>

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

using BustReference = head_pipeline_fixtures::AstronautPipeline;

// Bust/mobile ends with the template part merged into the cut bust, which is not closed.
TEST_F(BustReference, CutBustsAreClosedManifoldAndFreeOfSelfIntersections) {
    for (const HeadPipelineSubtype subtype : {HEAD_PIPELINE_SUBTYPE_BUST_STATIC}) {
        SCOPED_TRACE(headPipelineSubtype2string(subtype));
        HeadPipelineParameters p = parameters(subtype, false);
        p.outputMode = 2;
        korvilan::AvatarData result;
        ASSERT_EQ(run(p, "", &result), 0);
        const korvilan::PlenmorModel& bust = result.avatar;
        ASSERT_LE(bust.faces.size(), 45000u);
        size_t refused = 0;
        const cgal_fixtures::SurfaceMesh sm = cgal_fixtures::toSurfaceMesh(bust.vertices, bust.faces, refused);
        ASSERT_EQ(refused, 0u) << "faces that would break manifoldness or orientation";
        EXPECT_TRUE(CGAL::is_closed(sm));
        EXPECT_FALSE(PMP::does_self_intersect(sm));
    }
}

}  // namespace
