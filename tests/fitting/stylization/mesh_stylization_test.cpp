/*
 * Checks four mesh operations on shapes small enough that the answer is known beforehand: moving a
 * mesh towards a template's shape, picking faces by a box, cutting away what a template does not
 * cover, and writing a selected part to a file. The stylization tests jitter a simple mesh, solve,
 * and compare with a closed-form result or with a dense solver kept here as a second opinion. The
 * cutting test builds spheres ring by ring, so expected counts and indices follow from the vertex
 * order. The file-based test passes meshes through binary PLY files in a temporary directory.
 */
#include "fitting/stylization/mesh_stylization.h"

#include "fitting/alignment/vertex_neighborhoods.h"

#include "core/enumerations.h"
#include "io/binary_ply.h"
#include "core/mesh_fixtures.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using P3 = cv::Point3_<float>;
using Vertices = std::vector<P3>;
using Faces = std::vector<std::vector<size_t>>;
using UvMapping = std::vector<std::vector<cv::Point_<double>>>;

// Takes the largest vertex-to-vertex distance, pairing by index, so `b` must hold at least as many
// vertices as `a`; two empty lists give 0.
float maxDistance(const Vertices& a, const Vertices& b) {
    float worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, float(cv::norm(a[i] - b[i])));
    return worst;
}

// A bumpy copy of a mesh: the template's shape plus noise of up to `amplitude`.
void icosphere(int level, Vertices& vertices, Faces& faces) {
    korvilan::Mesh m = mesh_fixtures::icosphere(level);
    vertices = m.vertices;
    faces = m.faces;
}

// Shifts each coordinate by its own draw, so a vertex can move by up to sqrt(3) times `amplitude`:
// 0.05 allows about 0.087. The order in which the three arguments are evaluated is left to the
// compiler, so even with a fixed seed expectations must not rest on exact jittered values.
Vertices jitter(const Vertices& v, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-amplitude, amplitude);
    Vertices out = v;
    for (P3& p : out) p += P3(noise(rng), noise(rng), noise(rng));
    return out;
}

TEST(TransferStylization, TakesTheTemplatesShapeWhereWeightsAreZero) {
    Vertices templateVertices;
    Faces faces;
    icosphere(2, templateVertices, faces);

    // Equal to the template: the right-hand side is zero, so nothing moves, whatever the weights.
    for (float weight : {0.001f, 1.0f, 1000.0f}) {
        // The call writes its result into the first argument, so each weight starts from a fresh
        // copy.
        Vertices v = templateVertices;
        transferStylization(v, templateVertices, std::vector<float>(v.size(), weight), faces, 0.0f, 1e-5f, 1e-6f);
        EXPECT_EQ(v, templateVertices) << weight;
    }

    // One held vertex: every other vertex takes the template's shape, moved so that the held
    // one stays (the displacement is the template's minus the mesh's, plus a constant).
    const Vertices start = jitter(templateVertices, 0.05f, 1);
    std::vector<float> weights(start.size(), 0.0f);
    // Some positive weight is needed to fix the constant: without weights each row of the system
    // sums to zero, and a common shift of the whole mesh would solve it equally well. The weight
    // at vertex 7 forces that vertex's displacement to zero, which makes the shift start[7] -
    // templateVertices[7].
    weights[7] = 1.0f;
    Vertices v = start;
    transferStylization(v, templateVertices, weights, faces, 0.0f, 1e-5f, 1e-6f);
    Vertices expected = templateVertices;
    for (P3& p : expected) p += start[7] - templateVertices[7];
    EXPECT_LT(maxDistance(v, expected), 2e-4f);

    // Large weights everywhere hold every vertex near its old position.
    v = start;
    transferStylization(v, templateVertices, std::vector<float>(v.size(), 1e4f), faces, 0.0f, 1e-5f, 1e-6f);
    EXPECT_LT(maxDistance(v, start), 1e-3f);
    // A tiny but nonzero movement shows that the solve took place and the input was not just
    // handed back.
    EXPECT_GT(maxDistance(v, start), 0.0f);
}

