// Poisson adapter: the thread-count and output contracts, invariance to normal lengths, thread
// independence, concurrent callers and degenerate clouds, on analytic clouds.
#include "mesh/poisson_reconstruction.h"

#include "support/matchers.h"
#include "support/oriented_clouds.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

using Points = std::vector<cv::Point3_<float>>;
using Faces = std::vector<std::vector<size_t>>;

struct Cloud {
    Points points, normals;
};

Cloud toCloud(const testing_support::OrientedCloud& c) {
    Cloud out;
    for (size_t i = 0; i < c.points.size(); ++i) {
        out.points.emplace_back(c.points[i][0], c.points[i][1], c.points[i][2]);
        out.normals.emplace_back(c.normals[i][0], c.normals[i][1], c.normals[i][2]);
    }
    return out;
}

const std::array<float, 3> kCentre = {0.3f, -0.2f, 0.1f};
constexpr float kRadius = 0.1f;

Cloud sphere(int count) { return toCloud(testing_support::fibonacciSphere(count, kRadius, kCentre)); }

// Lowers the table's depth for one test (the contracts do not depend on it) and puts the
// table back afterwards.
class ScopedDepth {
public:
    explicit ScopedDepth(int depth) : saved_(korvilan::poissonReconSettings().Depth.value) {
        korvilan::poissonReconSettings().Depth.value = depth;
    }
    ~ScopedDepth() { korvilan::poissonReconSettings().Depth.value = saved_; }

private:
    int saved_;
};

struct Mesh {
    Points vertices;
    Faces faces;
};

Mesh reconstruct(const Cloud& c, int threads) {
    Mesh m;
    korvilan::computeMesh_cuttingEdge(c.points, c.normals, &m.vertices, &m.faces, threads);
    return m;
}

bool sameBits(const Mesh& a, const Mesh& b) {
    if (a.vertices.size() != b.vertices.size() || a.faces != b.faces) return false;
    return std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(a.vertices[0])) == 0;
}

std::vector<size_t> flat(const Faces& faces) {
    std::vector<size_t> t;
    for (const auto& f : faces) t.insert(t.end(), f.begin(), f.end());
    return t;
}

TEST(PoissonReconstructionTest, DifferentLengthsFailBeforeAnythingChanges) {
    Cloud c = sphere(100);
    c.normals.pop_back();
    Points vertices(2, cv::Point3_<float>(7, 7, 7));
    Faces faces(1, {0, 1, 1});
    omp_set_num_threads(5);
    EXPECT_CHECK_FAILURE(korvilan::computeMesh_cuttingEdge(c.points, c.normals, &vertices, &faces, 2),
                         "cloud.size() == normals.size() (100 vs. 99)");
    EXPECT_EQ(omp_get_max_threads(), 5);
    EXPECT_EQ(vertices, Points(2, cv::Point3_<float>(7, 7, 7)));
    EXPECT_EQ(faces, Faces(1, {0, 1, 1}));
}

TEST(PoissonReconstructionTest, ThreadCountAfterTheCall) {
    const ScopedDepth depth(5);
    const Cloud c = sphere(500);
    const int savedOpenCv = cv::getNumThreads();
    struct Case {
        int threads;
        int expected;  // OpenMP count afterwards; OpenCV's is 3, the caller's 2
    };
    for (const Case& k : {Case{2, 3}, Case{1, 3}, Case{0, 2}, Case{-1, 2}}) {
        cv::setNumThreads(3);
        omp_set_num_threads(2);
        const Mesh m = reconstruct(c, k.threads);
        EXPECT_FALSE(m.faces.empty());
        EXPECT_EQ(omp_get_max_threads(), k.expected) << "threads " << k.threads;
        EXPECT_EQ(cv::getNumThreads(), 3);
    }
    cv::setNumThreads(savedOpenCv);
}

