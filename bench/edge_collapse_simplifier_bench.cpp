// The edge-collapse simplifier beside meshoptimizer's meshopt_simplify on the same meshes,
// reduced to the same face budget. Each run reports the output face count and the two-sided
// Hausdorff distance of the result to the input (point-to-triangle, through a uniform grid).
#include "mesh/edge_collapse_simplifier.h"

#include "mesh_fixtures.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <random>

namespace {

using Vertices = std::vector<cv::Point3_<float>>;
using Faces = std::vector<std::vector<size_t>>;
using V3 = cv::Vec3d;

// Faces hold indices into vertices. The code below reads exactly the first three of each, so the
// meshes have to be triangulated.
struct TestMesh {
    Vertices vertices;
    Faces faces;
};

TestMesh icosphere(int level) {
    TestMesh m;
    mesh_fixtures::makeIcosphere(level, m.vertices, m.faces);
    return m;
}

// Latitude-longitude sphere with 1% radial noise: about 2 * rings * segments faces.
TestMesh noisySphere(size_t rings, size_t segments) {
    TestMesh m;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(0.99f, 1.01f);
    // Vertex 0 is the north pole, then come rings 1 to rings - 1 with `segments` vertices each,
    // and the south pole is last. For 354 rings of 708 that makes 353 * 708 + 2 = 249,926
    // vertices. The fixed seed gives the same mesh in every run.
    m.vertices.push_back({0, 0, noise(rng)});
    for (size_t r = 1; r < rings; ++r) {
        const double theta = CV_PI * r / rings;
        for (size_t s = 0; s < segments; ++s) {
            const double phi = 2 * CV_PI * s / segments;
            const float k = noise(rng);
            m.vertices.emplace_back(k * std::sin(theta) * std::cos(phi), k * std::sin(theta) * std::sin(phi),
                                    k * std::cos(theta));
        }
    }
    m.vertices.push_back({0, 0, -noise(rng)});
    const size_t south = m.vertices.size() - 1;
    // Maps ring r (from 1) and segment s to a vertex index. The modulo closes the ring: with 708
    // segments, at(1, 708) is at(1, 0), which is vertex 1.
    auto at = [&](size_t r, size_t s) { return 1 + (r - 1) * segments + s % segments; };
    for (size_t s = 0; s < segments; ++s) m.faces.push_back({0, at(1, s), at(1, s + 1)});
    // Each quad between neighbouring rings is cut along the diagonal from (r, s) to (r + 1, s +
    // 1), shared by its two triangles. The last ring is rings - 1, hence the bound r + 1 < rings.
    for (size_t r = 1; r + 1 < rings; ++r) {
        for (size_t s = 0; s < segments; ++s) {
            m.faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            m.faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    }
    // The ring vertices are taken in the opposite order to the northern fan, so that these faces
    // also wind outwards.
    for (size_t s = 0; s < segments; ++s) m.faces.push_back({south, at(rings - 1, s + 1), at(rings - 1, s)});
    return m;
}

const TestMesh& mesh(int which) {
    // Both meshes are built on the first call, whichever is asked for, and live until exit, so
    // callers may keep the reference. `which` has to be 0 or 1.
    static const TestMesh meshes[] = {icosphere(8), noisySphere(354, 708)};  // 1.31M and 0.5M faces
    return meshes[which];
}

V3 toV3(const cv::Point3_<float>& p) { return V3(p.x, p.y, p.z); }

// Closest point on triangle abc to p (Ericson, Real-Time Collision Detection, 5.1.5).
double distanceToTriangle(const V3& p, const V3& a, const V3& b, const V3& c) {
    const V3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    // The corner and edge regions are ruled out one after another, and each later test relies on
    // the earlier ones having failed. Here p lies behind a along both edges, so a itself is
    // nearest.
    if (d1 <= 0 && d2 <= 0) return cv::norm(p - a);
    const V3 bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return cv::norm(p - b);
    const double vc = d1 * d4 - d3 * d2;
    // Nearest point on edge ab; d1 - d3 equals the squared length of ab. For a = (0,0,0), b =
    // (2,0,0), c = (0,2,0) and p = (1,-1,0), d1 = 2 and d3 = -2 give the fraction 0.5, the point
    // (1,0,0) and distance 1.
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return cv::norm(p - (a + ab * (d1 / (d1 - d3))));
    const V3 cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return cv::norm(p - c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return cv::norm(p - (a + ac * (d2 / (d2 - d6))));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return cv::norm(p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))));
    // What remains projects inside the triangle, and va, vb, vc are its unnormalised barycentric
    // weights. With the same triangle and p = (0.5,0.5,3) they are 8, 4 and 4, giving the point
    // (0.5,0.5,0) and distance 3.
    const double denom = 1.0 / (va + vb + vc);
    return cv::norm(p - (a + ab * (vb * denom) + ac * (vc * denom)));
}

