/*
 * Checks the steps from landmark contours to a finished face texture: resampling closed contours,
 * filling gaps in a weight map, drawing lip and eye masks, cropping a texture and recolouring the
 * neck. Inputs are synthetic shapes whose results follow from geometry, from the equations or from
 * an independent solver, so no image files are read. The functions under test mostly work in
 * place, so the tests keep a copy of the input to compare with. Refused input is tested for the
 * message and, in many cases, for data left as it was.
 */
#include "texturing/masks/face_region_masks.h"

#include "support/matchers.h"
#include "texturing_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Marks a weight as unknown and a landmark as missing.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const double kPi = 3.14159265358979323846;

// The seed fixes the points, so a failure can be repeated; coordinates lie between -1 and 1.
std::vector<cv::Point2f> randomContour(int count, int seed) {
    cv::RNG rng{uint64(seed)};
    std::vector<cv::Point2f> points(static_cast<size_t>(count));
    for (cv::Point2f& p : points) p = cv::Point2f(rng.uniform(-1.0f, 1.0f), rng.uniform(-1.0f, 1.0f));
    return points;
}

// Points at equal angles, starting at (centre.x + a, centre.y). The start is not repeated at the
// end, as the contour functions close the loop themselves.
std::vector<cv::Point2f> ellipse(cv::Point2f centre, float a, float b, int count) {
    std::vector<cv::Point2f> points;
    for (int i = 0; i < count; ++i) {
        const double t = 2 * kPi * i / count;
        points.emplace_back(centre.x + a * float(std::cos(t)), centre.y + b * float(std::sin(t)));
    }
    return points;
}

// 68 landmarks with both eyes and both lip lines as ellipses, the rest far away.
std::vector<cv::Point2f> faceLandmarks() {
    std::vector<cv::Point2f> landmarks(68, cv::Point2f(0, 0));
    const auto place = [&](size_t first, const std::vector<cv::Point2f>& points) {
        for (size_t i = 0; i < points.size(); ++i) landmarks[first + i] = points[i];
    };
    // The four calls fill indices 36..41, 42..47, 48..59 and 60..67: two eyes of 6 points, the
    // outer lip line of 12 and the inner one of 8. Indices 0..35 stay at the origin.
    place(36, ellipse({60, 60}, 16, 8, 6));
    place(42, ellipse({140, 60}, 16, 8, 6));
    place(48, ellipse({100, 150}, 40, 20, 12));
    place(60, ellipse({100, 150}, 20, 6, 8));
    return landmarks;
}

}  // namespace

// Output point k * n must be input point k. For the case {5, 2, 3} there are 15 points, with the
// inputs at 0, 3, 6, 9 and 12. The cases with two points cover the shortest contour accepted, once
// with r larger than the number of points.
TEST(InterpolateContour, ReproducesItsInputAtEveryNthPoint) {
    const struct {
        int count, r, n;
    } cases[] = {{2, 1, 2}, {2, 3, 2}, {5, 2, 3}, {12, 5, 10}, {17, 4, 7}};
    for (const auto& c : cases) {
        // The seed differs from case to case, for example 2 * 31 + 1 = 63 and 5 * 31 + 2 = 157.
        const std::vector<cv::Point2f> input = randomContour(c.count, c.count * 31 + c.r);
        std::vector<cv::Point2f> points = input;
        interpolateContour(points, c.r, c.n);
        ASSERT_EQ(points.size(), size_t(c.count * c.n));
        for (int k = 0; k < c.count; ++k) {
            EXPECT_NEAR(points[size_t(k * c.n)].x, input[size_t(k)].x, 1e-5) << c.count << " " << c.r << " " << k;
            EXPECT_NEAR(points[size_t(k * c.n)].y, input[size_t(k)].y, 1e-5) << c.count << " " << c.r << " " << k;
        }
    }
}