// The system as a dense row per vertex, every entry scanned, solved in double.
Vertices denseStylization(const Vertices& V, const Vertices& T, const std::vector<float>& weights, const Faces& faces,
                          float weldDistance, float edgeWeight, float minEdgeLength) {
    std::vector<std::vector<size_t>> N;
    // Neighborhoods come from the template's positions, so the jitter of `V` has no say in which
    // vertices count as neighbors or get welded.
    computeVerticesNeighborhoods(T, faces, N, weldDistance);
    const size_t n = V.size();
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(n)), b = Eigen::MatrixXd::Zero(Eigen::Index(n), 3);
    for (size_t i = 0; i < n; ++i) {
        std::vector<double> r(n, 0.0);
        // Row i belongs to L^T L, where L takes a vertex minus the mean of its neighbors. On a
        // ring of six vertices with two neighbors each, row i gets 1 + 2/4 = 1.5 on itself, -(1/2
        // + 1/2) = -1 on each neighbor and 1/4 on each vertex two steps away. That sums to zero,
        // so a common shift costs nothing.
        r[i] = 1;
        for (const size_t t : N[i]) {
            for (const size_t h : N[t]) r[h] += 1.0 / (double(N[t].size()) * double(N[t].size()));
            r[t] -= 1.0 / double(N[t].size()) + 1.0 / double(N[i].size());
            // A spring along the edge is added when at least one end has zero weight; an edge
            // between two weighted vertices gets none.
            if (weights[i] == 0 || weights[t] == 0) {
                // Shorter template edges get stiffer springs: with an edge weight of 0.05, a
                // length of 0.5 gives 0.05 / 0.25 = 0.2. The lower bound on the length keeps the
                // quotient finite when two vertices coincide.
                const double e = edgeWeight / std::pow(std::max(cv::norm(T[i] - T[t]), double(minEdgeLength)), 2);
                r[i] += e;
                r[t] -= e;
            }
        }
        // The right-hand side must be formed before the weight joins the diagonal. The weight then
        // stands in the matrix alone and pulls the displacement towards zero; added earlier, it
        // would pull towards the full step T - V, that is, towards the template.
        for (size_t k = 0; k < n; ++k) {
            const P3 d = T[k] - V[k];
            b.row(Eigen::Index(i)) += r[k] * Eigen::RowVector3d(d.x, d.y, d.z);
        }
        r[i] += weights[i];
        for (size_t k = 0; k < n; ++k) A(Eigen::Index(i), Eigen::Index(k)) = r[k];
    }
    // The three coordinates share one matrix and are solved as three columns. For the matrix to be
    // invertible, each connected part needs at least one positive weight.
    const Eigen::MatrixXd d = A.fullPivLu().solve(b);
    Vertices out = V;
    for (size_t i = 0; i < n; ++i) out[i] += P3(float(d(Eigen::Index(i), 0)), float(d(Eigen::Index(i), 1)), float(d(Eigen::Index(i), 2)));
    return out;
}

TEST(TransferStylization, SolvesTheSystemOfDenseRows) {
    // Mixed weights, springs that matter, and welded vertices (a weld distance above the
    // shortest edges).
    Vertices templateVertices;
    Faces faces;
    icosphere(1, templateVertices, faces);
    const Vertices start = jitter(templateVertices, 0.1f, 4);
    std::vector<float> weights(start.size(), 0.0f);
    // Vertices 0, 5, 10 and 15 get 0.5, 2.5, 1.5 and 0.5, and so on; the rest stay at zero and so
    // get springs along their edges.
    for (size_t i = 0; i < weights.size(); i += 5) weights[i] = 0.5f + float(i % 3);
    for (float weld : {0.0f, 0.7f}) {
        Vertices v = start;
        transferStylization(v, templateVertices, weights, faces, weld, 0.05f, 1e-3f);
        EXPECT_LT(maxDistance(v, denseStylization(start, templateVertices, weights, faces, weld, 0.05f, 1e-3f)), 1e-4f)
            << weld;
    }
}

