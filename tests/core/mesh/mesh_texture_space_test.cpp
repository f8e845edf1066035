/*
 * Checks the functions that place a mesh in texture space: wrapping a panorama round a sphere,
 * masking the pixels that faces cover, finding room for a new colour and scaling coordinates.
 * Texture and uvMapping sit side by side in the mesh's parametrization, with the mapping in pixels
 * until it is normalised. The free-space search has to avoid pixels that computeUvMask marks,
 * which one test confirms with a separately built mask. The remaining tests cover scaling about a
 * point, adding an alpha channel and collecting boundary vertices.
 */
#include "core/mesh/mesh_texture_space.h"

#include "core/mesh_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>

using korvilan::Mesh;
using testing_support::LogCapture;

namespace {

// Random pixels make a shifted copy detectable, which a plain colour would not. The upper bound of
// randu is exclusive, so values run from 0 to 255.
cv::Mat panorama(int cols, int rows) {
    cv::Mat p(rows, cols, CV_8UC3);
    cv::randu(p, 0, 256);
    return p;
}

// Makes a one-corner face for each point, so uvMapping[i][0] belongs to corner i and no face can
// straddle the seam.
Mesh singleFace(const std::vector<cv::Point3f>& corners) {
    Mesh m;
    m.vertices = corners;
    for (size_t i = 0; i < corners.size(); ++i) m.faces.push_back({i});
    return m;
}

}  // namespace

