#include "texturing/mesh_graph/mesh_graph.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <limits>
#include <vector>

using namespace mesh_graph;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

using Matrix = std::vector<std::vector<double>>;

Matrix floydWarshall(Matrix d) {
    const size_t n = d.size();
    for (size_t k = 0; k < n; ++k) {
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                if (d[i][k] + d[k][j] < d[i][j]) d[i][j] = d[i][k] + d[k][j];
            }
        }
    }
    return d;
}

// Integer lengths keep every path sum exact, whatever the order of additions.
Matrix randomGraph(size_t n, double density, int seed) {
    cv::RNG rng{uint64(seed)};
    Matrix d(n, std::vector<double>(n, kInf));
    for (size_t i = 0; i < n; ++i) {
        d[i][i] = 0;
        for (size_t j = 0; j < i; ++j) {
            if (rng.uniform(0.0, 1.0) < density) d[i][j] = d[j][i] = double(rng.uniform(1, 50));
        }
    }
    return d;
}

Vertex vertexAt(double x, bool coloured, cv::Vec3b colour = {0, 0, 0}) {
    Vertex v;
    v.x = x;
    v.needsColor = !coloured;
    v.color = colour;
    return v;
}

void link(std::vector<Vertex>& vertices, int a, int b) {
    vertices[size_t(a)].neighbors.push_back(b);
    vertices[size_t(b)].neighbors.push_back(a);
}

}  // namespace

TEST(GraphDistanceMatrix, EqualsFloydWarshallOnRandomGraphs) {
    const struct {
        size_t n;
        double density;
    } cases[] = {{1, 0}, {2, 1}, {7, 0.3}, {40, 0.05}, {40, 0.6}, {150, 0.03}};
    int seed = 1;
    for (const auto& c : cases) {
        Matrix d = randomGraph(c.n, c.density, seed++);
        const Matrix expected = floydWarshall(d);
        computeGraphDistanceMatrix(d);
        EXPECT_EQ(d, expected) << c.n << " vertices, density " << c.density;
    }
}

TEST(ColourPropagation, AChainTakesItsSourceColourUpToTheClusterCap) {
    // A chain of 4000 vertices coloured only at its start: the first cluster holds the first
    // 3000 in breadth-first order and takes that colour, the rest reach no source.
    std::vector<Vertex> vertices;
    vertices.push_back(vertexAt(0, true, {10, 20, 30}));
    for (int i = 1; i < 4000; ++i) {
        vertices.push_back(vertexAt(0.01 * i, false));
        link(vertices, i - 1, i);
        if (i % 3 == 0) link(vertices, i - 1, i);  // repeated entries change nothing
    }
    EXPECT_TRUE(propagateColors(vertices, vertices.size()));
    EXPECT_EQ(vertices[1].color, cv::Vec3b(10, 20, 30));
    EXPECT_EQ(vertices[2999].color, cv::Vec3b(10, 20, 30));
    EXPECT_TRUE(vertices[2999].needsColor);
    EXPECT_EQ(vertices[3000].color, cv::Vec3b(0, 0, 0));
    EXPECT_EQ(vertices[3999].color, cv::Vec3b(0, 0, 0));
    EXPECT_EQ(vertices[0].color, cv::Vec3b(10, 20, 30));
}

TEST(ColourPropagation, APassThatReachesNoSourceKeepsTheEstimate) {
    // White and black at equal distance: the first pass gives their mean, which lies beyond the
    // second pass's radius from both; that pass keeps the mean instead of dividing by zero.
    std::vector<Vertex> vertices = {vertexAt(0, true, {255, 255, 255}), vertexAt(1, false), vertexAt(2, true)};
    link(vertices, 0, 1);
    link(vertices, 1, 2);
    EXPECT_TRUE(propagateColors(vertices, vertices.size()));
    EXPECT_EQ(vertices[1].color, cv::Vec3b(128, 128, 128));  // 127.5, ties to even
}