// Rows of the second sphere sum to zero and no weight touches them, so that part of the system is
// singular and has no unique answer. The rule checked here is that such a part keeps its input
// exactly, while the first sphere is solved as usual.
TEST(TransferStylization, APartWithoutPositiveWeightStaysWhereItIs) {
    // Two spheres apart; only the first holds a weighted vertex.
    Vertices one, two;
    Faces facesOne, facesTwo;
    icosphere(1, one, facesOne);
    icosphere(1, two, facesTwo);
    Vertices templateVertices = one;
    Faces faces = facesOne;
    for (const P3& p : two) templateVertices.push_back(p + P3(5, 0, 0));
    for (std::vector<size_t> f : facesTwo) {
        // The second sphere's vertices come after those of the first, so its indices move up by
        // that count: 3 becomes one.size() + 3. The loop works on a copy of each face, which
        // leaves `facesTwo` as it was.
        for (size_t& i : f) i += one.size();
        faces.push_back(f);
    }
    const Vertices start = jitter(templateVertices, 0.05f, 2);
    std::vector<float> weights(start.size(), 0.0f);
    weights[0] = 1.0f;
    Vertices v = start;
    transferStylization(v, templateVertices, weights, faces, 0.0f, 1e-5f, 1e-6f);
    for (size_t i = 0; i < one.size(); ++i) EXPECT_LT(cv::norm(v[i] - (templateVertices[i] + start[0] - templateVertices[0])), 2e-4) << i;
    for (size_t i = one.size(); i < v.size(); ++i) EXPECT_EQ(v[i], start[i]) << i;
}

// Each case spoils one argument and leaves the rest valid: a template of one vertex, two weights
// for four vertices, a face index one past the end, a face that repeats a vertex. The vertices
// must still equal the input afterwards, so the checks have to run before the first write.
TEST(TransferStylization, ContractViolationsLeaveTheVerticesUnchanged) {
    Vertices t;
    Faces faces;
    const korvilan::Mesh tetrahedron = mesh_fixtures::cornerTetrahedron();
    t = tetrahedron.vertices;
    faces = tetrahedron.faces;
    const Vertices start = jitter(t, 0.1f, 3);
    const struct {
        const char* message;
        Vertices templateVertices;
        std::vector<float> weights;
        Faces faces;
    } cases[] = {
        {"vertices.size() == templateVertices.size()", {t[0]}, {1, 1, 1, 1}, faces},
        {"vertices.size() == verticesWeights.size()", t, {1, 1}, faces},
        {"index < vertexCount (4 vs. 4)", t, {1, 1, 1, 1}, {{0, 1, 4}}},
        {"vertexIndex != neighborIndex", t, {1, 1, 1, 1}, {{0, 0, 1}}},
    };
    for (const auto& c : cases) {
        Vertices v = start;
        EXPECT_CHECK_FAILURE(transferStylization(v, c.templateVertices, c.weights, c.faces, 0.0f, 1e-5f, 1e-6f), c.message);
        EXPECT_EQ(v, start) << c.message;
    }
}

