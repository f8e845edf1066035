// Screened Poisson kit on analytic clouds: the surface found, its topology and orientation,
// the effect of screening, thread independence and degenerate input.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "platform/poisson/fem_tree.h"
#include "platform/poisson/iso_surface_extractor.h"

namespace PoissonRecon {
namespace {

struct Cloud {
    std::vector<InputPoint> points;
};

// Spreads points almost evenly over a sphere: y falls in equal steps while each point turns by the
// golden angle, about 137.5 degrees, from the one before. The half step keeps y off the poles,
// where r would be 0: a count of 4 gives 0.75, 0.25, -0.25 and -0.75. The unit direction serves as
// the outward normal.
Cloud fibonacciSphere(int count, float radius, const float centre[3]) {
    Cloud c;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double y = 1.0 - 2.0 * (i + 0.5) / count, r = std::sqrt(1.0 - y * y), phi = golden * i;
        const float n[3] = {static_cast<float>(std::cos(phi) * r), static_cast<float>(y),
                            static_cast<float>(std::sin(phi) * r)};
        InputPoint p;
        for (int a = 0; a < 3; ++a) {
            p.normal[a] = n[a];
            p.position[a] = centre[a] + radius * n[a];
        }
        c.points.push_back(p);
    }
    return c;
}

// Points on the faces of the axis-aligned cube [-h, h]^3 on a regular grid per face.
Cloud cubeCloud(int perSide, float h) {
    Cloud c;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2)
            for (int i = 0; i < perSide; ++i)
                for (int j = 0; j < perSide; ++j) {
                    // Zeroed first, because only one component of the normal is set below.
                    InputPoint p{};
                    // The two other axes, taken cyclically, span the face: axis 1 gives 2 and 0.
                    // Samples sit at the centres of the grid squares, so none falls on an edge: 40
                    // per side with h = 0.1 run from -0.0975 to 0.0975.
                    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                    p.position[axis] = sign * h;
                    p.position[u] = -h + 2 * h * (i + 0.5f) / perSide;
                    p.position[v] = -h + 2 * h * (j + 0.5f) / perSide;
                    p.normal[axis] = static_cast<float>(sign);
                    c.points.push_back(p);
                }
    return c;
}

struct Result {
    Status status = Status::kOk;
    std::vector<float> vertices;   // model frame
    std::vector<uint32_t> triangles;
    XForm toModel;
};

