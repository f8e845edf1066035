/*
 * Runs runMeshStylization on a small fitted head and checks both the blend it produces and the
 * checks it fails. The fixture writes the template files into a temporary store, then makes that
 * store the working directory, so the relative name "style" resolves there. The tests hand over
 * copies of the fitted head, which stays unchanged as the reference for the comparisons.
 */
#include "avatar/stylization/head_stylization.h"

#include "blendshape_test_meshes.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

namespace {

using blendshape_test_meshes::Faces;
using blendshape_test_meshes::Points;
using blendshape_test_meshes::TemplateMesh;
using P3 = cv::Point3_<float>;

// A template folder "style" in a plain store that is also the working directory (the folder
// names both the template files and the stylisation's resources): the full template, its
// part above y = -0.06 as the used template, its neck band and a stylisation modification.
class HeadStylization : public ::testing::Test {
protected:
    HeadStylization() : store(false) {
        full = blendshape_test_meshes::smallTemplate(2);
        // Maps a full-template index to its index in the used template; SIZE_MAX marks a vertex
        // that was cut away.
        std::vector<size_t> renumber(full.vertices.size(), SIZE_MAX);
        Points used;
        for (size_t v = 0; v < full.vertices.size(); ++v) {
            // The comma operator reads used.size() before the push, so the first vertex kept gets
            // 0, the next 1.
            if (full.vertices[v].y > -0.06f) renumber[v] = used.size(), used.push_back(full.vertices[v]);
        }
        Faces usedFaces;
        for (const auto& f : full.faces) {
            // A face stays only if all three corners do; otherwise SIZE_MAX would end up as a
            // vertex index in the written file.
            if (renumber[f[0]] != SIZE_MAX && renumber[f[1]] != SIZE_MAX && renumber[f[2]] != SIZE_MAX) {
                usedFaces.push_back({renumber[f[0]], renumber[f[1]], renumber[f[2]]});
            }
        }
        Points neck;
        for (const int p : full.pins) neck.push_back(full.vertices[size_t(p)]);
        store.put("style/template_final.ply", blendshape_fixtures::plyBytes(used, usedFaces));
        store.put("style/template_head_full.ply", blendshape_fixtures::plyBytes(full.vertices, full.faces));
        store.put("style/template_head_full_neck.ply", blendshape_fixtures::plyBytes(neck, {{0, 1, 2}}));
        blendshape_fixtures::writeShapeModification(full, 3,
                                                    blendshape_test_meshes::storeWriter(store, "style/korvilan/cartoonish_v0.3"));
        // The fitted head: the used template grown by 5 %, and a small cap above it.
        for (const P3& p : used) head.vertices.push_back(p * 1.05f);
        head.faces = usedFaces;
        const size_t n = head.vertices.size();
        // The cap's three vertices lift the mesh above the used template's count, which the size
        // check compares strictly. Its face relies on n having been taken before the insertion.
        head.vertices.insert(head.vertices.end(), {P3(0, 0.12f, 0), P3(0.01f, 0.12f, 0), P3(0, 0.12f, 0.01f)});
        head.faces.push_back({n, n + 1, n + 2});

        char here[PATH_MAX];
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_NE(getcwd(here, sizeof(here)), nullptr);
        previous = here;
        EXPECT_EQ(chdir(store.root().c_str()), 0);
    }
    // The destructor body runs before the members are destroyed, so the process has left the
    // folder by the time store goes.
    ~HeadStylization() override { EXPECT_EQ(chdir(previous.c_str()), 0); }

    korvilan::Mesh stylised(float coeff) {
        korvilan::Mesh m = head;
        runMeshStylization(m, "style", coeff);
        EXPECT_EQ(m.faces, head.faces);
        return m;
    }

    testing_support::TempResourceFolder store;
    TemplateMesh full;
    korvilan::Mesh head;
    std::string previous;
};

TEST_F(HeadStylization, BlendsTheStartingShapeWithTheStylisedOne) {
    // With coefficient 0 the result must equal the input exactly, with no rounding allowed.
    EXPECT_EQ(stylised(0.0f).vertices, head.vertices);
    const korvilan::Mesh whole = stylised(1.0f), half = stylised(0.5f);
    double moved = 0, worst = 0;
    for (size_t v = 0; v < head.vertices.size(); ++v) {
        moved = std::max(moved, cv::norm(whole.vertices[v] - head.vertices[v]));
        worst = std::max(worst, cv::norm(half.vertices[v] - (head.vertices[v] + whole.vertices[v]) * 0.5f));
    }
    // Without this bound, a stylisation that moved nothing would pass the midpoint check
    // trivially.
    EXPECT_GT(moved, 1e-3);
    EXPECT_LE(worst, 1e-7);
}

TEST_F(HeadStylization, RefusesTemplatesThatDoNotFit) {
    korvilan::Mesh small = head;
    small.vertices.resize(10);
    small.faces = {{0, 1, 2}};
    EXPECT_CHECK_FAILURE(runMeshStylization(small, "style", 1.0f),
                         "mesh.vertices.size() > usedTemplateMesh.vertices.size()");
    EXPECT_EQ(small.vertices.size(), 10u);

    // The point (5, 5, 5) lies far from the whole template, so the neck band cannot be matched.
    store.put("style/template_head_full_neck.ply", blendshape_fixtures::plyBytes({P3(5, 5, 5), P3(), P3()}, {{0, 1, 2}}));
    korvilan::Mesh m = head;
    EXPECT_CHECK_FAILURE(runMeshStylization(m, "style", 1.0f), "Check failed: isMatched ");
    const P3 a = full.vertices[size_t(full.pins[0])];
    // Three copies of one pin all match the same vertex, so the second copy finds it already
    // selected.
    store.put("style/template_head_full_neck.ply", blendshape_fixtures::plyBytes({a, a, a}, {{0, 1, 2}}));
    EXPECT_CHECK_FAILURE(runMeshStylization(m, "style", 1.0f), "Check failed: !isSelectedVertices[j] ");
    EXPECT_EQ(m.vertices, head.vertices);
}

}  // namespace
