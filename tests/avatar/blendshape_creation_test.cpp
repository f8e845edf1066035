/*
 * Compares created blendshapes with displacements taken from the fixtures' deformed vertices. Each
 * test writes a set, entry by entry, into a temporary resource store and then calls the code under
 * test with a folder name inside that store, so the store object has to stay alive during the
 * call. Valid sets are compared vertex by vertex within small tolerances or by region, and
 * malformed ones have to fail with a given message. The last tests blend whole-head shape
 * modifications by weight on the same kind of store.
 */
#include "avatar/blendshapes/blendshape_creation.h"

#include "blendshape_test_meshes.h"
#include "io/blendshape_files.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using blendshape_fixtures::Route;
using blendshape_test_meshes::Points;
using blendshape_test_meshes::TemplateMesh;
using P3 = cv::Point3_<float>;

// Gives 0 for an empty list, so an upper bound on the result says nothing unless the size or a
// lower bound is checked as well.
double maxLength(const Points& a) {
    double worst = 0;
    for (const P3& p : a) worst = std::max(worst, cv::norm(p));
    return worst;
}

// Runs over the size of a and indexes b without a check, so b needs at least as many points.
Points minus(const Points& a, const Points& b) {
    Points d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return d;
}

// The two lists run in parallel when the folder has a list.txt. Without one, names stays empty
// while deltas holds a single entry.
struct Created {
    std::vector<std::string> names;
    std::vector<Points> deltas;
};

// Only the vertices of mesh are handed over. Faces, pins and shapes have to come from the entries
// under folder.
Created create(const Points& avatar, const TemplateMesh& mesh, const std::string& folder) {
    Created c;
    createBlendshapes(avatar, mesh.vertices, folder, c.names, c.deltas);
    return c;
}

// The full 51-shape set of a template in a plain store, as "blendshapes/set".
class BlendshapeSet {
public:
    // The writer keeps a reference to store_, which is fine here because it is used up before the
    // constructor returns.
    explicit BlendshapeSet(const TemplateMesh& mesh) : store_(false) {
        blendshape_fixtures::writeBlendshapeSet(mesh, blendshape_test_meshes::storeWriter(store_, "blendshapes/set"));
    }
    const testing_support::TempResourceFolder& store() const { return store_; }

private:
    // The entries are needed for as long as shapes are created from them, so tests keep the set in
    // a named variable instead of a temporary.
    testing_support::TempResourceFolder store_;
};

// Displacements of the eye blinks stay inside their blink's support and close the eye.
void expectLocalBlink(const TemplateMesh& mesh, const Points& delta, size_t index) {
    // The support is read off the fixture: a vertex whose deformed position equals the template
    // position exactly counts as outside. The y displacements are then summed separately for the
    // two groups.
    const Points deformed = blendshape_fixtures::deformedVertices(mesh, index);
    double inside = 0, outside = 0;
    for (size_t v = 0; v < delta.size(); ++v) {
        (deformed[v] == mesh.vertices[v] ? outside : inside) += double(delta[v].y);
    }
    EXPECT_EQ(outside, 0.0);
    // A negative sum is a net downward movement, which is what closing means here.
    EXPECT_LT(inside, 0.0);
}

// With the avatar equal to the template no change of size or position comes into play, so the
// expected displacement is simply the deformed vertex minus the template vertex.
TEST(CreateBlendshapes, AvatarEqualToTheTemplateGetsTheKnownDeformations) {
    const TemplateMesh mesh = blendshape_test_meshes::smallTemplate();
    const BlendshapeSet set(mesh);
    const Created c = create(mesh.vertices, mesh, "blendshapes/set");
    const auto& shapes = blendshape_fixtures::shapeList();
    // These are assertions that stop the test because the loop below indexes both lists by shape
    // number.
    ASSERT_EQ(c.names.size(), 51u);
    ASSERT_EQ(c.deltas.size(), 51u);
    for (size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        EXPECT_EQ(c.names[i], shapes[i].name);
        ASSERT_EQ(c.deltas[i].size(), mesh.vertices.size());
        const Points expected = minus(blendshape_fixtures::deformedVertices(mesh, i), mesh.vertices);
        if (shapes[i].route == Route::EyeBlink) {
            // Blinks are checked by region and direction only, so they skip the exact comparison
            // below.
            expectLocalBlink(mesh, c.deltas[i], i);
            continue;
        }
        // Without this lower bound, a fixture shape that moves nothing would let all-zero
        // displacements pass the next check.
        EXPECT_GT(maxLength(expected), 1e-3);
        EXPECT_LE(maxLength(minus(c.deltas[i], expected)), shapes[i].route == Route::RightSide ? 1e-6 : 2e-6);
    }
}