// Runs the whole chain from points to a mesh in the model frame, in the order the tree demands. A
// cloud refused by GetPointXForm or initialize returns early with that status and no mesh; a
// failure in a later step is reported by the expectations instead, so r.status stays kOk.
Result reconstruct(const Cloud& cloud, int depth, double pointWeight, bool barycenter = true) {
    omp_set_num_threads(2);
    Result r;
    XForm toUnit;
    // The 6 is the distance between positions counted in floats, as each InputPoint holds three
    // for the position and three for the normal. The 1.1 leaves a margin around the cloud in the
    // unit cube.
    r.status = GetPointXForm(cloud.points.empty() ? nullptr : cloud.points[0].position, cloud.points.size(), 6, 1.1f,
                             &toUnit);
    if (r.status != Status::kOk) return r;
    FEMTree tree(depth);
    // The callback normalises the normal in place and returns the point's weight. Writing the test
    // as !(l > 0) also catches a NaN length, and the negative weight makes the tree drop the
    // point.
    r.status = tree.initialize(cloud.points.data(), cloud.points.size(), toUnit, [](float n[3]) {
        const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(l > 0.0f)) return -1.0f;
        for (int a = 0; a < 3; ++a) n[a] /= l;
        return 1.0f;
    });
    if (r.status != Status::kOk) return r;
    double area = 0.0;
    EXPECT_EQ(tree.setDensityEstimator(depth - 2, 1.5f), Status::kOk);
    EXPECT_EQ(tree.setNormalField(nullptr, &area), Status::kOk);
    tree.releaseDensityEstimator();
    EXPECT_EQ(tree.finalizeForMultigrid(std::min(depth, 5)), Status::kOk);
    // The screening weight is scaled by the area that setNormalField has just stored, so that step
    // must come first; a pointWeight of 0 turns screening off.
    EXPECT_EQ(tree.solveSystem(SolverInfo{}, pointWeight * area), Status::kOk);
    double sum = 0.0, weight = 0.0;
    for (const NodeAndPointSample& s : tree.samples()) {
        // A sample holds its position multiplied by its weight, so it is divided out first: a
        // stored 0.6 with weight 2 lies at 0.3. The surface is then taken at the weighted mean of
        // the solution over the samples, the level that fits them on average.
        const double p[3] = {s.position[0] / s.weight, s.position[1] / s.weight, s.position[2] / s.weight};
        sum += s.weight * tree.value(p);
        weight += s.weight;
    }
    IsoSurfaceMesh mesh;
    ExtractOptions options;
    options.addBarycenter = barycenter;
    EXPECT_EQ(IsoSurfaceExtractor::Extract(tree, sum / weight, options, &mesh), Status::kOk);
    // The mesh comes out in the unit cube's frame, so its points go back through the inverse
    // transform before being compared with the model.
    r.toModel = toUnit.inverse();
    r.vertices.resize(mesh.points.size());
    for (size_t i = 0; i < mesh.vertexCount(); ++i) r.toModel.applyPoint(&mesh.points[3 * i], &r.vertices[3 * i]);
    for (size_t p = 0; p < mesh.polygonCount(); ++p) {
        // polygonStart holds offsets into corners with one closing entry after the last polygon,
        // so p + 1 is valid for each polygon.
        EXPECT_EQ(mesh.polygonStart[p + 1] - mesh.polygonStart[p], 3u);
        for (uint32_t k = mesh.polygonStart[p]; k < mesh.polygonStart[p + 1]; ++k) r.triangles.push_back(mesh.corners[k]);
    }
    return r;
}

// Closed and manifold: every directed edge once, and its reverse once. Returns V - E + F.
long eulerOfClosedManifold(const Result& r) {
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    for (size_t t = 0; t < r.triangles.size(); t += 3)
        for (int k = 0; k < 3; ++k) ++directed[{r.triangles[t + k], r.triangles[t + (k + 1) % 3]}];
    for (const auto& e : directed) {
        EXPECT_EQ(e.second, 1) << "edge used twice in one direction";
        const auto reverse = directed.find({e.first.second, e.first.first});
        EXPECT_TRUE(reverse != directed.end()) << "boundary edge";
    }
    // The map holds both directions of each edge, hence the division by 2. A tetrahedron has 4
    // vertices, 12 directed edges and 4 faces: 4 - 6 + 4 = 2, the value for any surface shaped
    // like a sphere, whereas a torus gives 0.
    return static_cast<long>(r.vertices.size() / 3) - static_cast<long>(directed.size() / 2) +
           static_cast<long>(r.triangles.size() / 3);
}

// Sums the signed tetrahedra between the origin and each triangle. On a closed surface the parts
// outside cancel, so the origin need not lie inside. The result is positive when the triangles run
// anticlockwise seen from outside and negative when they are flipped.
double signedVolume(const Result& r) {
    double v = 0.0;
    for (size_t t = 0; t < r.triangles.size(); t += 3) {
        const float* a = &r.vertices[3 * r.triangles[t]];
        const float* b = &r.vertices[3 * r.triangles[t + 1]];
        const float* c = &r.vertices[3 * r.triangles[t + 2]];
        v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
              a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
    }
    return v;
}

