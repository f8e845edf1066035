#include "mesh/rendering/orthogonal_visibility.h"

#include "foundation/texture_triangle_tests.h"
#include "mesh/rendering/occlusion_pairs.h"
#include "occlusion_all_pairs.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

using P3 = cv::Point3_<float>;
using Vertices = std::vector<P3>;
using Faces = std::vector<std::vector<size_t>>;
using Triangle = std::vector<cv::Point_<double>>;
using V3 = cv::Vec3d;

V3 toV3(const P3& p) { return V3(p.x, p.y, p.z); }

std::vector<size_t> countOnce(const Vertices& vertices, const Faces& faces, const std::vector<bool>* culled = nullptr) {
    std::vector<size_t> counts(faces.size(), 0);
    computeOrthogonalVisibility(vertices, faces, counts, culled);
    return counts;
}

// Triangles facing the viewer at depth z: corner order (0, 0), (0, s), (s, 0) about (x, y).
Vertices facing(float x, float y, float s, float z) { return {{x, y, z}, {x, y + s, z}, {x + s, y, z}}; }

TEST(OrthogonalVisibility, CountsTheFacesThatNoOtherHides) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto join = [](Vertices a, const Vertices& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* name;
        Vertices vertices;
        Faces faces;
        std::vector<size_t> counts;
    } cases[] = {
        {"one facing triangle", facing(0, 0, 1, 1), {{0, 1, 2}}, {1}},
        {"the same reversed", facing(0, 0, 1, 1), {{0, 2, 1}}, {0}},
        {"degenerate", {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}, {{0, 1, 2}}, {0}},
        {"apart", join(facing(0, 0, 1, 1), facing(2, 0, 1, 1)), {{0, 1, 2}, {3, 4, 5}}, {1, 1}},
        {"the farther one hidden", join(facing(0, 0, 1, 3), facing(0.2f, 0.2f, 1, 1)), {{0, 1, 2}, {3, 4, 5}}, {0, 1}},
        // Two triangles tilted opposite ways through z = 2, each crossing the other.
        {"piercing",
         {{0, 0, 1}, {0, 1, 3}, {1, 0, 2}, {0, 0, 3}, {0, 1, 1}, {1, 0, 2}},
         {{0, 1, 2}, {3, 4, 5}},
         {0, 0}},
        // Both facing the viewer over their shared edge 0-1, the second nearer and over the first
        // (inconsistent winding); never compared.
        {"sharing an edge", {{0, 0, 2}, {0, 1, 2}, {1, 0, 2}, {0.2f, 0.2f, 1}}, {{0, 1, 2}, {0, 1, 3}}, {1, 1}},
        {"a NaN corner neither counts nor hides",
         join(facing(0, 0, 1, 3), {{0, 0, 1}, {0, nan, 1}, {1, 0, 1}}),
         {{0, 1, 2}, {3, 4, 5}},
         {1, 0}},
        {"an infinite corner", {{0, 0, 1}, {0, 1, 1}, {std::numeric_limits<float>::infinity(), 0, 1}}, {{0, 1, 2}}, {0}},
        {"no faces", facing(0, 0, 1, 1), {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(countOnce(c.vertices, c.faces), c.counts) << c.name;

    // Views add up; counters are only incremented.
    const Vertices v = join(facing(0, 0, 1, 3), facing(0.2f, 0.2f, 1, 1));
    std::vector<size_t> counts{5, 7};
    computeOrthogonalVisibility(v, {{0, 1, 2}, {3, 4, 5}}, counts);
    computeOrthogonalVisibility(v, {{0, 1, 2}, {3, 4, 5}}, counts);
    EXPECT_EQ(counts, (std::vector<size_t>{5, 9}));
}

TEST(OrthogonalVisibility, AlreadyCulledVerticesAndInteriorVertices) {
    // A front triangle over a back one. Flagging the front one's corners culls it.
    Vertices v = facing(0, 0, 1, 3);
    const Vertices front = facing(0.2f, 0.2f, 1, 1);
    v.insert(v.end(), front.begin(), front.end());
    const Faces faces{{0, 1, 2}, {3, 4, 5}};
    const std::vector<bool> flags{false, false, false, true, true, true};
    EXPECT_EQ(countOnce(v, faces, &flags), (std::vector<size_t>{1, 0}));
    const std::vector<bool> someFlags{false, false, false, true, true, false};
    EXPECT_EQ(countOnce(v, faces, &someFlags), (std::vector<size_t>{0, 1}));

    // Two faces meeting at vertex 0, the nearer one's projection around the other's: compared
    // only when some culled face touches the vertex, as then it may lie on an outline.
    const Vertices fold{{0, 0, 2}, {1, 0.1f, 2}, {1, -0.1f, 2}, {1, 0.3f, 1.5f}, {1, -0.3f, 1.5f}, {-1, 0, 2}, {-1, 1, 2}};
    const Faces twoFaces{{0, 1, 2}, {0, 3, 4}};
    EXPECT_EQ(countOnce(fold, twoFaces), (std::vector<size_t>{1, 1}));
    Faces withCulled = twoFaces;
    withCulled.push_back({0, 6, 5});  // faces away, touches vertex 0
    EXPECT_EQ(countOnce(fold, withCulled), (std::vector<size_t>{0, 1, 0}));
}

TEST(OrthogonalVisibility, ContractViolationsFailBeforeAnythingChanges) {
    const Vertices v = facing(0, 0, 1, 1);
    std::vector<size_t> counts{3};
    const std::vector<bool> shortFlags{false, false};
    const struct {
        const char* message;
        Faces faces;
        std::vector<size_t> counts;
        const std::vector<bool>* flags;
    } cases[] = {
        {"visibilityAccumulator.size() == faces.size() (2 vs. 1)", {{0, 1, 2}}, {0, 0}, nullptr},
        {"alreadyCulledVertices->size() == vertices_camera.size() (2 vs. 3)", {{0, 1, 2}}, {3}, &shortFlags},
        {"index < vertexCount (3 vs. 3) face 1", {{0, 1, 2}, {0, 1, 3}}, {3, 3}, nullptr},
        {"face.size() == triangleVerticesCount", {{0, 1, 2}, {0, 1, 2, 0}}, {3, 3}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<size_t> accumulator = c.counts;
        EXPECT_CHECK_FAILURE(computeOrthogonalVisibility(v, c.faces, accumulator, c.flags), c.message);
        EXPECT_EQ(accumulator, c.counts) << c.message;
    }
}

TEST(OrthogonalVisibility, OcclusionCodesOfTwoPlanes) {
    // Planes z = z0 + gx x as (a, b, c, d) with c = -1: a x + b y - z + z0 = 0.
    auto plane = [](float z0, float gx) { return cv::Vec<float, 4>(gx, 0, -1, z0); };
    const Triangle a{{0, 0}, {0, 1}, {1, 0}}, b{{0.2, 0.2}, {0.2, 1.2}, {1.2, 0.2}};
    const Triangle shareA{{0, 0}, {1, 1}, {1, -1}}, shareB{{0, 0}, {1, 2}, {1, -2}};
    const std::pair<size_t, size_t> atFirst(0, 0);
    const struct {
        const char* name;
        Triangle ta;
        cv::Vec<float, 4> pa;
        Triangle tb;
        cv::Vec<float, 4> pb;
        const std::pair<size_t, size_t>* shared;
        int code;
    } cases[] = {
        {"a plane along the view", a, {1, 0, 0, 0}, b, plane(2, 0), nullptr, 2},
        {"A in front", a, plane(1, 0), b, plane(2, 0), nullptr, 0},
        {"A behind", a, plane(3, 0), b, plane(2, 0), nullptr, 1},
        {"A crosses B's plane, B behind A's", a, plane(1.5f, 1), {{-0.2, 0.2}, {-0.2, 1.2}, {0.3, 0.2}}, plane(2, 0),
         nullptr, 0},
        {"each crosses the other's plane", a, plane(1.5f, 1), b, plane(2.5f, -1), nullptr, 2},
        {"shared vertex, A in front beyond it", shareA, plane(2, -1), shareB, plane(2, 0), &atFirst, 0},
        {"shared vertex, A behind beyond it", shareA, plane(2, 1), shareB, plane(2, 0), &atFirst, 1},
        {"shared vertex, coplanar", shareA, plane(2, 0), shareB, plane(2, 0), &atFirst, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(checkTrianglesOcclusionByPlanes(c.ta, c.pa, c.tb, c.pb, c.shared), c.code) << c.name;
}

TEST(OrthogonalVisibility, IntervalContainerFindsEveryOverlapOfRandomIntervals) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> start(0, 10), length(0, 2);
    std::vector<UVBoundingBox> boxes(300);
    for (size_t i = 0; i < boxes.size(); ++i) {
        boxes[i].vMin = start(rng);
        boxes[i].vMax = boxes[i].vMin + (i % 7 == 0 ? 0.0 : length(rng));  // some empty intervals
    }
    boxes[1] = boxes[0];  // equal intervals
    std::vector<VLineSegment> segments;
    for (const UVBoundingBox& box : boxes) segments.emplace_back(&box);
    IntervalContainerNaive container;
    std::vector<bool> active(segments.size(), false);
    for (size_t i = 0; i < segments.size(); ++i) {
        // Every third interval leaves again once it has been searched against.
        std::vector<VLineSegment*> found;
        container.findIntersections(&segments[i], found);
        std::vector<size_t> got, expected;
        for (const VLineSegment* s : found) got.push_back(size_t(s - segments.data()));
        for (size_t j = 0; j < i; ++j) {
            if (active[j] && boxes[j].vMin < boxes[i].vMax && boxes[i].vMin < boxes[j].vMax) expected.push_back(j);
        }
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, expected) << i;
        container.insertInterval(&segments[i]);
        active[i] = true;
        if (i % 3 == 2) {
            EXPECT_TRUE(container.deleteInterval(&segments[i - 1]));
            active[i - 1] = false;
            EXPECT_FALSE(container.deleteInterval(&segments[i - 1]));
        }
    }
}

// Random triangles of sizes up to 0.6 over [-1, 1]^2 at depths 2 to 4, in any orientation:
// about half face the viewer, and many overlap, pierce or cross one another. A positive `snap`
// rounds x and y to its multiples, so that many boxes start where others end.
void triangleSoup(unsigned seed, size_t count, Vertices& vertices, Faces& faces, float snap = 0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> centre(-1, 1), depth(2, 4), offset(-1, 1), size(0.05f, 0.3f);
    for (size_t i = 0; i < count; ++i) {
        const P3 c(centre(rng), centre(rng), depth(rng));
        const float s = size(rng);
        for (int k = 0; k < 3; ++k) {
            P3 p = c + s * P3(offset(rng), offset(rng), offset(rng));
            if (snap > 0) p = P3(std::round(p.x / snap) * snap, std::round(p.y / snap) * snap, p.z);
            vertices.push_back(p);
        }
        faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
}

TEST(OrthogonalVisibility, SweepHidesWhatAllPairsHide) {
    // Snapped soups: boxes that touch in u are pairs (closed in u), whichever face comes first.
    for (const float snap : {0.0f, 0.1f})
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(snap);
        Vertices vertices;
        Faces faces;
        triangleSoup(seed, 1000, vertices, faces, snap);
        const std::vector<size_t> counts = countOnce(vertices, faces);

        size_t pairs = 0;
        const mesh_detail::ViewFaces view = testing_support::hideByAllPairs(vertices, faces, &pairs);
        std::vector<size_t> expected(faces.size(), 0);
        size_t hidden = 0;
        for (size_t k = 0; k < view.hidden.size(); ++k) {
            hidden += view.hidden[k];
            if (!view.hidden[k]) expected[size_t(view.faceNotCulledIndex2initialIndex[k])] = 1;
        }
        EXPECT_EQ(counts, expected) << seed;
        EXPECT_GT(pairs, 1000u) << seed;
        EXPECT_GT(hidden, view.hidden.size() / 4) << seed;
        EXPECT_LT(hidden, view.hidden.size()) << seed;
    }
}

TEST(OrthogonalVisibility, BoxesTouchingInUArePairsWhateverTheFaceOrder) {
    // Two faces of one plane meeting at a duplicated vertex, as across a texture seam: the box
    // of one ends at u = 1 where the other's starts. The later start decides: the left is hidden.
    const Vertices left = facing(0, 0, 1, 2), right = facing(1, 0, 1, 2);
    for (const bool leftFirst : {true, false}) {
        Vertices vertices = leftFirst ? left : right;
        const Vertices& second = leftFirst ? right : left;
        vertices.insert(vertices.end(), second.begin(), second.end());
        const std::vector<size_t> counts = countOnce(vertices, {{0, 1, 2}, {3, 4, 5}});
        EXPECT_EQ(counts, (leftFirst ? std::vector<size_t>{0, 1} : std::vector<size_t>{1, 0})) << leftFirst;
    }
}

TEST(OrthogonalVisibility, AgreesWithAFineZBuffer) {
    Vertices vertices;
    Faces faces;
    triangleSoup(7, 800, vertices, faces);
    const std::vector<size_t> counts = countOnce(vertices, faces);

    // Orthographic z-buffer of the faces facing the viewer over [-1.4, 1.4]^2.
    const int n = 1400;
    const double step = 2.8 / n;
    std::vector<int> shown(size_t(n) * n, -1);
    std::vector<double> depth(shown.size(), std::numeric_limits<double>::infinity());
    std::vector<std::vector<size_t>> pixelsOf(faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        const P3 &a = vertices[faces[f][0]], &b = vertices[faces[f][1]], &c = vertices[faces[f][2]];
        const double area = double(b.x - a.x) * (c.y - a.y) - double(b.y - a.y) * (c.x - a.x);
        if (!(area < 0)) continue;  // the normal's z, which must be negative towards the viewer
        auto index = [&](double lo, double hi, bool upper) {
            const double at = ((upper ? hi : lo) + 1.4) / step;
            return std::clamp(upper ? int(std::ceil(at)) : int(std::floor(at)), 0, n);
        };
        const double xs[] = {a.x, b.x, c.x}, ys[] = {a.y, b.y, c.y};
        const int c0 = index(*std::min_element(xs, xs + 3), 0, false), c1 = index(0, *std::max_element(xs, xs + 3), true);
        const int r0 = index(*std::min_element(ys, ys + 3), 0, false), r1 = index(0, *std::max_element(ys, ys + 3), true);
        for (int r = r0; r < r1; ++r) {
            const double y = -1.4 + (r + 0.5) * step;
            for (int col = c0; col < c1; ++col) {
                const double x = -1.4 + (col + 0.5) * step;
                const double wb = ((x - a.x) * (c.y - a.y) - (y - a.y) * (c.x - a.x)) / area;
                const double wc = ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / area;
                if (wb < 0 || wc < 0 || wb + wc > 1) continue;
                const size_t i = size_t(r) * n + col;
                pixelsOf[f].push_back(i);
                const double z = a.z + wb * (b.z - a.z) + wc * (c.z - a.z);
                if (z < depth[i]) depth[i] = z, shown[i] = int(f);
            }
        }
    }
    // The sides of the plane of face g (in double) on which the corners of face f lie.
    auto straddles = [&](size_t f, size_t g) {
        const V3 a = toV3(vertices[faces[g][0]]), n = (toV3(vertices[faces[g][1]]) - a).cross(toV3(vertices[faces[g][2]]) - a);
        int below = 0, above = 0;
        for (size_t v : faces[f]) {
            const double side = n.dot(toV3(vertices[v]) - a);
            below += side < 0;
            above += side > 0;
        }
        return below > 0 && above > 0;
    };
    auto projection = [&](size_t f) {
        Triangle t;
        for (size_t v : faces[f]) t.emplace_back(vertices[v].x, vertices[v].y);
        return t;
    };
    int whole = 0, none = 0, crossed = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        if (pixelsOf[f].size() < 20) continue;
        size_t showing = 0;
        for (size_t i : pixelsOf[f]) showing += shown[i] == int(f);
        if (showing == pixelsOf[f].size()) {
            ++whole;
            if (counts[f] == 1) continue;
            // Hidden although shown at every pixel: only by a face whose projection overlaps it
            // where no pixel centre lies, or that crosses its plane while it crosses that face's
            // (by design both are then hidden, even where they do not meet).
            std::vector<size_t> own = pixelsOf[f];
            std::sort(own.begin(), own.end());
            bool explained = false;
            for (size_t g = 0; g < faces.size() && !explained; ++g) {
                if (g == f || pixelsOf[g].empty() || !triTriOverlapTest2D(projection(f), projection(g))) continue;
                const bool subPixel = std::none_of(pixelsOf[g].begin(), pixelsOf[g].end(), [&](size_t i) {
                    return std::binary_search(own.begin(), own.end(), i);
                });
                explained = subPixel || (straddles(f, g) && straddles(g, f));
            }
            EXPECT_TRUE(explained) << "face " << f << " is shown whole";
            ++crossed;
        } else if (showing == 0) {
            ++none;
            EXPECT_EQ(counts[f], 0u) << "face " << f << " is hidden whole";
        }
    }
    EXPECT_GT(whole - crossed, 20);
    EXPECT_GT(none, 5);
}

}  // namespace