TEST(BackgroundSphere, WidensTextureAndMapsAxes) {
    const cv::Mat pano = panorama(1000, 500);
    Mesh m = singleFace({{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {-1, -1e-7f, 0}});
    korvilan::textureBackgroundSphere(pano, m);
    const cv::Mat& t = m.parametrization.texture;
    // A quarter of the width is added: 1000 + 250 columns, the extra ones repeating columns 0 to
    // 249. Fatal because the rectangles below must lie inside the texture.
    ASSERT_EQ(t.size(), cv::Size(1250, 500));
    EXPECT_EQ(cv::norm(t(cv::Rect(1000, 0, 250, 500)), pano(cv::Rect(0, 0, 250, 500)), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(t(cv::Rect(0, 0, 1000, 500)), pano, cv::NORM_INF), 0);
    const auto& uv = m.parametrization.uvMapping;
    ASSERT_EQ(uv.size(), 4u);
    // The expected coordinates belong to the directions as passed in, although the call also turns
    // the vertices in place. The two poles along z land on the top and bottom borders.
    EXPECT_NEAR(uv[0][0].y, 0.0, 1e-9);
    EXPECT_NEAR(uv[1][0].y, 500.0, 1e-9);
    // The two points are almost equal but lie on either side of the seam. Their columns 1125 and
    // 125 are one panorama width apart and show the same pixels, because column 1125 repeats
    // column 125.
    EXPECT_NEAR(uv[2][0].x, 1125.0, 1e-3);
    EXPECT_NEAR(uv[3][0].x, 125.0, 1e-3);
    // Turned by -pi/2 about x: +z goes to +y.
    EXPECT_NEAR(m.vertices[0].x, 0, 1e-6);
    EXPECT_NEAR(m.vertices[0].y, 1, 1e-6);
    EXPECT_NEAR(m.vertices[0].z, 0, 1e-6);

    // A face across the seam reads the wrapped strip; the origin gives a NaN v.
    Mesh seam;
    seam.vertices = {{-1, 1e-3f, 0}, {-1, -1e-3f, 0}, {-1, 0, 0.1f}, {0, 0, 0}};
    seam.faces = {{0, 1, 2}, {3, 3, 3}};
    korvilan::textureBackgroundSphere(pano, seam);
    // Left alone, the second corner would land near column 125 and the others near 1125,
    // stretching the triangle across the whole picture. It has to move right by 1000.
    for (const cv::Point2d& p : seam.parametrization.uvMapping[0]) EXPECT_GT(p.x, 1000.0);
    EXPECT_TRUE(std::isnan(seam.parametrization.uvMapping[1][0].y));
}

TEST(FaceMask, RoundsCornersAndDropsPolygonsOutside) {
    cv::Mat mask = cv::Mat::zeros(4, 4, CV_8UC1);
    // Coordinates are rounded before the bounds test: -0.4 becomes 0 and stays inside, while -0.6
    // becomes -1 and drops the whole polygon.
    korvilan::fillFaceMask({{-0.4, 0}, {3, 0}, {3, 3}}, mask, cv::Scalar(255));
    EXPECT_GT(cv::countNonZero(mask), 0);
    EXPECT_EQ(mask.at<uchar>(0, 0), 255);
    mask.setTo(0);
    korvilan::fillFaceMask({{-0.6, 0}, {3, 0}, {3, 3}}, mask, cv::Scalar(255));
    korvilan::fillFaceMask({}, mask, cv::Scalar(255));
    EXPECT_EQ(cv::countNonZero(mask), 0);

    cv::Mat uvMask;
    // The mask is 6 wide and 3 high and is allocated by the call. The first triangle covers three
    // pixels; the second has corners outside and adds none.
    korvilan::computeUvMask({{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}, {9, 5}, {5, 6}}}, cv::Size(6, 3), uvMask);
    EXPECT_EQ(uvMask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(uvMask), 3);
}

TEST(FreeUvSpace, FindsFirstFreeRectangleAndPaintsIt) {
    Mesh m;
    m.parametrization.texture = cv::Mat(8, 8, CV_8UC3, cv::Scalar(9, 9, 9));
    // All corners coincide, so just pixel (0,0) is taken. Both (1,0) and (0,1) would fit a 2 by 2
    // window, and the answer shows that the search runs along a row first.
    m.parametrization.uvMapping = {{{0, 0}, {0, 0}, {0, 0}}};
    cv::Point topLeft;
    ASSERT_TRUE(korvilan::findFreeUvSpace(m, cv::Size(2, 2), topLeft));
    EXPECT_EQ(topLeft, cv::Point(1, 0));

    Mesh small;
    small.parametrization.texture = cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(0));
    // A window as large as the texture is turned down even here, where no face covers a pixel.
    EXPECT_FALSE(korvilan::findFreeUvSpace(small, cv::Size(4, 4), topLeft));
    {
        LogCapture log;
        EXPECT_FALSE(korvilan::findFreeUvSpace(Mesh(), cv::Size(1, 1), topLeft));
        EXPECT_TRUE(log.contains("empty texture!", google::GLOG_ERROR));
    }

    Mesh paint;
    paint.parametrization.texture = cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(0));
    paint.parametrization.uvMapping = {{{0, 0}, {19, 0}, {19, 6}}, {{0, 0}, {4, 19}, {0, 19}}};
    cv::Mat mask;
    korvilan::computeUvMask(paint.parametrization.uvMapping, cv::Size(20, 20), mask);
    // Run before painting to learn the expected place. The second search gives the same one
    // because the mapping has not changed, and the centre is the corner plus 3 / 2 = 1 in whole
    // numbers.
    ASSERT_TRUE(korvilan::findFreeUvSpace(paint, cv::Size(3, 3), topLeft));
    cv::Point2d centre;
    korvilan::findUvSpaceForColor(paint, centre, cv::Size(3, 3), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(centre, cv::Point2d(topLeft.x + 1, topLeft.y + 1));
    const cv::Mat painted = paint.parametrization.texture(cv::Rect(topLeft, cv::Size(3, 3)));
    EXPECT_EQ(cv::norm(painted, cv::Mat(3, 3, CV_8UC3, cv::Scalar(1, 2, 3)), cv::NORM_INF), 0);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(topLeft, cv::Size(3, 3)))), 0);
}

TEST(FreeUvSpace, FallsBackToTheClosestColourWindow) {
    Mesh m;
    m.parametrization.texture = cv::Mat(6, 6, CV_8UC3, cv::Scalar(200, 200, 200));
    m.parametrization.texture(cv::Rect(3, 1, 2, 2)).setTo(cv::Scalar(10, 20, 30));
    // The quad covers the full 6 by 6 texture, which forces the fallback. The matching patch
    // starts at (3,1), so its centre is (3 + 1, 1 + 1) = (4,2).
    m.parametrization.uvMapping = {{{0, 0}, {5, 0}, {5, 5}, {0, 5}}};
    // A plain assignment would share the pixels and hide any change, so the check that nothing was
    // painted needs a clone.
    const cv::Mat before = m.parametrization.texture.clone();
    LogCapture log;
    cv::Point2d centre(-1, -1);
    korvilan::findUvSpaceForColor(m, centre, cv::Size(2, 2), cv::Vec3b(10, 20, 30));
    EXPECT_TRUE(log.contains("No free space!", google::GLOG_WARNING));
    EXPECT_EQ(centre, cv::Point2d(4, 2));
    EXPECT_EQ(cv::norm(before, m.parametrization.texture, cv::NORM_INF), 0);
}