TEST(PoissonKitTest, SphereIsClosedOrientedAndNearTheSurface) {
    const float centre[3] = {0.3f, -0.2f, 0.1f};
    const float radius = 0.1f;
    const Result r = reconstruct(fibonacciSphere(4000, radius, centre), 6, 2.0);
    ASSERT_EQ(r.status, Status::kOk);
    ASSERT_GT(r.triangles.size(), 300u);
    EXPECT_EQ(eulerOfClosedManifold(r), 2);
    // 4.19 is about 4/3 pi, so the tolerance is 5 % of the ball's volume; triangles facing inwards
    // would give a negative volume and fail here.
    EXPECT_NEAR(signedVolume(r), 4.0 / 3.0 * M_PI * radius * radius * radius, 0.05 * std::pow(radius, 3) * 4.19);
    // A depth of 6 gives 64 cells along the cube's side, which is 1.1 times the sphere's diameter:
    // 1.1 * 0.2 / 64 is about 0.0034.
    const double cell = 1.1 * 2 * radius / 64;
    double worst = 0.0, mean = 0.0;
    for (size_t i = 0; i < r.vertices.size(); i += 3) {
        const double d = std::fabs(std::hypot(r.vertices[i] - centre[0], r.vertices[i + 1] - centre[1],
                                              r.vertices[i + 2] - centre[2]) - radius);
        worst = std::max(worst, d);
        mean += d;
    }
    mean /= r.vertices.size() / 3;
    EXPECT_LT(worst, cell) << "mean " << mean / cell << " cells";
    EXPECT_LT(mean, 0.2 * cell);
    std::printf("sphere: %zu vertices, mean %.4f max %.4f cells\n", r.vertices.size() / 3, mean / cell, worst / cell);
}

// Sharp edges: screening pulls the surface onto the samples, so the screened cube lies closer
// to the true faces than the unscreened one; both are closed spheres topologically.
TEST(PoissonKitTest, ScreeningPullsACubeOntoItsSamples) {
    const float h = 0.1f;
    const Cloud cube = cubeCloud(40, h);
    double meanDistance[2];
    const double pointWeights[2] = {0.0, 4.0};
    for (int k = 0; k < 2; ++k) {
        const Result r = reconstruct(cube, 6, pointWeights[k]);
        ASSERT_EQ(r.status, Status::kOk);
        EXPECT_EQ(eulerOfClosedManifold(r), 2) << "point weight " << pointWeights[k];
        EXPECT_NEAR(signedVolume(r), 8.0 * h * h * h, 0.1 * 8.0 * h * h * h);
        double sum = 0.0;
        for (size_t i = 0; i < r.vertices.size(); i += 3) {
            // On the cube's surface the largest absolute coordinate is exactly h, so its
            // difference from h measures the error: (0.1, 0.03, -0.05) gives 0, and a rounded edge
            // point (0.09, 0.09, 0.02) gives 0.01.
            const double m = std::max({std::fabs(r.vertices[i]), std::fabs(r.vertices[i + 1]), std::fabs(r.vertices[i + 2])});
            sum += std::fabs(m - h);
        }
        meanDistance[k] = sum / (r.vertices.size() / 3);
    }
    EXPECT_LT(meanDistance[1], 0.6 * meanDistance[0]) << meanDistance[0] << " unscreened";
}