TEST(InterpolateContour, IsLinearInterpolationForOneLevel) {
    const std::vector<cv::Point2f> input = randomContour(7, 3);
    std::vector<cv::Point2f> points = input;
    const int n = 4;
    interpolateContour(points, 1, n);
    for (size_t k = 0; k < input.size(); ++k) {
        const cv::Point2f a = input[k], b = input[(k + 1) % input.size()];  // the last joins the first
        for (int m = 0; m < n; ++m) {
            // With n = 4 the fractions are 0, 0.25, 0.5 and 0.75; the end point b belongs to the
            // next segment, so no point appears twice.
            const cv::Point2f expected = a + (b - a) * (float(m) / n);
            EXPECT_NEAR(points[k * n + size_t(m)].x, expected.x, 1e-5);
            EXPECT_NEAR(points[k * n + size_t(m)].y, expected.y, 1e-5);
        }
    }
}

TEST(InterpolateContour, ResamplesACircleOntoTheCircle) {
    std::vector<cv::Point2f> points = ellipse({0, 0}, 1, 1, 12);
    interpolateContour(points, 5, 10);
    ASSERT_EQ(points.size(), 120u);
    // Straight chords would fail here: the middle of a side of a regular 12-gon lies at radius
    // cos(15 degrees), about 0.966, far outside the tolerance of 0.001.
    for (const cv::Point2f& p : points) EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-3);

    // The 3D overload treats z like x and y.
    std::vector<cv::Point3f> points3;
    // The circle lies in x and z with y constant, so z can be compared with the y of the 2D
    // result, and a y mixed up with another coordinate would show.
    for (const cv::Point2f& p : ellipse({0, 0}, 1, 1, 12)) points3.emplace_back(p.x, 0.5f, p.y);
    interpolateContour(points3, 5, 10);
    ASSERT_EQ(points3.size(), 120u);
    for (size_t i = 0; i < points3.size(); ++i) {
        EXPECT_NEAR(points3[i].x, points[i].x, 1e-5);
        EXPECT_NEAR(points3[i].y, 0.5, 1e-5);
        EXPECT_NEAR(points3[i].z, points[i].y, 1e-5);
    }
}

// Each case breaks one condition and keeps the other two valid, so the message shows which check
// refused it.
TEST(InterpolateContour, RejectsBadArgumentsUnchanged) {
    const struct {
        size_t count;
        int r, n;
        const char* message;
    } cases[] = {{1, 1, 2, "points.size() > 1"}, {3, 0, 2, "r > 0"}, {3, 1, 1, "n > 1"}};
    for (const auto& c : cases) {
        std::vector<cv::Point2f> points(c.count, cv::Point2f(1, 2));
        EXPECT_CHECK_FAILURE(interpolateContour(points, c.r, c.n), c.message);
        EXPECT_EQ(points.size(), c.count);
    }
}

namespace {

// The same equations solved by Gauss-Seidel sweeps in double.
cv::Mat gaussSeidel(const cv::Mat& weights, double dataWeight) {
    // Solves, for each pixel, diagonal * x = sum of its neighbours + dataWeight * its known
    // weight. Unknown pixels have no data term and become the plain mean of their neighbours. Some
    // pixel must be known, or the zero start would simply remain.
    cv::Mat x = cv::Mat::zeros(weights.size(), CV_64FC1);
    for (int sweep = 0; sweep < 20000; ++sweep) {
        double change = 0;
        for (int r = 0; r < x.rows; ++r) {
            for (int c = 0; c < x.cols; ++c) {
                double sum = 0, diagonal = 0;
                const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
                for (const auto& o : offsets) {
                    const int rr = r + o[0], cc = c + o[1];
                    // Neighbours outside the map drop out of both the sum and the diagonal, so a
                    // corner counts 2 neighbours, an edge pixel 3 and an inner one 4.
                    if (rr < 0 || cc < 0 || rr >= x.rows || cc >= x.cols) continue;
                    sum += x.at<double>(rr, cc);
                    diagonal += 1;
                }
                const float w = weights.at<float>(r, c);
                // For an inner pixel with weight 1, dataWeight 0.25 and neighbours still at 0, the
                // next value is 0.25 / 4.25, about 0.059: the weight pulls the pixel but does not
                // fix it.
                if (!std::isnan(w)) sum += dataWeight * w, diagonal += dataWeight;
                const double next = sum / diagonal;
                change = std::max(change, std::abs(next - x.at<double>(r, c)));
                // Written straight into x, so later pixels of the same sweep already use the new
                // value.
                x.at<double>(r, c) = next;
            }
        }
        // The largest change of a whole sweep decides; the sweep limit ends the loop if it never
        // gets this small.
        if (change < 1e-10) break;
    }
    return x;
}

}  // namespace