// Triangles bucketed in a uniform grid; queries widen shells of cells until no closer
// triangle can exist.
class TriangleGrid {
public:
    // Only references to the mesh are kept, so both vectors have to outlive the grid and stay
    // unchanged.
    TriangleGrid(const Vertices& v, const Faces& f) : v_(v), f_(f) {
        lo_ = V3(DBL_MAX, DBL_MAX, DBL_MAX);
        V3 hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
        for (const auto& p : v) {
            for (int k = 0; k < 3; ++k) {
                lo_[k] = std::min(lo_[k], double((&p.x)[k]));
                hi[k] = std::max(hi[k], double((&p.x)[k]));
            }
        }
        const double extent = std::max({hi[0] - lo_[0], hi[1] - lo_[1], hi[2] - lo_[2]});
        // Cells per axis grow with the cube root of the face count: 30,000 faces give 46,
        // 1,310,720 give 164. The cap of 256 bounds the memory, as the cell count is the cube of
        // this number.
        n_ = std::max(1, std::min(256, static_cast<int>(std::cbrt(double(f.size())) * 1.5)));
        // Cells are cubes sized by the longest side of the bounding box. The tiny enlargement
        // keeps the largest coordinate from dividing to exactly n_, one past the last cell.
        cell_ = extent / n_ * 1.0000001;
        cells_.resize(size_t(n_) * n_ * n_);
        for (size_t t = 0; t < f.size(); ++t) {
            int lo[3], hi2[3];
            // A triangle is entered in every cell its bounding box touches, not just those it
            // crosses. A query may therefore test it more than once, which costs time but cannot
            // change a minimum.
            for (int k = 0; k < 3; ++k) {
                double a = DBL_MAX, b = -DBL_MAX;
                for (size_t i : f[t]) {
                    a = std::min(a, double((&v[i].x)[k]));
                    b = std::max(b, double((&v[i].x)[k]));
                }
                lo[k] = clampCell((a - lo_[k]) / cell_);
                hi2[k] = clampCell((b - lo_[k]) / cell_);
            }
            for (int x = lo[0]; x <= hi2[0]; ++x)
                for (int y = lo[1]; y <= hi2[1]; ++y)
                    for (int z = lo[2]; z <= hi2[2]; ++z) cells_[index(x, y, z)].push_back(static_cast<int>(t));
        }
    }