TEST(ColourPropagation, ASourceAtDistanceZeroGivesItsColour) {
    // An edge sample on a vertex (a degenerate edge) weighs infinitely: the estimate is its colour,
    // the limit of the weighting, not the black start kept for want of a finite mean.
    std::vector<Vertex> vertices = {vertexAt(0, false), vertexAt(1, true, {255, 255, 255})};
    link(vertices, 0, 1);
    Vertex sample = vertexAt(0, true, {0, 90, 180});
    sample.neighbors = {0, 1};
    vertices.push_back(sample);
    EXPECT_TRUE(propagateColors(vertices, 2));
    EXPECT_EQ(vertices[0].color, cv::Vec3b(0, 90, 180));
}

TEST(ColourPropagation, EdgeSamplesAreSourcesAndBottomVerticesStayOut) {
    std::vector<Vertex> vertices = {vertexAt(0, false), vertexAt(1, false), vertexAt(5, false)};
    link(vertices, 0, 1);
    vertices[2].onBottom = true;
    link(vertices, 1, 2);
    Vertex sample = vertexAt(0.5, true, {0, 90, 180});
    sample.neighbors = {0, 1, 2};
    vertices.push_back(sample);
    EXPECT_TRUE(propagateColors(vertices, 3));
    EXPECT_EQ(vertices[0].color, cv::Vec3b(0, 90, 180));
    EXPECT_EQ(vertices[1].color, cv::Vec3b(0, 90, 180));
    EXPECT_EQ(vertices[2].color, cv::Vec3b(0, 0, 0));

    std::vector<Vertex> coloured = {vertexAt(0, true), vertexAt(1, true)};
    link(coloured, 0, 1);
    EXPECT_FALSE(propagateColors(coloured, 2));
}

namespace {

std::vector<InpaintingFace> blockFaces(int count) {
    std::vector<InpaintingFace> faces(static_cast<size_t>(count));
    for (InpaintingFace& f : faces) {
        f.needsInpainting = true;
        f.vertexIndices = {0, 1, 2};
    }
    return faces;
}

}  // namespace