TEST(InterpolateWeights, MatchesAGaussSeidelSolveOfTheSameEquations) {
    cv::Mat weights(9, 13, CV_32FC1, cv::Scalar(kNaN));
    cv::RNG rng(5);
    // Two draws may hit the same pixel, so at most 20 of the 117 pixels are known.
    for (int i = 0; i < 20; ++i) weights.at<float>(rng.uniform(0, 9), rng.uniform(0, 13)) = rng.uniform(0.0f, 1.0f);
    // A second weight other than 1 shows whether dataWeight scales both the diagonal and the
    // right-hand side.
    for (float dataWeight : {1.0f, 0.25f}) {
        const cv::Mat reference = gaussSeidel(weights, dataWeight);
        // The solve overwrites its input, and the second round needs the NaN pixels again.
        cv::Mat result = weights.clone();
        interpolateWeights(result, dataWeight);
        for (int r = 0; r < result.rows; ++r) {
            for (int c = 0; c < result.cols; ++c) {
                EXPECT_NEAR(result.at<float>(r, c), reference.at<double>(r, c), 1e-4) << r << " " << c;
            }
        }
    }
}

TEST(InterpolateWeights, KeepsAConstantAndAveragesAroundAnUnknown) {
    // A constant solves every equation exactly: an inner pixel has 4 * 0.75 + 0.75 on the right
    // and a diagonal of 5, which gives 0.75 again.
    cv::Mat weights(6, 7, CV_32FC1, cv::Scalar(0.75));
    interpolateWeights(weights, 1.0f);
    for (int r = 0; r < weights.rows; ++r) {
        for (int c = 0; c < weights.cols; ++c) EXPECT_NEAR(weights.at<float>(r, c), 0.75, 1e-5);
    }
    cv::Mat holed(5, 5, CV_32FC1);
    cv::randu(holed, 0, 1);
    holed.at<float>(2, 2) = kNaN;
    interpolateWeights(holed, 1.0f);
    // The unknown pixel's equation is 4 x = sum of its neighbours. The mean is taken over the
    // solved neighbours, not the random inputs, since the solve moves known pixels too.
    const float mean = (holed.at<float>(1, 2) + holed.at<float>(3, 2) + holed.at<float>(2, 1) + holed.at<float>(2, 3)) / 4;
    EXPECT_NEAR(holed.at<float>(2, 2), mean, 1e-5);
}

TEST(InterpolateWeights, FailsClearlyOnMapsItCannotSolve) {
    cv::Mat empty;
    EXPECT_CHECK_FAILURE(interpolateWeights(empty, 1.0f), "Check failed: !weights.empty()");
    cv::Mat bytes(3, 3, CV_8UC1, cv::Scalar(1));
    EXPECT_CHECK_FAILURE(interpolateWeights(bytes, 1.0f), "weights.type() ==");
    // No known value, or no pull towards one: a singular system, refused before the solve.
    cv::Mat unknown(4, 4, CV_32FC1, cv::Scalar(kNaN));
    // Without a data term, adding a constant to any solution gives another one, so no single
    // answer exists. The NaN still in place afterwards shows that the map was not written.
    EXPECT_CHECK_FAILURE(interpolateWeights(unknown, 1.0f), "singular");
    EXPECT_TRUE(std::isnan(unknown.at<float>(1, 1)));
    cv::Mat known(4, 4, CV_32FC1, cv::Scalar(0.5));
    // Here all pixels are known, but a zero dataWeight removes each data term and leaves the same
    // singular system.
    EXPECT_CHECK_FAILURE(interpolateWeights(known, 0.0f), "singular");
    EXPECT_EQ(known.at<float>(1, 1), 0.5f);
}

