/*
 * Pins when computeVisibility marks a face as visible and when it sets the second flag, which
 * follows its own normal threshold. One test renders a sphere with renderMesh and feeds the images
 * on; the others paint the index, mask and depth images by hand, so that one rule at a time
 * decides. The defaults in Images and Params let a face inside the image pass, and a test changes
 * just the inputs of its rule. The rules covered are the image margin, the normals, pixel
 * coverage, depth edges and the input checks.
 */
#include "mesh/rendering/camera_visibility.h"
#include "mesh/rendering/mesh_renderer.h"

#include "core/mesh/mesh_geometry.h"
#include "mesh_fixtures.h"
#include "render_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using mesh_fixtures::makeCamera;
using P3 = cv::Point3_<float>;
using Flags = std::vector<unsigned char>;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Camera of focal length 8 over a 100 x 100 image: a vertex given as pixel (u, v) at depth z
// sits at (u z / 8, v z / 8, z) and projects exactly onto (u, v).
const PinholeCamera& smallCamera() {
    static const PinholeCamera camera = makeCamera(8, 8, 0, 0, cv::Size(100, 100));
    return camera;
}

// Inverse of the projection u = 8 x / z: pixel 40 at depth 2 gives x = 10, and 8 * 10 / 2 = 40.
// Dividing by 8, a power of two, adds no rounding, so at depth 1 the margin cases below hit their
// limits exactly.
P3 atPixel(float u, float v, float z) { return P3(u * z / 8, v * z / 8, z); }

korvilan::Mesh triangleAt(const P3& a, const P3& b, const P3& c) {
    korvilan::Mesh mesh = mesh_fixtures::makeMesh({a, b, c}, {{0, 1, 2}});
    // The normals are set by hand and need not match the triangle's winding. With z = 1 they pass
    // the thresholds used in these tests.
    mesh.verticesNormals.assign(3, P3(0, 0, 1));
    return mesh;
}

// Rendered images over the whole image that show face `face` at depth `depth` everywhere.
struct Images {
    // The three images are sized like rect and hold the pixels inside it, so a test that shrinks
    // rect must crop them too.
    cv::Rect rect{0, 0, 100, 100};
    cv::Mat faceIndices, mask, depth;
    Images(int face = 0, float depthValue = 1.0f)
        : faceIndices(100, 100, CV_32SC1, cv::Scalar(face)),
          mask(100, 100, CV_8UC1, cv::Scalar(255)),
          depth(100, 100, CV_32FC1, cv::Scalar(depthValue)) {}
};

struct Params {
    // No unit normal has a z below -2, so both normal tests are off by default.
    float normal = -2, secondNormal = -2, depthTolerance = 0, minRatio = 0.2f;
    bool filterBorder = false;
    float edgeThreshold = 0.05f;
    int dilation = 0;
    cv::Mat mask;
};

std::pair<Flags, Flags> visibility(const korvilan::Mesh& mesh, const Images& images, const Params& p = Params(),
                                   const PinholeCamera& camera = smallCamera()) {
    Flags visible, second;
    // Pose() leaves the mesh in camera coordinates, which is why atPixel can place vertices
    // directly. The thresholds are positional and mostly float, so a swapped pair would still
    // compile.
    computeVisibility(mesh, camera, Pose(), images.faceIndices, images.mask, images.depth, images.rect, visible, second,
                      p.normal, p.secondNormal, p.depthTolerance, p.minRatio, p.filterBorder, p.edgeThreshold,
                      p.dilation, p.mask);
    return {visible, second};
}

const korvilan::Mesh& middleTriangle() {
    static const korvilan::Mesh mesh = triangleAt(atPixel(30, 30, 1), atPixel(70, 30, 1), atPixel(50, 70, 1));
    return mesh;
}

