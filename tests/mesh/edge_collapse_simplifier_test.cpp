/*
 * Checks the library's simplifier from three sides: properties its results must have, exact
 * agreement with the literal reference, and the state of the outputs after a failed or cancelled
 * call. The local `simplify` supplies default weights and collects the outputs, which hold one
 * entry per rule. Tests that look at outputs after an exception call `vmSimplifyMesh` directly,
 * with vectors they sized beforehand, so that an early clearing would show.
 */
#include "mesh/edge_collapse_simplifier.h"

#include "cancel_on_log.h"
#include "edge_collapse_reference.h"
#include "mesh_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <map>
#include <random>
#include <set>

namespace {

using mesh_fixtures::Faces;
using mesh_fixtures::Vertices;
using P3 = cv::Point3_<float>;

struct Result {
    std::vector<Vertices> vertices;
    std::vector<Faces> faces;
    std::vector<Vertices> normals;
    std::vector<std::vector<size_t>> indices;
};

// An empty weight list means weight 1 for every vertex. The outputs live in a local `Result`, so
// they are lost when the call throws.
Result simplify(const Vertices& v, const Faces& f, const std::vector<SimplificationRule>& rules,
                std::vector<float> weights = {}, const std::vector<std::vector<cv::Point_<double>>>* uv = nullptr,
                Simplifier simplifier = Simplifier(true, 0.0f, 2)) {
    if (weights.empty()) weights.assign(v.size(), 1.0f);
    Result r;
    simplifier.vmSimplifyMesh(v, weights, f, rules, r.vertices, r.faces, &r.normals, &r.indices, uv);
    return r;
}

// The cost check would start at the very face count at which the rule ends, so the cost limit
// never comes into play.
SimplificationRule target(size_t faces) { return SimplificationRule(faces, faces, 0.0001f, FLT_MAX); }

// Directed edge counts: a closed, consistently oriented manifold holds each directed edge once
// and its reverse once.
bool isClosedOriented(const Faces& faces) {
    std::map<std::pair<size_t, size_t>, int> directed;
    for (const auto& f : faces)
        for (int j = 0; j < 3; ++j) ++directed[{f[j], f[(j + 1) % 3]}];
    for (const auto& e : directed) {
        // A directed edge seen twice means that two faces disagree in winding or that more than
        // two share the edge.
        if (e.second != 1) return false;
        auto back = directed.find({e.first.second, e.first.first});
        if (back == directed.end() || back->second != 1) return false;
    }
    return true;
}

class SimplifierTest : public testing_support::CancelFlagTest {};

TEST_F(SimplifierTest, ClosedSurfaceStaysClosedAndReachesTargets) {
    Vertices v;
    Faces f;
    mesh_fixtures::makeIcosphere(3, v, f);  // 1280 faces
    const Result r = simplify(v, f, {target(600), target(200)});
    ASSERT_EQ(r.faces.size(), 2u);
    EXPECT_EQ(r.faces[0].size(), 600u);  // two faces per collapse, exactly on target
    EXPECT_EQ(r.faces[1].size(), 200u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(isClosedOriented(r.faces[k])) << k;
        // With 3F = 2E, V - E + F = 2 becomes V = F / 2 + 2: 600 faces give 302 vertices, 200 give
        // 102.
        EXPECT_EQ(r.vertices[k].size(), r.faces[k].size() / 2 + 2);  // Euler, genus 0
        ASSERT_EQ(r.indices[k].size(), r.vertices[k].size());
        for (size_t i = 0; i < r.vertices[k].size(); ++i) {
            EXPECT_EQ(r.vertices[k][i], v[r.indices[k][i]]);  // vertices never move
            // Strictly ascending indices show that the survivors keep their input order.
            if (i > 0) {
                EXPECT_LT(r.indices[k][i - 1], r.indices[k][i]);
            }
            // The normals must still point away from the centre; a flipped fan of faces would give
            // a negative product.
            EXPECT_GT(r.normals[k][i].dot(r.vertices[k][i]), 0.8f);
        }
    }
    // The second rule continues from the first.
    const std::set<size_t> first(r.indices[0].begin(), r.indices[0].end());
    // A vertex dropped by the first rule must not return in the second.
    for (size_t i : r.indices[1]) EXPECT_TRUE(first.count(i));
}

TEST_F(SimplifierTest, OpenGridKeepsItsBorderAndInputOrder) {
    Vertices v;
    Faces f;
    mesh_fixtures::makeGrid(10, 10, 0.1f, v, f);
    v.push_back({9, 9, 9});  // unused vertex stays in every output
    const Result r = simplify(v, f, {target(80)});
    // Not an exact match: a collapse along the outline removes one face and an inner one two, so
    // the count can go from 81 to 79.
    EXPECT_LE(r.faces[0].size(), 80u);
    EXPECT_EQ(r.indices[0].back(), v.size() - 1);
    // Boundary edges of the result join vertices of the original border.
    std::map<std::pair<size_t, size_t>, int> edges;
    for (const auto& face : r.faces[0])
        for (int j = 0; j < 3; ++j) ++edges[{std::min(face[j], face[(j + 1) % 3]), std::max(face[j], face[(j + 1) % 3])}];
    auto onBorder = [&](size_t i) {
        const P3 p = r.vertices[0][i];
        return p.x < 0.01f || p.y < 0.01f || p.x > 0.99f || p.y > 0.99f;
    };
    for (const auto& e : edges) {
        if (e.second == 1) {
            EXPECT_TRUE(onBorder(e.first.first) && onBorder(e.first.second));
        }
    }
    // The four corners survive: they have no border neighbour in line with their edges.
    for (const P3 corner : {P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0), P3(1, 1, 0)}) {
        // Looked up by position, since collapses shift the output indices.
        bool found = false;
        for (const P3& p : r.vertices[0]) found |= cv::norm(p - corner) < 1e-4;
        EXPECT_TRUE(found) << corner;
    }
}