TEST(VertexSets, MeanPointAndScaling) {
    std::vector<cv::Point3f> points = {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {2, 4, 6}};
    EXPECT_EQ(korvilan::meanPoint(points), cv::Point3d(1, 2, 1.5));
    {
        LogCapture log;
        EXPECT_EQ(korvilan::meanPoint({}), cv::Point3d(0, 0, 0));
        EXPECT_TRUE(log.contains("Could not find mean point of empty set of points!", google::GLOG_WARNING));
    }
    std::vector<cv::Point3f> scaled = points;
    korvilan::scaleModel(scaled, 2.0f);
    for (size_t i = 0; i < points.size(); ++i) {
        // Scaling is about the mean point: (2,4,6) becomes (1,2,4.5) * 2 + (1,2,1.5) = (3,6,10.5).
        // These values are exact in float, so equality holds.
        EXPECT_EQ(scaled[i], (points[i] - cv::Point3f(1, 2, 1.5f)) * 2.0f + cv::Point3f(1, 2, 1.5f));
    }
    scaled = points;
    LogCapture log;
    // A factor this close to 1 is skipped with a message, and a negative one is refused with an
    // error. Neither may move a point, so one comparison covers both calls.
    korvilan::scaleModel(scaled, 1.0000005f);
    korvilan::scaleModel(scaled, -1.0f);
    EXPECT_EQ(scaled, points);
    EXPECT_TRUE(log.contains("Scaling can be skipped!"));
    EXPECT_TRUE(log.contains("Wrong scale: -1", google::GLOG_ERROR));
    korvilan::scaleModelPivot(scaled, 3.0f, cv::Point3f(0, 0, 0));
    EXPECT_EQ(scaled[3], cv::Point3f(6, 12, 18));
}

TEST(TextureHelpers, FourChannelsAndCoordinateScaling) {
    cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    korvilan::cvtTextureToBGRA(bgr);
    EXPECT_EQ(bgr.type(), CV_8UC4);
    EXPECT_EQ(bgr.at<cv::Vec4b>(1, 1), cv::Vec4b(1, 2, 3, 255));
    korvilan::cvtTextureToBGRA(bgr);
    EXPECT_EQ(bgr.type(), CV_8UC4);
    cv::Mat gray(2, 2, CV_8UC1);
    // The message holds the macro CV_8UC4 already expanded, (0 & 7) + (3 << 3) = 24, so the
    // expected text depends on how OpenCV defines it.
    EXPECT_CHECK_FAILURE(korvilan::cvtTextureToBGRA(gray),
                         "texture.type() == (((0) & ((1 << 3) - 1)) + (((4)-1) << 3))");

    std::vector<std::vector<cv::Point2d>> uv = {{{50, 25}, {100, 0}}};
    korvilan::normalizeMapping(uv, 100, 50);
    // The reciprocals are taken in single precision.
    EXPECT_EQ(uv[0][0], cv::Point2d(50.0 * double(1.0f / 100), 25.0 * double(1.0f / 50)));
    korvilan::denormalizeMapping(uv, cv::Size(100, 50));
    // 1.0f / 100 is slightly below 0.01, so the round trip gives about 99.999998 rather than 100,
    // and the expected value repeats the same steps.
    EXPECT_EQ(uv[0][1], cv::Point2d(100.0 * double(1.0f / 100) * 100, 0));
    EXPECT_CHECK_FAILURE(korvilan::normalizeMapping(uv, 0, 50), "width > 0 && height > 0");
}

TEST(TextureHelpers, BoundaryVertices) {
    std::vector<size_t> boundary = {7};
    // Just the edge between 1 and 2 is shared, and the four outer edges touch vertices 0 to 3. The
    // 7 already in the list is kept and the result comes out sorted.
    korvilan::computeBoundaryVertices({{0, 1, 2}, {1, 3, 2}}, boundary);
    EXPECT_EQ(boundary, (std::vector<size_t>{0, 1, 2, 3, 7}));
    // Needed because the call adds to the list. A closed tetrahedron has no open edge, so nothing
    // is added.
    boundary.clear();
    korvilan::computeBoundaryVertices(mesh_fixtures::cornerTetrahedron().faces, boundary);
    EXPECT_TRUE(boundary.empty());
}