TEST(ComputeVisibility, SphereShowsItsFrontAndHidesItsBack) {
    korvilan::Mesh mesh;
    mesh_fixtures::makeIcosphere(3, mesh.vertices, mesh.faces);
    korvilan::computeVerticesNormals(mesh.vertices, mesh.faces, mesh.verticesNormals);
    const PinholeCamera camera = makeCamera(300, 300, 100, 100, cv::Size(200, 200));
    const PoseRT pose = mesh_fixtures::makePose(0, 0, 0, 0, 0, 4);
    Images images;
    renderMesh(mesh, camera, pose, images.rect, &images.mask, &images.faceIndices, &images.depth);
    Flags visible, second;
    // Takes the inverse of the pose that was given to renderMesh.
    computeVisibility(mesh, camera, Pose(pose.inv()), images.faceIndices, images.mask, images.depth, images.rect,
                      visible, second, -2, 0.5f, 0, 0.2f, false, 0.05f, 4, cv::Mat());
    ASSERT_EQ(visible.size(), mesh.faces.size());
    int front = 0, back = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        // The mesh is moved 4 along z and the camera stands at the origin, so the shifted centre
        // is also the viewing direction towards the face.
        const P3 centre = korvilan::computeFaceCenter(mesh.vertices, mesh.faces[f]) + P3(0, 0, 4);
        const P3 normal = korvilan::computeFaceNormal(mesh.vertices, mesh.faces[f]);
        // Cosine between normal and viewing direction: negative faces the camera, positive faces
        // away. Faces between -0.3 and 0.3 lie near the outline, where few pixels decide, and are
        // not checked.
        const double facing = normal.dot(centre) / (cv::norm(normal) * cv::norm(centre));
        if (facing < -0.3) {
            ++front;
            EXPECT_EQ(visible[f], 255) << f;
        } else if (facing > 0.3) {
            ++back;
            EXPECT_EQ(visible[f], 0) << f;
        }
        // Outward normals have local z of at least 0.5 only on the far side.
        if (facing < -0.1) {
            EXPECT_EQ(second[f], 0) << f;
        }
    }
    // Guards against a pass in which hardly any face reached the checks above.
    EXPECT_GT(front, 300);
    EXPECT_GT(back, 300);
}

TEST(ComputeVisibility, ImageMarginAndNearLimit) {
    struct Case {
        const char* name;
        P3 corner;
        bool visible;
    };
    // The limits are strict at the margin, u > 4 and u + 4 < 100, so 96 fails and 95.5 passes. The
    // depth limit includes its end, 0.1. One corner outside is enough to hide the face.
    const Case cases[] = {
        {"u = 4.0", atPixel(4.0f, 50, 1), false},         {"u = 4.5", atPixel(4.5f, 50, 1), true},
        {"v = 4.0", atPixel(50, 4.0f, 1), false},         {"u + 4 = width", atPixel(96, 50, 1), false},
        {"u + 4.5 = width", atPixel(95.5f, 50, 1), true}, {"v + 4 = height", atPixel(50, 96, 1), false},
        {"z = 0.1", atPixel(50, 50, 0.1f), true},         {"z = 0.0999", atPixel(50, 50, 0.0999f), false},
        // A corner without a position in the image, or far beyond it, is not inside either.
        {"NaN x", P3(kNan, 5, 1), false},                 {"NaN z", P3(5, 5, kNan), false},
        {"infinite x", P3(kInf, 5, 1), false},            {"u = 8e12", P3(1e12f, 5, 1), false},
    };
    // Depth is the same everywhere, so there is no edge to filter and both settings must agree.
    Params borders;
    borders.filterBorder = true;
    for (const Case& c : cases) {
        const korvilan::Mesh mesh = triangleAt(c.corner, atPixel(40, 40, 1), atPixel(60, 45, 1));
        for (const Params& p : {Params(), borders}) {
            const auto flags = visibility(mesh, Images(), p);
            EXPECT_EQ(flags.first[0], c.visible ? 255 : 0) << c.name;
            EXPECT_EQ(flags.second, flags.first) << c.name;
        }
    }
}