TEST_F(SimplifierTest, RuleEdgeCases) {
    testing_support::LogCapture log;
    Vertices v;
    Faces f;
    mesh_fixtures::makeIcosphere(2, v, f);  // 320 faces
    Result r = simplify(v, f, {});
    EXPECT_TRUE(r.vertices.empty() && r.faces.empty() && r.normals.empty() && r.indices.empty());

    // The mesh already has 320 faces, so nothing collapses and even the order of faces and
    // vertices must be unchanged.
    r = simplify(v, f, {target(320)});
    EXPECT_EQ(r.faces[0], f);
    EXPECT_EQ(r.vertices[0], v);

    // Cost limit applies from costCheckFaces down: a zero limit stops at once, silently.
    r = simplify(v, f, {SimplificationRule(10, 300, 0.0001f, 0.0f)});
    // Ten collapses take 320 faces to 300, where the check sets in. No cost lies below 0, so the
    // target of 10 is never approached.
    EXPECT_EQ(r.faces[0].size(), 300u);
    // costCheckFaces equal to the target: the limit never applies.
    r = simplify(v, f, {SimplificationRule(100, 100, 0.0001f, 0.0f)});
    EXPECT_EQ(r.faces[0].size(), 100u);
    EXPECT_FALSE(log.contains("Simplification stopped!"));

    // A lone triangle offers no valid collapse. In the reference its vertices then cost FLT_MAX
    // times the weight: FLT_MAX itself, a finite half of it, or infinity. The stop has to
    // recognise all three, and each run logs it once.
    for (float weight : {1.0f, 0.5f, 3.0f}) {
        r = simplify({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {target(0)}, std::vector<float>(3, weight));
        EXPECT_EQ(r.faces[0], (Faces{{0, 1, 2}})) << weight;
    }
    EXPECT_EQ(log.count("Simplification stopped!"), 3u);
}

TEST_F(SimplifierTest, SeamVerticesCollapseOnlyAlongTheSeam) {
    Vertices v;
    Faces f;
    mesh_fixtures::makeGrid(8, 8, 1.0f, v, f);
    // Column x = 4 carries two texture coordinates: one per side.
    std::vector<std::vector<cv::Point_<double>>> uv;
    for (const auto& face : f) {
        double side = 0;
        // Faces next to the seam have corner sums of 10 or 11 on the left and 13 or 14 on the
        // right, so 12 separates the sides. The right side is shifted by 100.
        for (size_t i : face) side += v[i].x;
        std::vector<cv::Point_<double>> corners;
        for (size_t i : face) corners.emplace_back(v[i].x + (side < 12 ? 0.0 : 100.0), v[i].y);
        uv.push_back(corners);
    }
    // Vertices do not move, so x stays a whole number and only column 4 falls between the two
    // bounds. A face with corners beyond both spans the seam.
    auto crossesSeam = [&](const Result& r) {
        for (const auto& face : r.faces[0]) {
            bool left = false, right = false;
            for (size_t i : face) {
                left |= r.vertices[0][i].x < 3.5f;
                right |= r.vertices[0][i].x > 4.5f;
            }
            if (left && right) return true;
        }
        return false;
    };
    const Result withSeam = simplify(v, f, {target(40)}, {}, &uv);
    EXPECT_FALSE(crossesSeam(withSeam));
    EXPECT_LE(withSeam.faces[0].size(), 40u);
    // Control run: without texture coordinates the same target does produce faces across the
    // column, so the check above is able to fail.
    EXPECT_TRUE(crossesSeam(simplify(v, f, {target(40)})));

    // Three entries cannot be matched to the faces of the whole grid. The check must fire before
    // the outputs are cleared, so the five preset entries stay.
    std::vector<std::vector<cv::Point_<double>>> shortUv(3);
    Result untouched;
    untouched.faces.resize(5);
    EXPECT_CHECK_FAILURE(Simplifier(true, 0, 2).vmSimplifyMesh(v, std::vector<float>(v.size(), 1.0f), f, {target(1)},
                                                               untouched.vertices, untouched.faces, nullptr, nullptr,
                                                               &shortUv),
                         "uvMapping->size() == faces.size()");
    EXPECT_EQ(untouched.faces.size(), 5u);
}

TEST_F(SimplifierTest, WeightsSteerAndGuardTheCollapses) {
    Vertices v;
    Faces f;
    mesh_fixtures::makeIcosphere(3, v, f);
    // Heavy weights on the upper cap keep more of its vertices.
    std::vector<float> weights(v.size(), 1.0f);
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].z > 0.5f) weights[i] = 50.0f;
    // Set after the loop, which could otherwise overwrite it. Vertex 0 has to survive, and since
    // survivors keep their order it must be the first index.
    weights[0] = NAN;  // never collapsed
    const Result r = simplify(v, f, {target(300)}, weights);
    size_t capBefore = 0, capAfter = 0;
    for (const P3& p : v) capBefore += p.z > 0.5f;
    for (const P3& p : r.vertices[0]) capAfter += p.z > 0.5f;
    EXPECT_GT(capAfter * 3, capBefore);  // the cap is ~1/4 of the sphere: without weights it would shrink to ~1/4
    EXPECT_EQ(r.indices[0][0], 0u);

    Result out;
    out.faces.resize(2);
    weights[5] = -1.0f;
    EXPECT_CHECK_FAILURE(simplify(v, f, {target(300)}, weights), "negative weight");
    // Only this call writes to `out`, so the size check at the end of the test speaks for the
    // length mismatch alone.
    EXPECT_CHECK_FAILURE(Simplifier(true, 0, 2).vmSimplifyMesh(v, std::vector<float>(3), f, {target(1)}, out.vertices,
                                                               out.faces),
                         "verticesWeights.size() == vertices.size()");
    EXPECT_CHECK_FAILURE(simplify(v, {{0, 1, 1}}, {target(0)}), "is not a triangle");
    EXPECT_CHECK_FAILURE(simplify(v, {{0, 1, 100000}}, {target(0)}), "is not a triangle");
    EXPECT_EQ(out.faces.size(), 2u);
}