// At the table's depth of 8: the radius is within a depth-8 cell of the truth, the mesh is one
// closed, manifold, outward sphere in the cloud's frame.
TEST(PoissonReconstructionTest, SphereAtDepthEightIsClosedAndWithinACell) {
    const Cloud c = sphere(6000);
    korvilan::poissonReconSettings().PointWeight.value = 0.0f;
    const Mesh m = reconstruct(c, 2);
    EXPECT_EQ(korvilan::poissonReconSettings().PointWeight.value, 2.0f);
    ASSERT_GT(m.faces.size(), 10000u);
    const double cell = 1.1 * 2 * kRadius / 256;
    double worst = 0.0, farthest = 0.0, volume = 0.0;
    for (const cv::Point3_<float>& v : m.vertices) {
        const double r = std::sqrt(std::pow(v.x - kCentre[0], 2) + std::pow(v.y - kCentre[1], 2) +
                                   std::pow(v.z - kCentre[2], 2));
        worst = std::max(worst, std::fabs(r - kRadius));
        for (int a = 0; a < 3; ++a) farthest = std::max(farthest, std::fabs(double((&v.x)[a]) - kCentre[a]));
    }
    EXPECT_LT(worst, cell);
    // Inside the framing cube: centred on the box centre, side 1.1 x the largest extent.
    EXPECT_LE(farthest, 1.1 * kRadius);
    for (const auto& f : m.faces) {
        if (f.size() != 3 || f[0] >= m.vertices.size() || f[1] >= m.vertices.size() || f[2] >= m.vertices.size())
            FAIL() << "face not a triangle of output vertices";
        const cv::Point3d a(m.vertices[f[0]]), b(m.vertices[f[1]]), d(m.vertices[f[2]]);
        volume += a.dot(b.cross(d)) / 6.0;
    }
    EXPECT_NEAR(volume, 4.0 / 3.0 * M_PI * std::pow(kRadius, 3), 0.01 * std::pow(kRadius, 3));
    const testing_support::ClosedMeshReport topology = testing_support::closedMeshReport(flat(m.faces));
    EXPECT_TRUE(topology.closedManifold());
    EXPECT_EQ(topology.euler, 2);
    EXPECT_EQ(topology.components, 1u);
}

TEST(PoissonReconstructionTest, OutputsAreReplacedAndNullOutputsSkipped) {
    const ScopedDepth depth(5);
    const Cloud c = sphere(500);
    const Mesh reference = reconstruct(c, 1);
    ASSERT_FALSE(reference.faces.empty());

    Mesh filled;
    filled.vertices.assign(reference.vertices.size() + 10, cv::Point3_<float>(9, 9, 9));
    filled.faces.assign(reference.faces.size() + 10, {1, 2, 3, 4});
    korvilan::computeMesh_cuttingEdge(c.points, c.normals, &filled.vertices, &filled.faces, 1);
    EXPECT_TRUE(sameBits(filled, reference));

    Mesh onlyFaces, onlyVertices;
    onlyVertices.faces.assign(3, {5});
    onlyFaces.vertices.assign(3, cv::Point3_<float>(1, 1, 1));
    korvilan::computeMesh_cuttingEdge(c.points, c.normals, nullptr, &onlyFaces.faces, 1);
    korvilan::computeMesh_cuttingEdge(c.points, c.normals, &onlyVertices.vertices, nullptr, 1);
    EXPECT_EQ(onlyFaces.faces, reference.faces);
    EXPECT_EQ(onlyFaces.vertices, Points(3, cv::Point3_<float>(1, 1, 1)));
    EXPECT_EQ(onlyVertices.vertices, reference.vertices);
    EXPECT_EQ(onlyVertices.faces, Faces(3, {5}));
    korvilan::computeMesh_cuttingEdge(c.points, c.normals, nullptr, nullptr, 1);
}