TEST(ComputeVisibility, NormalTestsUseOnlyUnitNormals) {
    struct Case {
        const char* name;
        P3 normal;
        unsigned char visible, second;
    };
    // Makes (0, s, 0.5) a unit vector: 0.75 + 0.25 = 1. Its z lies between the thresholds 0.4 and
    // 0.6, so it clears the first flag and keeps the second.
    const float s = std::sqrt(0.75f);
    const Case cases[] = {
        {"z above both", P3(0, 0, 1), 255, 255},     {"z between", P3(0, s, 0.5f), 0, 255},
        {"z below both", P3(0, s, -0.5f), 0, 0},     {"zero normal", P3(0, 0, 0), 255, 255},
        {"length 1.01", P3(0, 0, -1.01f), 255, 255},
    };
    Params p;
    p.normal = 0.6f;
    p.secondNormal = 0.4f;
    for (const Case& c : cases) {
        korvilan::Mesh mesh = middleTriangle();
        // Changes one vertex of three, so a single failing normal has to clear the flag.
        mesh.verticesNormals[1] = c.normal;
        const auto flags = visibility(mesh, Images(), p);
        EXPECT_EQ(flags.first[0], c.visible) << c.name;
        EXPECT_EQ(flags.second[0], c.second) << c.name;
    }
}

TEST(ComputeVisibility, CoverageRatioCountsPixelsWithDepth) {
    // Ten polygon pixels with depth, of which `shown` show the face.
    auto run = [](int shown) {
        // Starts with no face shown and no depth anywhere, as NaN stands for a missing depth. The
        // ten pixels then set in row 45, columns 45 to 54, lie inside the triangle, which spans
        // 37.5 to 62.5 there.
        Images images(-1, std::numeric_limits<float>::quiet_NaN());
        for (int k = 0; k < 10; ++k) {
            images.depth.at<float>(45, 45 + k) = 1.0f;
            if (k < shown) images.faceIndices.at<int>(45, 45 + k) = 0;
        }
        return visibility(middleTriangle(), images).first[0];
    };
    EXPECT_EQ(run(2), 255);  // exactly a fifth passes a ratio of 0.2
    EXPECT_EQ(run(1), 0);
    // No pixel with depth: ratio 1.
    EXPECT_EQ(visibility(middleTriangle(), Images(-1, std::numeric_limits<float>::quiet_NaN())).first[0], 255);

    // Another face shown: scored by how far the face lies behind it, with a tolerance.
    struct Case {
        float renderedDepth, tolerance, minRatio;
        unsigned char visible;
    };
    // The face lies at depth 1. Behind a surface at 0.5 with tolerance 1 it scores between 0.4 and
    // 0.6, in line with 1 - 0.5 / 1 = 0.5. In front of one at 1.5 it reaches at least 0.99. With
    // tolerance 0 nothing may lie in front of it.
    const Case cases[] = {{0.5f, 1, 0.6f, 0}, {0.5f, 1, 0.4f, 255}, {1.5f, 1, 0.99f, 255}, {0.5f, 0, 0.2f, 0}};
    for (const Case& c : cases) {
        Params p;
        p.depthTolerance = c.tolerance;
        p.minRatio = c.minRatio;
        EXPECT_EQ(visibility(middleTriangle(), Images(7, c.renderedDepth), p).first[0], c.visible)
            << c.renderedDepth << " " << c.tolerance << " " << c.minRatio;
    }

    // The extra mask narrows the rendered one.
    Params masked;
    // Masked pixels still count as covered; left out of the count, they would give ratio 1, as
    // with no depth at all, and the face would stay visible.
    masked.mask = cv::Mat(100, 100, CV_8UC1, cv::Scalar(0));
    EXPECT_EQ(visibility(middleTriangle(), Images(), masked).first[0], 0);
}

TEST(ComputeVisibility, FacesWithoutSolvablePlaneOrBoxKeepTheirFlag) {
    testing_support::LogCapture log;
    Images empty(-1);  // nothing shows the faces: any face scored would be cleared
    // Collinear projections; a face outside the rectangle.
    korvilan::Mesh mesh = triangleAt(atPixel(40, 40, 1), atPixel(50, 50, 2), atPixel(60, 60, 3));
    EXPECT_EQ(visibility(mesh, empty).first[0], 255);
    EXPECT_TRUE(log.contains("Wrong system: ", google::GLOG_WARNING));
    empty.rect = cv::Rect(0, 0, 30, 30);
    // Cropped to the new rectangle, since the image sizes have to match it. The face then starts
    // at column 50, outside the 30 columns left.
    for (cv::Mat* image : {&empty.faceIndices, &empty.mask, &empty.depth}) *image = (*image)(empty.rect).clone();
    mesh = triangleAt(atPixel(50, 50, 1), atPixel(70, 50, 1), atPixel(60, 70, 1));
    EXPECT_EQ(visibility(mesh, empty).first[0], 255);
}