TEST_F(SimplifierTest, NegativeCostOffsetEndsInsteadOfSpinning) {
    testing_support::LogCapture log;
    Vertices v;
    Faces f;
    mesh_fixtures::makeIcosphere(1, v, f);
    // An offset of -10 makes the cost of every candidate negative, because (1 - c)^2 is at most 4.
    // Doubling such a cost as a penalty lowers it, so a refused vertex would hold the top; the run
    // has to end all the same.
    const Result r = simplify(v, f, {SimplificationRule(0, 0, -10.0f, FLT_MAX)});
    // A tetrahedron, with 4 faces, is the smallest closed mesh, so the target of 0 is out of
    // reach.
    EXPECT_GE(r.faces[0].size(), 4u);
    EXPECT_TRUE(log.contains("Simplification stopped!"));
}

TEST_F(SimplifierTest, SliverFactorAndThreadCountDoNotChangeValidity) {
    Vertices v;
    Faces f;
    mesh_fixtures::makeIcosphere(4, v, f);  // 5120 faces
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(0.98f, 1.02f);
    for (P3& p : v) p *= noise(rng);
    // The OpenCV thread count is process-wide; it is put back so that later tests run as before.
    const int saved = cv::getNumThreads();
    cv::setNumThreads(1);
    const Result one = simplify(v, f, {target(1000), target(300)}, {}, nullptr, Simplifier(false, 0.3f, 64));
    cv::setNumThreads(cv::getNumberOfCPUs());
    const Result all = simplify(v, f, {target(1000), target(300)}, {}, nullptr, Simplifier(false, 0.3f, 64));
    cv::setNumThreads(saved);
    EXPECT_EQ(one.faces, all.faces);
    EXPECT_EQ(one.indices, all.indices);
    EXPECT_TRUE(isClosedOriented(all.faces[1]));
    EXPECT_EQ(all.faces[1].size(), 300u);
}