TEST(CreateBlendshapes, ScaledAndShiftedAvatarGetsTwiceTheDisplacementsOnEveryRoute) {
    const TemplateMesh mesh = blendshape_test_meshes::smallTemplate();
    const BlendshapeSet set(mesh);
    Points avatar;
    const P3 about(0.02f, -0.01f, 0.03f), shift(0.3f, -0.2f, 0.5f);
    // Doubles the template around a point and then shifts it. The vertex (0.02, -0.01, 0.03)
    // equals that point, so it only shifts, to (0.32, -0.21, 0.53). A shift cancels out in a
    // displacement, which leaves the factor 2.
    for (const P3& p : mesh.vertices) avatar.push_back((p - about) * 2.0f + about + shift);
    const Created base = create(mesh.vertices, mesh, "blendshapes/set");
    const Created scaled = create(avatar, mesh, "blendshapes/set");
    ASSERT_EQ(scaled.deltas.size(), 51u);
    for (size_t i = 0; i < base.deltas.size(); ++i) {
        SCOPED_TRACE(base.names[i]);
        Points twice;
        // The reference is the function's own result for the unscaled avatar, so eye blinks are
        // compared vertex by vertex here too.
        for (const P3& d : base.deltas[i]) twice.push_back(d * 2.0f);
        EXPECT_GT(maxLength(twice), 1e-3);
        EXPECT_LE(maxLength(minus(scaled.deltas[i], twice)), 2e-6);
    }
}

TEST(CreateBlendshapes, ShapeMeshesEqualToTheTemplateGiveZeros) {
    const TemplateMesh mesh = blendshape_test_meshes::smallTemplate();
    testing_support::TempResourceFolder store(false);
    const std::string ply = blendshape_fixtures::plyBytes(mesh.vertices, mesh.faces);
    // Newlines and spaces both separate names, so these two lines list three shapes. No data.yml
    // is stored, so all three have to work without it.
    store.put("set/list.txt", "still\nstillWithData eyeBlinkLeft\n");
    store.put("set/blendshapes/still.ply", ply);
    store.put("set/blendshapes/stillWithData.ply", ply);
    store.put("set/blendshapes/eyeBlinkLeft.ply", ply);
    // The deformation data that the full set of this template holds.
    const auto& shapes = blendshape_fixtures::shapeList();
    for (const auto& s : shapes) {
        if (s.route != Route::MeshWithData) continue;
        // Generates a whole set but keeps a single entry, the .bin of the first shape with this
        // route, stored under the name stillWithData. One such shape is enough, hence the break.
        blendshape_fixtures::writeBlendshapeSet(mesh, [&](const std::string& entry, const std::string& bytes) {
            if (entry == "blendshapes/" + s.name + ".bin") store.put("set/blendshapes/stillWithData.bin", bytes);
        });
        break;
    }
    const Created c = create(mesh.vertices, mesh, "set");
    ASSERT_EQ(c.names, (std::vector<std::string>{"still", "stillWithData", "eyeBlinkLeft"}));
    for (const Points& d : c.deltas) {
        ASSERT_EQ(d.size(), mesh.vertices.size());
        // The tolerance allows for rounding in the solve, so zeros need not be exact.
        EXPECT_LE(maxLength(d), 1e-7);
    }
}

TEST(CreateBlendshapes, SetWithoutListIsOneUnnamedBlendshape) {
    const TemplateMesh mesh = blendshape_test_meshes::smallTemplate();
    testing_support::TempResourceFolder store(false);
    // The number 60 selects the deformation both here and in deformedVertices below, so the two
    // have to change together.
    blendshape_fixtures::writeShapeModification(mesh, 60, blendshape_test_meshes::storeWriter(store, "mod"));
    const Created c = create(mesh.vertices, mesh, "mod");
    // Empty names next to one displacement list is how a caller recognizes a folder without
    // list.txt.
    EXPECT_TRUE(c.names.empty());
    ASSERT_EQ(c.deltas.size(), 1u);
    const Points expected = minus(blendshape_fixtures::deformedVertices(mesh, 60), mesh.vertices);
    EXPECT_LE(maxLength(minus(c.deltas[0], expected)), 1e-6);
}