TEST(ComputeVisibility, BorderFacesAtDepthEdges) {
    Images images;
    // Puts a step from 1 to 2 at column 50, far above the edge threshold of 0.05. The middle
    // triangle spans columns 30 to 70 and lies across it; the added one ends at column 25.
    images.depth.colRange(50, 100).setTo(2.0f);
    korvilan::Mesh mesh = middleTriangle();
    mesh.vertices.push_back(atPixel(10, 10, 1));
    mesh.vertices.push_back(atPixel(25, 10, 1));
    mesh.vertices.push_back(atPixel(15, 25, 1));
    mesh.verticesNormals.assign(6, P3(0, 0, 1));
    mesh.faces.push_back({3, 4, 5});
    // Face 1 has to be shown where it lies, or the coverage test would clear it whatever the
    // border filter does.
    images.faceIndices.colRange(0, 30).setTo(1);
    Params p;
    p.filterBorder = true;
    p.dilation = 2;
    const auto flags = visibility(mesh, images, p);
    EXPECT_EQ(flags.first, (Flags{0, 255}));  // the face over the step goes, the far one stays
    // The border filter clears the first flag and leaves the second alone.
    EXPECT_EQ(flags.second, (Flags{255, 255}));

    testing_support::LogCapture log;
    // Without depth the filter is skipped with an error in the log, and both faces stay visible.
    images.depth = cv::Mat();
    EXPECT_EQ(visibility(mesh, images, p).first, (Flags{255, 255}));
    EXPECT_TRUE(log.contains("cannot filter border faces without rendered depth", google::GLOG_ERROR));
}

TEST(ComputeVisibility, EmptyRectangleAndContractViolations) {
    Images images;
    images.rect = cv::Rect(10, 10, 0, 5);
    Flags visible, second;
    computeVisibility(middleTriangle(), smallCamera(), Pose(), cv::Mat(), cv::Mat(), cv::Mat(), images.rect, visible,
                      second, 0, 0, 0, 0.2f, false, 0, 0, cv::Mat());
    // One zero, not an empty list: the flags are sized by the faces even when there is nothing to
    // look at, and empty images are accepted.
    EXPECT_EQ(visible, Flags{0});
    EXPECT_EQ(second, Flags{0});

    // Each input below breaks one rule and leaves the others intact, so the expected message names
    // the check that fired.
    korvilan::Mesh noNormals = middleTriangle();
    noNormals.verticesNormals.clear();
    korvilan::Mesh quad = middleTriangle();
    quad.faces[0].push_back(0);
    Params wrongSize, wrongType;
    wrongSize.mask = cv::Mat(50, 100, CV_8UC1, cv::Scalar(255));
    wrongType.mask = cv::Mat(100, 100, CV_16UC1, cv::Scalar(255));
    Images shortDepth;
    // One row short of the rectangle, with the right type.
    shortDepth.depth = shortDepth.depth.rowRange(0, 99);
    EXPECT_CHECK_FAILURE(visibility(middleTriangle(), Images(), wrongSize), "mask.size() == camera.imageSize");
    EXPECT_CHECK_FAILURE(visibility(middleTriangle(), Images(), wrongType),
                         "mask.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    EXPECT_CHECK_FAILURE(visibility(quad, Images()), "mesh.faces[faceIndex].size() == 3");
    EXPECT_CHECK_FAILURE(visibility(noNormals, Images()), "mesh.verticesNormals.size() == mesh.vertices.size()");
    EXPECT_CHECK_FAILURE(visibility(middleTriangle(), shortDepth), "renderedDepth must be of type");
}

}  // namespace