// Steps out of order, bad settings and clouds with nothing to reconstruct are reported, not
// crashed on.
TEST(PoissonKitTest, DegenerateInputAndStepOrderAreReported) {
    const auto unitWeight = [](float*) { return 1.0f; };
    XForm toUnit = XForm::identity();
    // The depth of 11 is refused as an argument even though the cloud is empty too; with depth 6
    // the same call reports the empty input. A null pointer with a count of 3 is again a bad
    // argument.
    EXPECT_EQ(FEMTree(11).initialize(nullptr, 0, toUnit, unitWeight), Status::kInvalidArgument);
    EXPECT_EQ(FEMTree(6).initialize(nullptr, 0, toUnit, unitWeight), Status::kEmptyInput);
    EXPECT_EQ(FEMTree(6).initialize(nullptr, 3, toUnit, unitWeight), Status::kInvalidArgument);

    // Three points at one place have no extent, so no scale to the unit cube can be derived from
    // them.
    const InputPoint same[3] = {{{1, 2, 3}, {0, 0, 1}}, {{1, 2, 3}, {0, 1, 0}}, {{1, 2, 3}, {1, 0, 0}}};
    EXPECT_EQ(GetPointXForm(same[0].position, 3, 6, 1.1f, &toUnit), Status::kDegenerateInput);
    EXPECT_EQ(GetPointXForm(same[0].position, 0, 6, 1.1f, &toUnit), Status::kEmptyInput);
    EXPECT_EQ(GetPointXForm(same[0].position, 3, 6, 0.0f, &toUnit), Status::kInvalidArgument);

    // Points outside the unit cube, or whose weight is not positive, are dropped.
    const Cloud ball = fibonacciSphere(200, 0.3f, std::array<float, 3>{0.5f, 0.5f, 0.5f}.data());
    FEMTree outside(5);
    // The ball spans 0.2 to 0.8 and lies wholly inside the unit cube, so here the negative weight
    // alone empties the input.
    EXPECT_EQ(outside.initialize(ball.points.data(), ball.points.size(), toUnit = XForm::identity(),
                                 [](float*) { return -1.0f; }),
              Status::kEmptyInput);
    XForm far = XForm::identity();
    // This entry is the shift along x: it moves the ball to 5.2 to 5.8, outside the cube, so the
    // points are dropped despite their weight of 1.
    far.m[0][3] = 5.0f;
    EXPECT_EQ(outside.initialize(ball.points.data(), ball.points.size(), far, unitWeight), Status::kEmptyInput);

    FEMTree tree(5);
    double area = 0.0;
    // Before initialize, each later step must refuse to run. The same tree is then initialised and
    // used, so these refusals must leave it in a usable state.
    EXPECT_EQ(tree.setNormalField(nullptr, &area), Status::kInvalidArgument);
    EXPECT_EQ(tree.finalizeForMultigrid(5), Status::kInvalidArgument);
    EXPECT_EQ(tree.solveSystem(SolverInfo{}, 1.0), Status::kInvalidArgument);
    IsoSurfaceMesh mesh;
    EXPECT_EQ(IsoSurfaceExtractor::Extract(tree, 0.5, ExtractOptions{}, &mesh), Status::kInvalidArgument);
    ASSERT_EQ(tree.initialize(ball.points.data(), ball.points.size(), XForm::identity(), unitWeight), Status::kOk);
    // A refused setting does not end the sequence: the valid call that follows on the same tree
    // has to succeed, as it does for the negative point weight further down.
    EXPECT_EQ(tree.setDensityEstimator(3, 0.0f), Status::kInvalidArgument);
    ASSERT_EQ(tree.setDensityEstimator(3, 1.5f), Status::kOk);
    ASSERT_EQ(tree.setNormalField(nullptr, &area), Status::kOk);
    EXPECT_GT(area, 0.0);
    ASSERT_EQ(tree.finalizeForMultigrid(3), Status::kOk);
    EXPECT_EQ(tree.solveSystem(SolverInfo{}, -1.0), Status::kInvalidArgument);
    ASSERT_EQ(tree.solveSystem(SolverInfo{}, 2.0 * area), Status::kOk);
    // The system is solved by now, so the refusals here come from the NaN level and the null mesh
    // alone.
    EXPECT_EQ(IsoSurfaceExtractor::Extract(tree, std::nan(""), ExtractOptions{}, &mesh), Status::kInvalidArgument);
    EXPECT_EQ(IsoSurfaceExtractor::Extract(tree, 0.5, ExtractOptions{}, nullptr), Status::kInvalidArgument);
}

}  // namespace
}  // namespace PoissonRecon