TEST(FaceRegionMasks, LipsAndEyesAreDrawnOverTheMask) {
    const std::vector<cv::Point2f> landmarks = faceLandmarks();
    // The 7 is a value the drawing does not use, so a pixel that still holds it was not touched.
    cv::Mat lips(200, 200, CV_8UC1, cv::Scalar(7));
    fillLipsMask(lips, landmarks);
    // at() takes the row first, so this is x = 100, y = 150, the mouth's centre. The inner line
    // reaches 20 sideways and 6 down, the outer one 40 and 20: the probes 30 to the right and 15
    // below lie between them, the one 45 to the right lies outside.
    EXPECT_EQ(lips.at<uchar>(150, 100), 127);  // the mouth opening
    EXPECT_EQ(lips.at<uchar>(150, 130), 255);  // between the lip lines
    EXPECT_EQ(lips.at<uchar>(165, 100), 255);
    EXPECT_EQ(lips.at<uchar>(150, 145), 7);    // outside the outer line
    EXPECT_EQ(lips.at<uchar>(60, 60), 7);

    cv::Mat eyes(200, 200, CV_8UC1, cv::Scalar(7));
    fillEyesMask(eyes, landmarks);
    for (int x : {60, 140}) {
        // The eye's half width is 16 and the band's 32, so offsets 0, 24 and 40 fall in the eye,
        // in the band and beyond it.
        EXPECT_EQ(eyes.at<uchar>(60, x), 0) << x;        // the eye itself is cut out
        EXPECT_EQ(eyes.at<uchar>(60, x + 24), 255) << x;  // the band around it, twice its size
        EXPECT_EQ(eyes.at<uchar>(60, x + 40), 7) << x;
    }
    EXPECT_EQ(eyes.at<uchar>(150, 100), 7);

    const std::vector<cv::Point2f> short_(landmarks.begin(), landmarks.begin() + 67);
    EXPECT_CHECK_FAILURE(fillLipsMask(lips, short_), "landmarks.size() == kFaceLandmarks (67 vs. 68)");
    EXPECT_CHECK_FAILURE(fillEyesMask(eyes, short_), "landmarks.size() == kFaceLandmarks (67 vs. 68)");
}

TEST(FaceRegionMasks, AContourWithAMissingPointDrawsNothing) {
    std::vector<cv::Point2f> contour = {{2, 2}, {20, 2}, {20, 20}, {2, 20}};
    cv::Mat mask = cv::Mat::zeros(30, 30, CV_8UC1);
    fillContour(contour, cv::Scalar(200), mask);
    // The complete contour does draw, so the empty mask further down is due to the NaN alone.
    EXPECT_EQ(mask.at<uchar>(10, 10), 200);
    // One NaN coordinate is enough to drop the whole contour.
    contour[2].x = kNaN;
    cv::Mat untouched = cv::Mat::zeros(30, 30, CV_8UC1);
    fillContour(contour, cv::Scalar(200), untouched);
    EXPECT_EQ(cv::countNonZero(untouched), 0);
}

TEST(FaceRegionMasks, ScaleAndOffsetMoveContours) {
    const std::vector<cv::Point2f> square = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    std::vector<cv::Point2f> out;
    scaleContour(square, out, 1.0f);
    EXPECT_EQ(out, square);
    // Box (10, 10, 11, 11); scaled by 2 its box is 21 wide, so it moves by (11 - 21) / 2 + 10 = 5.
    scaleContour(square, out, 2.0f);
    // Box widths count both end pixels, 20 - 10 + 1 = 11. The result spans 5..25, so its centre
    // stays at 15, where the input's was.
    EXPECT_EQ(out, (std::vector<cv::Point2f>{{5, 5}, {25, 5}, {25, 25}, {5, 25}}));
    std::vector<cv::Point2f> same = square;
    // Input and output are the same vector, so this also covers moving a contour in place: 10 +
    // 1.5 = 11.5 and 10 - 2 = 8.
    contourOffset(same, same, cv::Point2f(1.5f, -2));
    EXPECT_EQ(same, (std::vector<cv::Point2f>{{11.5f, 8}, {21.5f, 8}, {21.5f, 18}, {11.5f, 18}}));
}