TEST(SelectFacesInBoundingBox, KeepsTheFacesInsideRenumbered) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vertices v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 2}, {nan, 0, 0}};
    const Faces faces{{0, 1, 2}, {1, 3, 2}, {}, {3, 4, 2}, {0, 5, 1}};
    UvMapping uv;
    // Each corner's first coordinate is the number of its face, so the lists that survive tell
    // which faces they came from.
    for (size_t f = 0; f < faces.size(); ++f) uv.push_back(std::vector<cv::Point_<double>>(faces[f].size(), {double(f), 0}));

    // The whole mesh (but the NaN vertex): same vertices, same indices.
    Vertices sv;
    Faces sf;
    UvMapping suv;
    // A NaN coordinate lies within no range, so vertex 5 is outside even this box and takes face
    // {0, 5, 1} with it. The empty face has no corner that could be outside and stays.
    selectFacesInBoundingBox(v, faces, &uv, sv, sf, &suv, {0, 0, 0}, {2, 2, 2});
    EXPECT_EQ(sv, Vertices(v.begin(), v.begin() + 5));
    EXPECT_EQ(sf, (Faces{{0, 1, 2}, {1, 3, 2}, {}, {3, 4, 2}}));
    EXPECT_EQ(suv, (UvMapping{uv[0], uv[1], uv[2], uv[3]}));

    // Vertex 0 sits on the box's corner (inside); vertex 4 is outside.
    selectFacesInBoundingBox(v, faces, nullptr, sv, sf, nullptr, {0, 0, 0}, {1, 1, 0});
    // The box is flat in z, which works because both bounds belong to it. Face {3, 4, 2} goes,
    // since one corner outside is enough to drop it. The lists filled by the previous call are
    // replaced, not extended.
    EXPECT_EQ(sv, Vertices(v.begin(), v.begin() + 4));
    EXPECT_EQ(sf, (Faces{{0, 1, 2}, {1, 3, 2}, {}}));

    // Vertex 3 is kept although no surviving face uses it, so vertices are chosen by the box and
    // not by the faces. `Faces{{}}` is a list holding one empty face, not an empty list.
    selectFacesInBoundingBox(v, faces, nullptr, sv, sf, nullptr, {0.5f, 0.5f, 0}, {1, 1, 0});
    EXPECT_EQ(sv, Vertices{v[3]});
    EXPECT_EQ(sf, Faces{{}});

    // Texture coordinates passed in without a place for the selected ones are refused.
    EXPECT_CHECK_FAILURE(selectFacesInBoundingBox(v, faces, &uv, sv, sf, nullptr, {0, 0, 0}, {1, 1, 1}),
                         "Check failed: selectedUvMapping ");
    const UvMapping shortUv(2);
    EXPECT_CHECK_FAILURE(selectFacesInBoundingBox(v, faces, &shortUv, sv, sf, &suv, {0, 0, 0}, {1, 1, 1}),
                         "uvMapping->size() == faces.size()");
    EXPECT_CHECK_FAILURE(selectFacesInBoundingBox(v, {{0, 1, 6}}, nullptr, sv, sf, nullptr, {0, 0, 0}, {1, 1, 1}),
                         "index < vertexCount (6 vs. 6)");
}

// A sphere of radius 1 in rings of colatitude, pole axis z, with per-corner texture
// coordinates in pixels of a 100-row texture: the row is the colatitude over pi times 100.
struct RingSphere {
    korvilan::Mesh mesh;
    std::vector<int> ringOf;  // per vertex, 0 (north pole) to rings (south pole)
};

// Lays out the north pole first and then the rings southwards, so a sphere that stops at
// `lastRing` has the same leading vertices as the full one. With 20 rings of 24 segments the half
// sphere has 1 + 10 * 24 = 241 vertices and 24 + 9 * 48 = 456 faces, the full one 458 and 912. A
// `lastRing` of `rings` or more closes the south pole.
RingSphere ringSphere(int rings, int segments, int lastRing) {
    RingSphere s;
    auto add = [&](double colatitude, double longitude, int ring) {
        s.mesh.vertices.emplace_back(float(std::sin(colatitude) * std::cos(longitude)),
                                     float(std::sin(colatitude) * std::sin(longitude)), float(std::cos(colatitude)));
        s.ringOf.push_back(ring);
    };
    add(0, 0, 0);
    for (int r = 1; r <= std::min(lastRing, rings - 1); ++r) {
        for (int k = 0; k < segments; ++k) add(CV_PI * r / rings, 2 * CV_PI * k / segments, r);
    }
    const bool south = lastRing >= rings;
    if (south) add(CV_PI, 0, rings);
    const int ringsBuilt = std::min(lastRing, rings - 1);
    // Ring 1 starts at index 1, after the pole, and the modulo closes each ring: with 24 segments
    // at(2, 24) is 1 + 24 + 0 = 25, the same vertex as at(2, 0).
    auto at = [&](int r, int k) { return size_t(1 + (r - 1) * segments + (k % segments)); };
    const double rows = 100;
    auto uvOf = [&](size_t v) {
        // The row is recovered from z: z = 0 gives 50, the south pole 100. The clamp keeps the
        // argument of `acos` in its range, outside which the result would be NaN.
        return cv::Point_<double>(0, std::acos(std::max(-1.0f, std::min(1.0f, s.mesh.vertices[v].z))) / CV_PI * rows);
    };
    auto face = [&](size_t a, size_t b, size_t c) {
        // Face and texture list grow together, with one list of three corners per face, as the cut
        // demands of its input.
        s.mesh.faces.push_back({a, b, c});
        s.mesh.parametrization.uvMapping.push_back({uvOf(a), uvOf(b), uvOf(c)});
    };
    for (int k = 0; k < segments; ++k) face(0, at(1, k), at(1, k + 1));
    for (int r = 1; r < ringsBuilt; ++r) {
        for (int k = 0; k < segments; ++k) {
            // Each quad between two rings is split along one diagonal. The corners run in the same
            // sense as in the two pole fans, so the face normals point outwards throughout.
            face(at(r, k), at(r + 1, k), at(r + 1, k + 1));
            face(at(r, k), at(r + 1, k + 1), at(r, k + 1));
        }
    }
    if (south) {
        const size_t pole = s.mesh.vertices.size() - 1;
        for (int k = 0; k < segments; ++k) face(at(ringsBuilt, k), pole, at(ringsBuilt, k + 1));
    }
    s.mesh.parametrization.texture = cv::Mat(int(rows), 8, CV_8UC3, cv::Scalar::all(0));
    return s;
}