// NaN normals (vertices without faces) compare equal to each other.
bool sameBits(const std::vector<Vertices>& a, const std::vector<Vertices>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size()) return false;
        // Comparing bytes also tells 0.0 from -0.0. The test for empty lists keeps a possibly null
        // `data()` away from `memcmp`.
        if (!a[k].empty() && std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(P3)) != 0) return false;
    }
    return true;
}

TEST_F(SimplifierTest, MatchesLiteralReferenceBitForBit) {
    // One generator with a fixed seed feeds the cases in turn, so runs repeat, but adding or
    // reordering a case changes the input of those after it.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> noise(0.97f, 1.03f);
    struct Case {
        const char* name;
        bool skipSliver;
        float sliverThreshold;
        bool withUv;
        bool randomWeights;
        std::vector<SimplificationRule> rules;
    };
    // The third case has a cost limit that applies from 3000 faces down, so both sides must agree
    // on where to stop as well as on what to collapse.
    const Case cases[] = {
        {"sphere, two rules", true, 0.0f, false, false, {target(2000), target(400)}},
        {"sphere, sliver factor, weights", false, 0.3f, false, true, {target(900)}},
        {"sphere, cost limit", true, 0.0f, false, true, {SimplificationRule(100, 3000, 0.001f, 1e-4f)}},
        {"grid with seam", false, 0.5f, true, true, {target(300), target(60)}},
    };
    for (const Case& c : cases) {
        Vertices v;
        Faces f;
        std::vector<std::vector<cv::Point_<double>>> uv;
        if (c.withUv) {
            mesh_fixtures::makeGrid(20, 15, 0.1f, v, f);
            // Gives the flat grid heights of up to 0.018 either way (0.02 * 0.03 * 30), so that
            // folds enter the costs.
            for (P3& p : v) p.z = 0.02f * (noise(rng) - 1.0f) * 30.0f;
            for (const auto& face : f) {
                // The seam is the column x = 1.0: the nearest faces sum to 2.8 or 2.9 on the left
                // and to 3.1 or 3.2 on the right.
                const bool right = v[face[0]].x + v[face[1]].x + v[face[2]].x > 3 * 1.0f;
                std::vector<cv::Point_<double>> corners;
                for (size_t i : face) corners.emplace_back(v[i].x + (right ? 10.0 : 0.0), v[i].y);
                uv.push_back(corners);
            }
        } else {
            mesh_fixtures::makeIcosphere(4, v, f);  // 5120 faces
            for (P3& p : v) p *= noise(rng);
        }
        std::vector<float> weights(v.size(), 1.0f);
        if (c.randomWeights) {
            std::uniform_real_distribution<float> w(0.5f, 4.0f);
            for (float& x : weights) x = w(rng);
            weights[3] = NAN;
        }
        const auto* uvPtr = c.withUv ? &uv : nullptr;
        const Result got =
            simplify(v, f, c.rules, weights, uvPtr, Simplifier(c.skipSliver, c.sliverThreshold, 4));
        const mesh_reference::SimplifierOutput want =
            mesh_reference::simplify(v, weights, f, c.rules, c.skipSliver, c.sliverThreshold, uvPtr);
        EXPECT_EQ(got.faces, want.faces) << c.name;
        EXPECT_EQ(got.indices, want.indices) << c.name;
        EXPECT_EQ(got.vertices, want.vertices) << c.name;
        EXPECT_TRUE(sameBits(got.normals, want.normals)) << c.name;
        // Two untouched meshes would also be equal; this shows that collapses took place.
        EXPECT_LT(got.faces.back().size(), f.size()) << c.name;
    }
}