    double distance(const V3& p) const {
        int c[3];
        for (int k = 0; k < 3; ++k) c[k] = clampCell((p[k] - lo_[k]) / cell_);
        double best = DBL_MAX;
        for (int r = 0; r < n_; ++r) {
            for (int x = c[0] - r; x <= c[0] + r; ++x)
                for (int y = c[1] - r; y <= c[1] + r; ++y)
                    for (int z = c[2] - r; z <= c[2] + r; ++z) {
                        // Skips the inner cells, already searched with smaller r, and keeps only
                        // the shell at cell distance exactly r.
                        if (std::max({std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) != r) continue;
                        if (x < 0 || y < 0 || z < 0 || x >= n_ || y >= n_ || z >= n_) continue;
                        for (int t : cells_[index(x, y, z)]) {
                            const auto& f = f_[t];
                            best = std::min(best, distanceToTriangle(p, toV3(v_[f[0]]), toV3(v_[f[1]]), toV3(v_[f[2]])));
                        }
                    }
            // Cells beyond shell r are at least r * cell_ away from p, so a best within that bound
            // is final. With cells of 0.1 and a best of 0.25 the search goes on after r = 2 and
            // stops after r = 3. A grid without triangles returns DBL_MAX.
            if (best <= r * cell_) break;
        }
        return best;
    }

private:
    // Points outside the box land in the border cell nearest to them. The stopping rule in
    // distance still holds there, as the other cells are then only farther away.
    int clampCell(double x) const { return std::max(0, std::min(n_ - 1, static_cast<int>(x))); }
    // The cast comes first so that the product is formed in size_t. All three coordinates have to
    // lie in 0 to n_ - 1.
    size_t index(int x, int y, int z) const { return (size_t(x) * n_ + y) * n_ + z; }

    const Vertices& v_;
    const Faces& f_;
    V3 lo_;
    double cell_;
    int n_;
    std::vector<std::vector<int>> cells_;
};

// Largest distance from any of `points` to the surface (vertices, faces).
double oneSided(const std::vector<V3>& points, const Vertices& v, const Faces& f) {
    const TriangleGrid grid(v, f);
    double worst = 0;
    for (const V3& p : points) worst = std::max(worst, grid.distance(p));
    return worst;
}

// Samples a mesh at its vertices and face centroids.
std::vector<V3> samples(const Vertices& v, const Faces& f) {
    std::vector<V3> s;
    s.reserve(v.size() + f.size());
    for (const auto& p : v) s.push_back(toV3(p));
    for (const auto& face : f) s.push_back((toV3(v[face[0]]) + toV3(v[face[1]]) + toV3(v[face[2]])) / 3.0);
    return s;
}

double hausdorff(const TestMesh& input, const Vertices& v, const Faces& f) {
    // Both directions are needed: a result that lost a whole part can still lie entirely on the
    // input, and only the input's samples reveal the gap. As only samples are measured, each
    // direction can come out below the true distance but not above it, apart from rounding.
    return std::max(oneSided(samples(v, f), input.vertices, input.faces), oneSided(samples(input.vertices, input.faces), v, f));
}

constexpr size_t kTargetFaces = 30000;

// Called after the timed loop, so the costly distance queries do not count towards the benchmark's
// time.
void report(benchmark::State& state, const TestMesh& input, const Vertices& v, const Faces& f) {
    state.counters["faces"] = static_cast<double>(f.size());
    state.counters["hausdorff"] = hausdorff(input, v, f);
}

void BM_EdgeCollapseSimplifier(benchmark::State& state) {
    const TestMesh& input = mesh(static_cast<int>(state.range(0)));
    const Simplifier simplifier(true, 0.0f, static_cast<int>(state.range(1)));
    const std::vector<float> weights(input.vertices.size(), 1.0f);
    std::vector<Vertices> outVertices;
    std::vector<Faces> outFaces;
    for (auto _ : state) {
        simplifier.vmSimplifyMesh(input.vertices, weights, input.faces,
                                  {SimplificationRule(kTargetFaces, kTargetFaces, 0.0001f, FLT_MAX)}, outVertices,
                                  outFaces);
    }
    // One rule was passed in, and its result is read from the first entry of each output.
    report(state, input, outVertices[0], outFaces[0]);
}

void BM_MeshoptSimplify(benchmark::State& state) {
    const TestMesh& input = mesh(static_cast<int>(state.range(0)));
    std::vector<unsigned int> indices;
    for (const auto& f : input.faces)
        for (size_t i : f) indices.push_back(static_cast<unsigned int>(i));
    // Sized for the full index list, because the simplifier may need that much room however small
    // the target is.
    std::vector<unsigned int> out(indices.size());
    size_t count = 0;
    for (auto _ : state) {
        // The target is counted in indices, three per face, so 30,000 faces become 90,000. An
        // error limit of 1.0 is relative to the mesh extent, which leaves the index count as the
        // limit that matters.
        count = meshopt_simplify(out.data(), indices.data(), indices.size(), &input.vertices[0].x, input.vertices.size(),
                                 sizeof(cv::Point3_<float>), kTargetFaces * 3, 1.0f, 0, nullptr);
    }
    Faces faces;
    for (size_t i = 0; i < count; i += 3) faces.push_back({out[i], out[i + 1], out[i + 2]});
    // The simplified indices still refer to the input's vertices, so that array is passed whole.
    // Vertices no longer used lie on the input surface and add nothing to the distance from result
    // to input.
    report(state, input, input.vertices, faces);
}

}  // namespace

// Arguments: mesh (0: icosphere of 1.3M faces, 1: noisy sphere of 0.5M faces), cost threads.
BENCHMARK(BM_EdgeCollapseSimplifier)->Args({0, 1})->Args({0, 2})->Args({0, 8})->Args({1, 2})->Args({1, 8})
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MeshoptSimplify)->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