TEST(CutUnusedTexture, CropsToTheUsedBoxClippedToTheTexture) {
    korvilan::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faces = {{0, 1, 2}};
    // Blue follows the column and green the row, so a crop taken at a wrong offset cannot match.
    // The largest values, 39 * 5 = 195 and 29 * 7 = 203, fit in a byte.
    mesh.parametrization.texture = texturing_fixtures::paint({40, 30}, [](double x, double y) {
        return cv::Vec3d(x * 5, y * 7, 9);
    });
    const cv::Mat original = mesh.parametrization.texture.clone();
    // With a margin of 5, x runs from 3.5 - 5 (clipped to 0) to 17.5, rounded up to 18, and y from
    // 15.2, rounded down to 15, to 33.5, clipped to 30.
    mesh.parametrization.uvMapping = {{{3.5, 20.2}, {12.5, 25}, {6, 28.5}}};
    cutUnusedTexture(mesh, 5);  // x 0 .. 18 (clipped at 0), y 15 .. 30 (clipped at the rows)
    ASSERT_EQ(mesh.parametrization.texture.size(), cv::Size(18, 15));
    EXPECT_EQ(cv::norm(mesh.parametrization.texture, original(cv::Rect(0, 15, 18, 15)), cv::NORM_INF), 0);
    // Coordinates move with the crop's corner (0, 15): y goes from 20.2 to 5.2, and x stays.
    EXPECT_NEAR(cv::norm(mesh.parametrization.uvMapping[0][0] - cv::Point2d(3.5, 5.2)), 0, 1e-12);
    EXPECT_NEAR(cv::norm(mesh.parametrization.uvMapping[0][2] - cv::Point2d(6, 13.5)), 0, 1e-12);

    korvilan::Mesh bare;
    bare.faces = {{0, 1, 2}};
    bare.parametrization.texture = original;
    bare.parametrization.uvMapping = {{}};
    EXPECT_CHECK_FAILURE(cutUnusedTexture(bare, 2), "no texture coordinates");
    EXPECT_EQ(bare.parametrization.texture.size(), original.size());
}

namespace {

// A unit grid in z = 0 with texture positions spread over a 761 x 601 texture (beyond the
// 704 x 576 strip) so that every texel of the band is covered by some face.
korvilan::Mesh neckMesh() {
    // The last column lies at 20 * 38 = 760 and the last row at 20 * 30 = 600, the final texels of
    // the texture.
    korvilan::Mesh mesh = texturing_fixtures::grid(
        21, 21, [](int r, int c) { return cv::Point3f(c / 20.0f, r / 20.0f, 0); },
        [](int r, int c) { return cv::Point2d(c * 38.0, r * 30.0); });
    // A checker in the last channel, so that a smooth fill differs from it.
    mesh.parametrization.texture = texturing_fixtures::paint({761, 601}, [](double x, double y) {
        // Integer division gives cells of 8 x 8 texels that alternate between 0 and 200.
        return cv::Vec3d(x / 3, y / 3, ((int(x) / 8 + int(y) / 8) % 2) * 200);
    });
    return mesh;
}

}  // namespace