TEST(CreateBlendshapes, MalformedSetsFailClearly) {
    const TemplateMesh mesh = blendshape_test_meshes::smallTemplate(2);
    std::map<std::string, std::string> entries;
    // Collects the set in a map keyed by path relative to the set folder, so that each case can
    // combine valid entries with broken ones.
    blendshape_fixtures::writeBlendshapeSet(mesh, [&](const std::string& e, const std::string& b) { entries[e] = b; });
    const std::string rightSide = entries["blendshapes/" + blendshape_fixtures::shapeList()[0].name];
    // Drops the last vertex to get a wrong count. The original faces could refer to that vertex,
    // so a single face over the first three replaces them.
    const std::string smallerPly = blendshape_fixtures::plyBytes(Points(mesh.vertices.begin(), mesh.vertices.end() - 1),
                                                                 {{0, 1, 2}});
    // A repeated pin makes the pin count larger than the number of distinct pinned vertices. With
    // 10 vertices and pins 3 and 3, 9 vertices are free while 10 - 2 gives 8, and the expected
    // message names that comparison.
    TemplateMesh pinTwice = mesh;
    pinTwice.pins.push_back(pinTwice.pins[0]);
    std::string pinTwiceYml;
    blendshape_fixtures::writeBlendshapeSet(pinTwice, [&](const std::string& e, const std::string& b) {
        if (e == "data.yml") pinTwiceYml = b;
    });
    struct Case {
        const char* name;
        std::map<std::string, std::string> entries;
        const char* message;
    };
    // Each case holds only the entries it needs to reach its own check. The binary literal for the
    // other template passes its length of 16 explicitly, because a plain conversion to std::string
    // would stop at the first null byte.
    const Case cases[] = {
        {"pin listed twice, meshes only",
         {{"data.yml", pinTwiceYml}, {"list.txt", "a"},
          {"blendshapes/a.ply", blendshape_fixtures::plyBytes(mesh.vertices, mesh.faces)}},
         "nonFixedVertexIndex == verticesNum - pinnedVertexIndices.size()"},
        {"right side without data.yml", {{"list.txt", "a"}, {"blendshapes/a", rightSide}},
         "is a preprocessed right side, but set/data.yml is missing"},
        {"list of blank lines", {{"data.yml", entries["data.yml"]}, {"list.txt", "\n \n\n"}},
         "blendshapesPaths.size() > 0"},
        {"name leaving the folder", {{"list.txt", "../../vertices"}}, "is not a plain name"},
        {"name with a backslash", {{"list.txt", "a\\b"}}, "is not a plain name"},
        {"missing blendshape", {{"list.txt", "a"}}, "Check failed: blendshapeMeshResource->good() "},
        {"shape mesh of other size", {{"list.txt", "a"}, {"blendshapes/a.ply", smallerPly}},
         "deltaVertices[blendshapeIndex].size() == templateVertices.size()"},
        {"right side of another template",
         {{"data.yml", entries["data.yml"]}, {"list.txt", "a"}, {"blendshapes/a", std::string("\7\0\0\0\0\0\0\0\3\0\0\0\0\0\0\0", 16) + std::string(168, '\0')}},
         "right side rows"},
        {"no list and no right_side.bin", {{"data.yml", entries["data.yml"]}},
         "Check failed: blendshapeMeshResource->good() "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case keeps entries of an earlier case from filling a gap that the
        // current one is about.
        testing_support::TempResourceFolder store(false);
        for (const auto& [name, bytes] : c.entries) store.put("set/" + name, bytes);
        std::vector<std::string> names;
        std::vector<Points> deltas;
        EXPECT_CHECK_FAILURE(createBlendshapes(mesh.vertices, mesh.vertices, "set", names, deltas), c.message);
    }
    std::vector<std::string> names;
    std::vector<Points> deltas;
    // No set is stored at this point, yet the message has to be about sizes, so the vertex counts
    // are compared before anything is read from the folder.
    EXPECT_CHECK_FAILURE(createBlendshapes(Points(3), mesh.vertices, "set", names, deltas),
                         "vertices.size() == templateVertices.size()");
}

TEST(CreateBlendshapes, BinAndPlyFormsSaveWhatTheFolderOverloadMakes) {
    const TemplateMesh mesh = blendshape_test_meshes::smallTemplate(2);
    testing_support::TempResourceFolder store(false);
    // Takes only data.yml from a generated modification and drops its other entries, since the
    // shapes one and two get their own right sides below.
    store.put("set/data.yml", [&] {
        std::string yml;
        blendshape_fixtures::writeShapeModification(mesh, 2, [&](const std::string& e, const std::string& b) {
            if (e == "data.yml") yml = b;
        });
        return yml;
    }());
    store.put("set/list.txt", "one two");
    store.put("set/blendshapes/one", blendshape_fixtures::rightSideBytes(mesh, blendshape_fixtures::deformedVertices(mesh, 2)));
    store.put("set/blendshapes/two", blendshape_fixtures::rightSideBytes(mesh, blendshape_fixtures::deformedVertices(mesh, 4)));
    // Serves as the reference for both saved forms below.
    const Created c = create(mesh.vertices, mesh, "set");
    testing_support::TempDir out;
    createBinBlendshapes(mesh.vertices, mesh.vertices, "set", out.file("bin"));
    std::vector<Points> loaded;
    loadBinBlendshapes(out.file("bin"), mesh.vertices.size(), c.names, loaded);
    ASSERT_EQ(loaded.size(), 2u);
    for (size_t b = 0; b < 2; ++b) {
        for (size_t v = 0; v < loaded[b].size(); ++v) {
            // The binary form stores displacements shorter than 1e-4 as zero. A length of 0.00005
            // comes back as (0, 0, 0), while one of 0.0002 comes back bit for bit, so the
            // comparison is exact.
            const P3 expected = cv::norm(c.deltas[b][v]) < 1e-4 ? P3(0, 0, 0) : c.deltas[b][v];
            ASSERT_EQ(loaded[b][v], expected) << b << " " << v;
        }
    }
    korvilan::Mesh base;
    base.vertices = mesh.vertices;
    base.faces = mesh.faces;
    createPLYBlendshapes(base, mesh.vertices, "set", out.file("ply"));
    Points moved;
    morvane::loadModelFromBinPLY(out.file("ply/two.ply"), &moved, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_EQ(moved.size(), mesh.vertices.size());
    // The PLY form holds moved vertices instead of displacements, and no short ones are dropped.
    // Index 1 belongs to "two", the second name in the list.
    for (size_t v = 0; v < moved.size(); ++v) EXPECT_EQ(moved[v], mesh.vertices[v] + c.deltas[1][v]);
    transferAnimationFromFBX();
}

// Stores two modifications side by side under "mods", where the folder name of each is the name
// used in the weight map.
class ShapeModifications : public ::testing::Test {
protected:
    ShapeModifications() : mesh(blendshape_test_meshes::smallTemplate(2)), store(false) {
        blendshape_fixtures::writeShapeModification(mesh, 52, blendshape_test_meshes::storeWriter(store, "mods/wide"));
        blendshape_fixtures::writeShapeModification(mesh, 57, blendshape_test_meshes::storeWriter(store, "mods/long"));
    }
    const TemplateMesh mesh;
    testing_support::TempResourceFolder store;
};

TEST_F(ShapeModifications, WeightedDisplacementsFromTheStartingHeadAddUp) {
    const Created wide = create(mesh.vertices, mesh, "mods/wide"), longer = create(mesh.vertices, mesh, "mods/long");
    Points head = mesh.vertices;
    // "absent" has no folder in the store, so an entry of weight 0 must be skipped before anything
    // is loaded for it.
    applyShapeModifications(head, mesh.vertices, "mods", {{"wide", 0.5f}, {"long", 1.0f}, {"absent", 0.0f}});
    for (size_t v = 0; v < head.size(); ++v) {
        // Both terms are displacements of the unmodified template, so neither modification sees
        // the effect of the other. The sum follows the sorted key order of a std::map, "long"
        // before "wide", because float addition depends on order.
        const P3 expected = mesh.vertices[v] + longer.deltas[0][v] * 1.0f + wide.deltas[0][v] * 0.5f;
        EXPECT_LE(cv::norm(head[v] - expected), 1e-7) << v;
    }
}

TEST_F(ShapeModifications, RefusesNonFiniteWeightsAndNamesThatArePaths) {
    struct Case {
        const char* name;
        std::map<std::string, float> modifications;
        const char* message;
    };
    // The last path would lead to the existing modification "long", so it is refused for its form
    // and not because nothing is found there.
    const Case cases[] = {
        {"NaN weight", {{"wide", 0.5f}, {"long", std::numeric_limits<float>::quiet_NaN()}}, "has weight nan"},
        {"infinite weight", {{"wide", std::numeric_limits<float>::infinity()}}, "has weight inf"},
        {"parent folder", {{"..", 1.0f}}, "is not a plain name"},
        {"path", {{"wide/../../mods/long", 1.0f}}, "is not a plain name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Points head = mesh.vertices;
        EXPECT_CHECK_FAILURE(applyShapeModifications(head, mesh.vertices, "mods", c.modifications), c.message);
        // A refused call must leave the head exactly as it was, without a partly applied
        // modification.
        EXPECT_EQ(head, mesh.vertices);
    }
}

}  // namespace