TEST(PoissonReconstructionTest, NormalLengthsDoNotMatterAndUnusableNormalsDropTheirPoint) {
    const ScopedDepth depth(6);
    const Cloud c = sphere(1500);
    const Mesh reference = reconstruct(c, 1);

    // Powers of two scale exactly: the normalised normals and so the meshes are the same bits.
    Cloud scaled = c;
    const float factors[] = {0.25f, 4.0f, 1.0f / 1024, 64.0f, 2.0f};
    for (size_t i = 0; i < scaled.normals.size(); ++i) scaled.normals[i] *= factors[i % 5];
    EXPECT_TRUE(sameBits(reconstruct(scaled, 1), reference));

    // Other factors round the normalised normal by an ulp at most.
    for (size_t i = 0; i < scaled.normals.size(); ++i) scaled.normals[i] = c.normals[i] * (0.3f + 0.7f * (i % 7));
    const Mesh other = reconstruct(scaled, 1);
    ASSERT_EQ(other.faces, reference.faces);
    for (size_t i = 0; i < other.vertices.size(); ++i)
        ASSERT_LT(cv::norm(other.vertices[i] - reference.vertices[i]), 1e-6 * kRadius) << i;

    // Points with a zero or NaN normal inside the cloud's box take no part.
    Cloud extra = c;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const cv::Point3_<float> centre(kCentre[0], kCentre[1], kCentre[2]);
    const cv::Point3_<float> unusable[] = {{0, 0, 0}, {nan, 0, 1}, {nan, nan, nan}, {0, 0, 0}};
    for (size_t k = 0; k < 4; ++k) {
        extra.points.insert(extra.points.begin() + 300 * k, centre + cv::Point3_<float>(0.01f * k, 0, 0));
        extra.normals.insert(extra.normals.begin() + 300 * k, unusable[k]);
    }
    EXPECT_TRUE(sameBits(reconstruct(extra, 1), reference));
}

TEST(PoissonReconstructionTest, SameBitsForAnyThreadCount) {
    const ScopedDepth depth(6);
    const Cloud c = toCloud(testing_support::withNoise(
        testing_support::ellipsoidGrid({0.075, 0.1, 0.09}, 128, 128), 0.0005, 5.0));
    const Mesh one = reconstruct(c, 1);
    ASSERT_GT(one.faces.size(), 1000u);
    EXPECT_TRUE(sameBits(reconstruct(c, 2), one));
    EXPECT_TRUE(sameBits(reconstruct(c, 3), one));
}

// The table is process-wide; two callers at once (the haircut thread and the pipeline) each
// get what they would get alone.
TEST(PoissonReconstructionTest, ConcurrentCallersGetTheirOwnResults) {
    const ScopedDepth depth(5);
    const Cloud a = sphere(400);
    const Cloud b = toCloud(testing_support::ellipsoidGrid({0.075, 0.1, 0.09}, 32, 32));
    const Mesh aloneA = reconstruct(a, 1), aloneB = reconstruct(b, 1);
    Mesh ma, mb;
    std::thread ta([&] { ma = reconstruct(a, 1); });
    std::thread tb([&] { mb = reconstruct(b, 2); });
    ta.join();
    tb.join();
    EXPECT_TRUE(sameBits(ma, aloneA));
    EXPECT_TRUE(sameBits(mb, aloneB));
}

// Clouds whose framing scale is near the ends of the float range, and a good cloud with one
// far outlier: the surface is still the sphere, and the outlier changes nothing.
TEST(PoissonReconstructionTest, ExtremeScalesAndAFarOutlierKeepTheSurface) {
    const ScopedDepth depth(6);
    const Cloud c = sphere(1500);
    const Mesh reference = reconstruct(c, 1);
    ASSERT_GT(reference.faces.size(), 1000u);
    for (const double factor : {1e24, 1e-21, 1e-35}) {
        Cloud scaled = c;
        for (auto& p : scaled.points) p = cv::Point3_<float>(cv::Point3d(p) * factor);
        const Mesh m = reconstruct(scaled, 1);
        ASSERT_FALSE(m.faces.empty()) << factor;
        double worst = 0.0;
        for (const auto& v : m.vertices) {
            const cv::Point3d q = cv::Point3d(v) / factor - cv::Point3d(kCentre[0], kCentre[1], kCentre[2]);
            worst = std::max(worst, std::fabs(cv::norm(q) - kRadius));
        }
        EXPECT_LT(worst, 1.1 * 2 * kRadius / 64) << factor;
        EXPECT_TRUE(testing_support::closedMeshReport(flat(m.faces)).closedManifold()) << factor;
    }
    for (const float far : {1e30f, -3e8f}) {
        Cloud outlier = c;
        outlier.points.insert(outlier.points.begin() + 700, cv::Point3_<float>(far, 0.5f, 0.f));
        outlier.normals.insert(outlier.normals.begin() + 700, cv::Point3_<float>(0, 1, 0));
        EXPECT_TRUE(sameBits(reconstruct(outlier, 1), reference)) << far;
    }
}