TEST(CutMeshByTemplate, RemovesTheCapFloodedUpToTheTemplate) {
    const int rings = 20, segments = 24;
    // The template: the northern hemisphere of the same sphere, equator included.
    const RingSphere hemisphere = ringSphere(rings, segments, rings / 2);
    const ClosestPointFinder finder(hemisphere.mesh.vertices, hemisphere.mesh.faces, ClosestPointFinderParams());

    // Seeds are the corners below 0.6 x 100 rows (colatitude over 108 degrees); the flood runs
    // up to the equator, whose vertices lie on the template.
    RingSphere sphere = ringSphere(rings, segments, rings);
    cutMeshByTemplate(finder, sphere.mesh);
    // The cut takes away the southern half, 912 - 456 = 456 faces and 458 - 241 = 217 vertices,
    // and leaves the equator ring as the new border.
    EXPECT_EQ(sphere.mesh.faces.size(), hemisphere.mesh.faces.size());
    EXPECT_EQ(sphere.mesh.vertices.size(), hemisphere.mesh.vertices.size());
    EXPECT_EQ(sphere.mesh.parametrization.uvMapping.size(), sphere.mesh.faces.size());
    for (const P3& p : sphere.mesh.vertices) EXPECT_GT(p.z, -1e-6f);
    // Away from the new border nothing moved.
    for (size_t v = 0; v < hemisphere.mesh.vertices.size(); ++v) {
        // Indices match between the two meshes because the surviving vertices keep their order and
        // the removed ones came last. Ring 10, the border, is left out of this comparison.
        if (hemisphere.ringOf[v] < rings / 2) {
            EXPECT_EQ(sphere.mesh.vertices[v], hemisphere.mesh.vertices[v]) << v;
        }
    }

    // No corner below the seed row: every face stays, the unreferenced vertex goes.
    RingSphere northern = ringSphere(rings, segments, rings / 2);
    // The rows of this mesh end at 50, short of the seed row 60, so no flood starts; a vertex that
    // no face uses is dropped even so.
    northern.mesh.vertices.push_back({0, 0, 5});
    const size_t faceCount = northern.mesh.faces.size();
    cutMeshByTemplate(finder, northern.mesh);
    EXPECT_EQ(northern.mesh.faces.size(), faceCount);
    EXPECT_EQ(northern.mesh.vertices.size(), hemisphere.mesh.vertices.size());

    RingSphere broken = ringSphere(4, 6, 4);
    broken.mesh.parametrization.uvMapping[2].pop_back();
    EXPECT_CHECK_FAILURE(cutMeshByTemplate(finder, broken.mesh), "uvMapping[f].size() == faces[f].size()");
    // List 2 is still one corner short here, so getting the count message also shows that the two
    // counts are compared before the corners of each face.
    broken.mesh.parametrization.uvMapping.pop_back();
    EXPECT_CHECK_FAILURE(cutMeshByTemplate(finder, broken.mesh), "uvMapping.size() == faces.size()");
}