TEST_F(SimplifierTest, CancelBeforeTheCallLeavesOutputsUntouched) {
    testing_support::LogCapture log;
    Vertices v;
    Faces f;
    mesh_fixtures::makeTetrahedron(v, f);
    Result out;
    out.faces.resize(3);
    // Raised before the call, which must then stop ahead of its first log line and before it
    // clears the outputs.
    die_morvane_die = 1;
    EXPECT_THROW(Simplifier(true, 0, 2).vmSimplifyMesh(v, std::vector<float>(4, 1.0f), f, {target(2)}, out.vertices,
                                                       out.faces),
                 CancelException);
    EXPECT_EQ(out.faces.size(), 3u);
    EXPECT_FALSE(log.contains("Simplification..."));
}

TEST_F(SimplifierTest, CancelDuringTheCallIsReportedAtTheNextCheckpoint) {
    Vertices v;
    Faces f;
    mesh_fixtures::makeIcosphere(2, v, f);
    const std::vector<float> weights(v.size(), 1.0f);
    {
        // Noticed right after the setup: the outputs are not cleared yet.
        mesh_fixtures::CancelOnLog cancel("Simplification...");
        Result out;
        out.faces.resize(3);
        EXPECT_THROW(Simplifier(true, 0, 2).vmSimplifyMesh(v, weights, f, {target(100)}, out.vertices, out.faces),
                     CancelException);
        EXPECT_EQ(out.faces.size(), 3u);
    }
    // A flag still set from the first block would stop the second call before it starts.
    die_morvane_die = 0;
    {
        // Noticed after the last log line: every output is complete.
        mesh_fixtures::CancelOnLog cancel("done.");
        Result out;
        EXPECT_THROW(Simplifier(true, 0, 2).vmSimplifyMesh(v, weights, f, {target(200), target(100)}, out.vertices,
                                                           out.faces),
                     CancelException);
        ASSERT_EQ(out.faces.size(), 2u);
        EXPECT_EQ(out.faces[0].size(), 200u);
        EXPECT_EQ(out.faces[1].size(), 100u);
    }
}

}  // namespace