TEST(FaceBlocks, LayoutGrowsTheTextureByRingsOfBlocks) {
    // No block face: the texture only rounds up to multiples of 16.
    cv::Mat texture(20, 33, CV_8UC3, cv::Scalar(1, 2, 3)), mask(20, 33, CV_8UC1, cv::Scalar(255));
    InpaintingFace textured;
    textured.uvs = {{1, 2}, {3, 4}, {5, 6}};
    std::vector<InpaintingFace> faces = {textured};
    EXPECT_EQ(layoutFaceBlocks(texture, mask, faces), 0);
    EXPECT_EQ(texture.size(), cv::Size(48, 32));
    EXPECT_EQ(texture.at<cv::Vec3b>(19, 32), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(texture.at<cv::Vec3b>(20, 32), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(faces[0].uvs[0], cv::Point2d(1, 2));

    // One block face on a 16 x 16 texture: one ring, the content moves to (16, 16).
    texture = cv::Mat(16, 16, CV_8UC3, cv::Scalar(9, 9, 9));
    mask = cv::Mat(16, 16, CV_8UC1, cv::Scalar(255));
    faces = blockFaces(1);
    faces.push_back(textured);
    EXPECT_EQ(layoutFaceBlocks(texture, mask, faces), 16);
    EXPECT_EQ(texture.size(), cv::Size(48, 48));
    EXPECT_EQ(texture.at<cv::Vec3b>(16, 16), cv::Vec3b(9, 9, 9));
    EXPECT_EQ(texture.at<cv::Vec3b>(15, 15), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(faces[0].uvs, std::vector<cv::Point2d>{cv::Point2d(0, 0)});
    EXPECT_EQ(faces[1].uvs[0], cv::Point2d(17, 18));
    EXPECT_EQ(cv::countNonZero(mask), 16 * 16 + 16 * 16);

    // Nine blocks: the first ring clockwise from its top-left, its last just below that corner,
    // then the next ring.
    texture = cv::Mat(16, 16, CV_8UC3);
    mask = cv::Mat::zeros(16, 16, CV_8UC1);
    faces = blockFaces(9);
    EXPECT_EQ(layoutFaceBlocks(texture, mask, faces), 32);
    const cv::Point2d expected[] = {{0, 0}, {16, 0}, {32, 0}, {48, 0}, {64, 0}, {64, 16}, {64, 32}, {64, 48}, {64, 64}};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(faces[size_t(i)].uvs[0], expected[i]) << i;

    cv::Mat narrow(16, 15, CV_8UC3), narrowMask(16, 15, CV_8UC1);
    faces = blockFaces(1);
    EXPECT_THROW(layoutFaceBlocks(narrow, narrowMask, faces), cv::Exception);
}

TEST(FaceBlocks, OneRingTurnsAtItsCorners) {
    // K (2R + 2C + K) >= count: five blocks still fit one ring around a 16 x 16 texture.
    cv::Mat texture(16, 16, CV_8UC3), mask = cv::Mat::zeros(16, 16, CV_8UC1);
    std::vector<InpaintingFace> faces = blockFaces(5);
    EXPECT_EQ(layoutFaceBlocks(texture, mask, faces), 16);
    const cv::Point2d expected[] = {{0, 0}, {16, 0}, {32, 0}, {32, 16}, {32, 32}};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(faces[size_t(i)].uvs[0], expected[i]) << i;
}

TEST(FaceBlocks, InterpolationMatrixRowsAreConvexWeights) {
    const cv::Mat m = blockInterpolationMatrix();
    ASSERT_EQ(m.size(), cv::Size(63, 256));
    for (int r = 0; r < m.rows; ++r) {
        EXPECT_NEAR(cv::sum(m.row(r))[0], 1.0, 1e-12) << r;
        double minimum;
        cv::minMaxLoc(m.row(r), &minimum);
        EXPECT_GE(minimum, 0.0);
    }
    // Corner squares copy their corner, the outer bands the two samples anchored there.
    EXPECT_EQ(m.at<double>(16 * 1 + 1, 0), 1.0);
    EXPECT_EQ(m.at<double>(16 * 0 + 15, 1), 1.0);
    EXPECT_EQ(m.at<double>(16 * 15 + 0, 2), 1.0);
    EXPECT_EQ(m.at<double>(16 * 2 + 12, 3), 0.5);  // (2, 12) on edge (0, 1): rows 3 and 4
    EXPECT_EQ(m.at<double>(16 * 2 + 12, 4), 0.5);
    EXPECT_EQ(m.at<double>(16 * 12 + 3, 43), 0.5);  // (12, 3) on edge (1, 2): rows 43 and 44
}

TEST(FaceBlocks, ABlockWithoutSamplesBlendsItsCornerColours) {
    std::vector<Vertex> vertices = {vertexAt(0, false, {200, 0, 0}), vertexAt(1, false, {0, 200, 0}),
                                    vertexAt(2, false, {0, 0, 200})};
    std::vector<InpaintingFace> faces = blockFaces(1);
    faces[0].uvs = {cv::Point2d(16, 0)};
    cv::Mat texture = cv::Mat::zeros(16, 48, CV_8UC3);
    paintFaceBlocks(vertices, faces, texture);
    EXPECT_EQ(texture.at<cv::Vec3b>(0, 16), cv::Vec3b(200, 0, 0));   // corner 0 at the top-left
    EXPECT_EQ(texture.at<cv::Vec3b>(15, 16), cv::Vec3b(0, 200, 0));  // corner 1 at the left foot
    EXPECT_EQ(texture.at<cv::Vec3b>(0, 31), cv::Vec3b(0, 0, 200));   // corner 2 at the top right
    EXPECT_EQ(texture.at<cv::Vec3b>(0, 15), cv::Vec3b(0, 0, 0));      // nothing outside the block
    const cv::Vec3b middle = texture.at<cv::Vec3b>(6, 22);
    EXPECT_NEAR(middle[0] + middle[1] + middle[2], 200, 2);
}