class TransferSelectionApp : public testing_support::TempDirTest {
protected:
    // The texture name goes into the file along with the texture coordinates. No image by that
    // name is created here, so the test covers the name alone.
    void save(const std::string& name, const Vertices& v, const Faces* f = nullptr, const UvMapping* uv = nullptr,
              const std::vector<float>* weights = nullptr) {
        morvane::saveModelToBinPLY(tmp.file(name), &v, nullptr, f, uv, uv ? tmp.file("skin.png") : std::string(),
                                   nullptr, nullptr, nullptr, PHYSICAL_UNITS_METERS, false, nullptr, weights);
    }
    // Reads the fixed name out.ply, so the application has to be told to write there.
    void load(Vertices& v, Faces& f, UvMapping& uv, std::string& texture, std::vector<float>& weights) {
        PhysicalUnits units;
        morvane::loadModelFromBinPLY(tmp.file("out.ply"), &v, nullptr, &f, &uv, nullptr, &texture, &units, nullptr,
                                     &weights, nullptr, nullptr, false);
    }
};

TEST_F(TransferSelectionApp, WritesTheSelectedPartWithTextureAndWeights) {
    // A 2 x 1 strip of four triangles; the selection is its left square.
    const Vertices v{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    const Faces faces{{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}};
    UvMapping uv;
    for (size_t f = 0; f < faces.size(); ++f) uv.push_back({{double(f), 0}, {double(f), 1}, {double(f), 2}});
    // Weight i + 0.5 marks vertex i, so the output weights show which vertices were kept.
    const std::vector<float> weights{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
    save("mesh.ply", v, &faces, &uv, &weights);
    save("template.ply", v);
    save("selection.ply", {v[0], v[1], v[3], v[4]});

    transferSelectionApp(tmp.file("selection.ply"), tmp.file("template.ply"), tmp.file("mesh.ply"), tmp.file("out.ply"));
    Vertices ov;
    Faces of;
    UvMapping ouv;
    std::string texture;
    std::vector<float> ow;
    load(ov, of, ouv, texture, ow);
    EXPECT_EQ(ov, (Vertices{v[0], v[1], v[3], v[4]}));
    // Old vertices 0, 1, 3, 4 become 0, 1, 2, 3, so {0, 1, 4} turns into {0, 1, 3} and {0, 4, 3}
    // into {0, 3, 2}. The right square's faces go because vertices 2 and 5 are not selected.
    EXPECT_EQ(of, (Faces{{0, 1, 3}, {0, 3, 2}}));
    EXPECT_EQ(ouv, (UvMapping{uv[0], uv[1]}));
    EXPECT_EQ(ow, (std::vector<float>{0.5f, 1.5f, 3.5f, 4.5f}));
    EXPECT_NE(texture.find("skin.png"), std::string::npos);

    // A template of another count matches by coordinates; mesh vertices it lacks (2 and 5)
    // are selected.
    save("template.ply", {v[4], v[3], v[1], v[0]});
    save("selection.ply", {v[1], v[4]});
    transferSelectionApp(tmp.file("selection.ply"), tmp.file("template.ply"), tmp.file("mesh.ply"), tmp.file("out.ply"));
    load(ov, of, ouv, texture, ow);
    // Vertices 1 and 4 come from the selection, 2 and 5 from the gap in the template; together
    // they form the right square. The output follows the mesh's order, whatever the order in the
    // template.
    EXPECT_EQ(ov, (Vertices{v[1], v[2], v[4], v[5]}));
    EXPECT_EQ(of, (Faces{{0, 1, 3}, {0, 3, 2}}));
    EXPECT_EQ(ow, (std::vector<float>{1.5f, 2.5f, 4.5f, 5.5f}));

    // No selection file and a template of the mesh's count: nothing is selected, empty faces
    // stay.
    save("template.ply", v);
    Faces withEmpty = faces;
    withEmpty.push_back({});
    save("mesh.ply", v, &withEmpty);
    transferSelectionApp(tmp.file("missing.ply"), tmp.file("template.ply"), tmp.file("mesh.ply"), tmp.file("out.ply"));
    Vertices nv;
    Faces nf;
    load(nv, nf, ouv, texture, ow);
    // With no vertex selected, a face that has corners cannot survive, while the empty one has no
    // corner to fail on.
    EXPECT_TRUE(nv.empty());
    EXPECT_EQ(nf, Faces{{}});
}

}  // namespace