TEST(RecolorMeshNeck, KeepsNeckTexelsAndTheFaceAboveAndWrapsTheBand) {
    // The template: the same grid; vertices below y = 0.6 (texture rows past 360) are neck.
    const korvilan::Mesh templateMesh = neckMesh();
    std::vector<float> weights;
    // Grid row 12 has y = 0.6 and still counts as face; row 13, at texture row 390, is the first
    // neck row. The sign therefore changes between texture rows 360 and 390.
    for (const cv::Point3f& v : templateMesh.vertices) weights.push_back(v.y > 0.6f ? -1.0f : 1.0f);
    const ClosestPointFinder finder(templateMesh.vertices, templateMesh.faces, ClosestPointFinderParams());
    korvilan::Mesh mesh = neckMesh();
    const cv::Mat original = mesh.parametrization.texture.clone();
    const cv::Scalar colour(10, 200, 30);
    recolorMeshNeck(finder, templateMesh.faces, weights, colour, mesh);

    const cv::Mat& result = mesh.parametrization.texture;
    ASSERT_EQ(result.size(), original.size());
    // The band keeps its top 256 rows and the neck texels (rows 390 on, opened by 5).
    EXPECT_EQ(cv::norm(result(cv::Rect(96, 0, 512, 256)), original(cv::Rect(96, 0, 512, 256)), cv::NORM_INF), 0);
    // This rectangle starts 10 rows below the first neck row and stays inside the band's columns
    // 96..607, away from the edge of the neck region.
    EXPECT_EQ(cv::norm(result(cv::Rect(110, 400, 480, 176)), original(cv::Rect(110, 400, 480, 176)), cv::NORM_INF), 0);
    // Between them the band is filled: not the texture as it was.
    EXPECT_GT(cv::norm(result(cv::Rect(96, 300, 512, 40)), original(cv::Rect(96, 300, 512, 40)), cv::NORM_INF), 20);
    // Wrapped copies on both sides, and the colour everywhere else.
    EXPECT_EQ(cv::norm(result.colRange(0, 96).rowRange(0, 576), result.colRange(512, 608).rowRange(0, 576), cv::NORM_INF), 0);
    // The band is 512 columns wide with 96 more on each side, 704 in all. Columns 0..95 repeat the
    // band's last 96 and columns 608..703 its first 96, so the strip continues across its seam.
    EXPECT_EQ(cv::norm(result.colRange(608, 704).rowRange(0, 576), result.colRange(96, 192).rowRange(0, 576), cv::NORM_INF), 0);
    // What lies beyond the strip is 761 - 704 = 57 columns on the right and 601 - 576 = 25 rows at
    // the bottom.
    const cv::Mat rest = result(cv::Rect(704, 0, 57, 601));
    EXPECT_EQ(cv::norm(rest, cv::Mat(rest.size(), CV_8UC3, colour), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(result.rowRange(576, 601), cv::Mat(25, 761, CV_8UC3, colour), cv::NORM_INF), 0);
}

TEST(RecolorMeshNeck, RefusesTexturesAndCoordinatesOutsideTheStrip) {
    const korvilan::Mesh templateMesh = neckMesh();
    const std::vector<float> weights(templateMesh.vertices.size(), -1.0f);
    const ClosestPointFinder finder(templateMesh.vertices, templateMesh.faces, ClosestPointFinderParams());

    korvilan::Mesh small = neckMesh();
    // One column too narrow. The coordinates still reach 760 and so lie outside this texture too;
    // the expected message is the one about size.
    small.parametrization.texture = small.parametrization.texture(cv::Rect(0, 0, 703, 601)).clone();
    EXPECT_CHECK_FAILURE(recolorMeshNeck(finder, templateMesh.faces, weights, cv::Scalar(1, 2, 3), small),
                         "at least 704 x 576");
    korvilan::Mesh outside = neckMesh();
    // One corner of one face beyond the 761 columns is enough for a refusal, and the texture must
    // then be unchanged.
    outside.parametrization.uvMapping[5][1] = cv::Point2d(762, 10);
    const cv::Mat before = outside.parametrization.texture.clone();
    EXPECT_CHECK_FAILURE(recolorMeshNeck(finder, templateMesh.faces, weights, cv::Scalar(1, 2, 3), outside),
                         "outside the texture");
    EXPECT_EQ(cv::norm(outside.parametrization.texture, before, cv::NORM_INF), 0);
}
