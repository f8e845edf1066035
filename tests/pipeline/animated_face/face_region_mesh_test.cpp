#include "pipeline/animated_face/face_region_mesh.h"

#include "animated_face_fixtures.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace korvilan {
namespace {

TEST(FaceRegionMesh, KeepsFacesWhoseEveryVertexWeighsBelowZero) {
    // Faces {0,1,2}, {2,1,3}, {4,5,6}, {3,7,8}; texture indices 0, 0, 1, 2.
    const struct {
        const char* name;
        std::vector<size_t> negative;  // vertices weighing -1, the rest 1
        float boundary;                // the weight of vertex 3 when not negative
        bool perFaceTextureIndices;
        std::vector<size_t> kept;
    } cases[] = {
        {"all negative", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 1.f, false, {0, 1, 2, 3}},
        {"one corner at 0 drops its faces", {0, 1, 2, 4, 5, 6, 7, 8}, 0.f, false, {0, 2}},
        {"one corner positive", {0, 1, 2, 4, 5, 6, 7, 8}, 0.5f, false, {0, 2}},
        {"none negative", {}, 1.f, false, {}},
        {"texture 0 only", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 1.f, true, {0, 1}},
        {"texture 0 and weights", {0, 1, 2, 4, 5, 6, 7, 8}, 1.f, true, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = animated_face_fixtures::threePartMesh();
        mesh.verticesWeights.assign(mesh.vertices.size(), 1.f);
        mesh.verticesWeights[3] = c.boundary;
        for (size_t v : c.negative) mesh.verticesWeights[v] = -1.f;
        Mesh region;
        selectFaceRegion(mesh, c.perFaceTextureIndices, region);
        ASSERT_EQ(region.faces.size(), c.kept.size());
        ASSERT_EQ(region.parametrization.uvMapping.size(), c.kept.size());
        for (size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_EQ(region.faces[i], mesh.faces[c.kept[i]]) << "vertex indices unchanged";
            EXPECT_EQ(region.parametrization.uvMapping[i], mesh.parametrization.uvMapping[c.kept[i]]);
        }
        EXPECT_TRUE(region.vertices.empty());
        EXPECT_EQ(region.parametrization.texture.data, mesh.parametrization.texture.data) << "the pixels are shared";
    }
}

TEST(FaceRegionMesh, RefusesACornerWithoutAWeightOrFacesWithoutTextureIndices) {
    Mesh mesh = animated_face_fixtures::threePartMesh();
    Mesh region;
    mesh.verticesWeights.pop_back();
    EXPECT_CHECK_FAILURE(selectFaceRegion(mesh, false, region), "face 3 has a vertex without a weight");
    mesh = animated_face_fixtures::threePartMesh();
    mesh.facesTextureIndices.pop_back();
    EXPECT_CHECK_FAILURE(selectFaceRegion(mesh, true, region), "(3 vs. 4)");
    EXPECT_NO_THROW(selectFaceRegion(mesh, false, region));
    EXPECT_TRUE(region.faces.empty());  // weights 1: nothing is face region
}

}  // namespace
}  // namespace korvilan