// Faces whose area, from the output's float vertices in double, is at most `atMost`.
size_t facesWithAreaAtMost(const Mesh& m, double atMost) {
    size_t count = 0;
    for (const auto& f : m.faces) {
        const cv::Point3d a(m.vertices[f[0]]), b(m.vertices[f[1]]), d(m.vertices[f[2]]);
        count += cv::norm((b - a).cross(d - a)) / 2 <= atMost;
    }
    return count;
}

// Lattice values at or next to the iso value put crossings of several edges on one lattice
// node; the extraction must keep every face's corners apart and the mesh closed. The
// benchmark clouds at the table's depth (the main job's head is checked through plenmor_cli).
TEST(PoissonReconstructionTest, NoZeroAreaFaces) {
    const std::array<double, 3> head = {0.075, 0.1, 0.09};
    struct Case {
        const char* name;
        Cloud cloud;
        double extent;
    };
    const Case cases[] = {
        {"sphere", toCloud(testing_support::fibonacciSphere(20000, 0.1f)), 0.2},
        {"noisy head", toCloud(testing_support::withNoise(testing_support::ellipsoidGrid(head, 256, 256), 0.0005, 5.0)), 0.2},
    };
    for (const Case& c : cases) {
        const Mesh m = reconstruct(c.cloud, 4);
        ASSERT_GT(m.faces.size(), 100000u) << c.name;
        const double cell = 1.1 * c.extent / 256;
        EXPECT_EQ(facesWithAreaAtMost(m, 0.0), 0u) << c.name;
        EXPECT_EQ(facesWithAreaAtMost(m, 1e-6 * cell * cell), 0u) << c.name;
        EXPECT_TRUE(testing_support::closedMeshReport(flat(m.faces)).closedManifold()) << c.name;
    }
}

TEST(PoissonReconstructionTest, CloudsWithoutUsableSamplesGiveEmptyOutputs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Cloud ball = sphere(200);
    struct Case {
        const char* name;
        Cloud cloud;
    };
    std::vector<Case> cases = {{"empty", {}}, {"zero normals", ball}, {"NaN normals", ball},
                               {"one point", {{ball.points[0]}, {ball.normals[0]}}},
                               {"coincident points", {Points(50, ball.points[3]), ball.normals}},
                               {"non-finite points", {Points(50, cv::Point3_<float>(nan, inf, 0)), ball.normals}}};
    for (auto& n : cases[1].cloud.normals) n = cv::Point3_<float>(0, 0, 0);
    for (auto& n : cases[2].cloud.normals) n.y = nan;
    cases[4].cloud.normals.resize(50);
    cases[5].cloud.normals.resize(50);
    for (const Case& k : cases) {
        Points vertices(4, cv::Point3_<float>(1, 2, 3));
        Faces faces(2, {0, 1, 2});
        korvilan::poissonReconSettings().PointWeight.value = 0.0f;
        korvilan::computeMesh_cuttingEdge(k.cloud.points, k.cloud.normals, &vertices, &faces, 2);
        EXPECT_TRUE(vertices.empty()) << k.name;
        EXPECT_TRUE(faces.empty()) << k.name;
        EXPECT_EQ(korvilan::poissonReconSettings().PointWeight.value, 2.0f) << k.name;
    }
}

}  // namespace
