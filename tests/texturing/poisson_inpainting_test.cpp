#include "texturing/inpainting/poisson_inpainting.h"

#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The hole equations solved by successive over-relaxation at the image's own size:
// (k + m_i) x_i - sum of masked neighbours = sum of usable known neighbours + k colour.
cv::Mat referenceFill(const cv::Mat& image, const cv::Mat& mask, const cv::Mat* weights, double k, cv::Scalar colour,
                      bool hWrap, bool vWrap) {
    const int rows = image.rows, cols = image.cols, cn = image.channels();
    cv::Mat work;
    image.convertTo(work, CV_64FC(cn));
    const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (int sweep = 0; sweep < 20000; ++sweep) {
        double change = 0;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                if (mask.at<uchar>(y, x) == 0) continue;
                double d = k, sum[4] = {0, 0, 0, 0};
                for (int c = 0; c < cn; ++c) sum[c] = k * colour[c];
                for (const auto& o : offsets) {
                    int nx = x + o[0], ny = y + o[1];
                    if (hWrap) nx = (nx + cols) % cols;
                    if (vWrap) ny = (ny + rows) % rows;
                    if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
                    const bool masked = mask.at<uchar>(ny, nx) != 0;
                    if (!masked && weights != nullptr && weights->at<uchar>(ny, nx) == 0) continue;
                    if (masked && nx == x && ny == y) continue;  // a wrap onto itself cancels
                    const double* v = work.ptr<double>(ny) + nx * cn;
                    for (int c = 0; c < cn; ++c) sum[c] += v[c];
                    d += 1;
                }
                double* v = work.ptr<double>(y) + x * cn;
                for (int c = 0; c < cn; ++c) {
                    const double next = v[c] + 1.9 * (sum[c] / d - v[c]);
                    change = std::max(change, std::abs(next - v[c]));
                    v[c] = next;
                }
            }
        }
        if (change < 1e-9) break;
    }
    cv::Mat out;
    work.convertTo(out, image.type());
    return out;
}

cv::Mat randomImage(cv::Size size, int type, int seed) {
    cv::Mat image(size, type);
    cv::RNG rng{uint64(seed)};
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(0, 0), 2.0);
    return image;
}

cv::Mat blobMask(cv::Size size, int seed, int blobs, int radius) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    cv::RNG rng{uint64(seed)};
    for (int b = 0; b < blobs; ++b) {
        cv::circle(mask, cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height)), rng.uniform(1, radius),
                   cv::Scalar(255), -1);
    }
    return mask;
}

int maxDifference(const cv::Mat& a, const cv::Mat& b) {
    double worst = 0;
    cv::Mat d;
    cv::absdiff(a, b, d);
    cv::minMaxLoc(d.reshape(1), nullptr, &worst);
    return int(worst);
}

// The multigrid solve agrees with the plain iterative solution of the same equations, over
// channel counts, weights, wraps and screening, on holes small and large enough for several
// levels (the largest has about 9000 unknowns).
TEST(Inpainting2D, AgreesWithAPlainIterativeSolveOfTheSameEquations) {
    struct Case {
        const char* name;
        cv::Size size;
        int type;
        int blobs, radius;
        bool weights, hWrap, vWrap;
        float k;
    };
    const Case cases[] = {
        {"gray, small holes", {40, 30}, CV_8UC1, 6, 6, false, false, false, 0.0f},
        {"colour, weights", {40, 30}, CV_8UC3, 6, 8, true, false, false, 1e-7f},
        {"four channels, wraps", {36, 28}, CV_8UC4, 8, 9, false, true, true, 0.0f},
        {"colour, screened", {40, 30}, CV_8UC3, 5, 8, false, false, false, 0.5f},
        {"colour, large hole", {150, 120}, CV_8UC3, 3, 50, true, true, false, 1e-7f},
    };
    for (const Case& c : cases) {
        const cv::Mat image = randomImage(c.size, c.type, 3);
        const cv::Mat mask = blobMask(c.size, 7, c.blobs, c.radius);
        cv::Mat weights = cv::Mat(c.size, CV_8UC1, cv::Scalar(255));
        if (c.weights) weights.colRange(0, c.size.width / 3).setTo(0);
        const cv::Scalar colour(30, 60, 90, 120);
        const cv::Mat expected = referenceFill(image, mask, c.weights ? &weights : nullptr, c.k, colour, c.hWrap, c.vWrap);
        cv::Mat result = image.clone();
        inpainting2D(result, mask, c.size, c.weights ? &weights : nullptr, c.k, colour, c.hWrap, c.vWrap);
        EXPECT_LE(maxDifference(result, expected), 1) << c.name;
        cv::Mat outside = result.clone(), original = image.clone();
        outside.setTo(0, mask);
        original.setTo(0, mask);
        EXPECT_EQ(maxDifference(outside, original), 0) << c.name;
    }
}

TEST(Inpainting2D, KnownPixelsStayAndHolesFollowTheirRules) {
    // A one-pixel hole in a uniform image takes the uniform value.
    cv::Mat uniform(9, 9, CV_8UC3, cv::Scalar(17, 99, 201));
    cv::Mat one = cv::Mat::zeros(9, 9, CV_8UC1);
    one.at<uchar>(4, 4) = 255;
    uniform.at<cv::Vec3b>(4, 4) = cv::Vec3b(0, 0, 0);
    inpainting2D(uniform, one, uniform.size(), nullptr, 0.0f, cv::Scalar(), false, false);
    EXPECT_EQ(uniform.at<cv::Vec3b>(4, 4), cv::Vec3b(17, 99, 201));

    // Known pixels of weight 0 neither bound nor feed: the left half's values are unused.
    cv::Mat halves(6, 12, CV_8UC1, cv::Scalar(200));
    halves.colRange(0, 6).setTo(10);
    cv::Mat hole = cv::Mat::zeros(halves.size(), CV_8UC1);
    hole.colRange(5, 7).setTo(255);
    cv::Mat weights(halves.size(), CV_8UC1, cv::Scalar(255));
    weights.colRange(0, 5).setTo(0);
    cv::Mat weighted = halves.clone();
    inpainting2D(weighted, hole, halves.size(), &weights, 0.0f, cv::Scalar(), false, false);
    EXPECT_EQ(cv::countNonZero(weighted.colRange(5, 7) != 200), 0);
    cv::Mat unweighted = halves.clone();
    inpainting2D(unweighted, hole, halves.size(), nullptr, 0.0f, cv::Scalar(), false, false);
    EXPECT_NEAR(unweighted.at<uchar>(2, 5), 10 + (200 - 10) / 3.0, 1.0);
    EXPECT_EQ(cv::countNonZero(unweighted.colRange(0, 5) != 10), 0);

    // Horizontal wrap: a hole at the left edge reads the right edge of its row.
    cv::Mat edge(4, 8, CV_8UC1, cv::Scalar(0));
    edge.col(7).setTo(100);
    cv::Mat left = cv::Mat::zeros(edge.size(), CV_8UC1);
    left.col(0).setTo(255);
    cv::Mat weightsEdge(edge.size(), CV_8UC1, cv::Scalar(0));
    weightsEdge.col(7).setTo(255);
    inpainting2D(edge, left, edge.size(), &weightsEdge, 0.0f, cv::Scalar(), true, false);
    EXPECT_EQ(cv::countNonZero(edge.col(0) != 100), 0);
}

// A hole that no usable known pixel touches takes the default colour, whatever the screening
// weight: with k = 1 as the equations give it, with the pipeline's 1e-7 and with 0 as their
// limit (with 0 its rows alone would be singular), and saturated.
TEST(Inpainting2D, AnIsolatedHoleTakesTheDefaultColour) {
    for (const float k : {1.0f, 1e-7f, 0.0f}) {
        cv::Mat image(10, 10, CV_8UC3, cv::Scalar(50, 50, 50));
        cv::Mat mask = cv::Mat::zeros(10, 10, CV_8UC1);
        mask(cv::Rect(2, 2, 5, 5)).setTo(255);
        cv::Mat weights = cv::Mat::zeros(10, 10, CV_8UC1);
        testing_support::LogCapture log;
        inpainting2D(image, mask, image.size(), &weights, k, cv::Scalar(120, 300, -5), false, false);
        EXPECT_EQ(image.at<cv::Vec3b>(4, 4), cv::Vec3b(120, 255, 0)) << k;
        EXPECT_EQ(image.at<cv::Vec3b>(2, 6), cv::Vec3b(120, 255, 0)) << k;
        EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(50, 50, 50)) << k;
        if (k == 0.0f) {
            EXPECT_TRUE(log.contains("nothing holds", google::GLOG_WARNING)) << log.text();
        }
    }
}

TEST(Inpainting2D, ReducedWorkingSize) {
    // A mask whose working-size counterpart is empty changes nothing.
    cv::Mat image = randomImage(cv::Size(64, 64), CV_8UC3, 1);
    const cv::Mat before = image.clone();
    cv::Mat thin = cv::Mat::zeros(64, 64, CV_8UC1);
    thin.at<uchar>(12, 12) = 255;  // between the bilinear taps of a 4x reduction
    inpainting2D(image, thin, cv::Size(16, 16), nullptr, 1e-7f, cv::Scalar(), false, false);
    EXPECT_EQ(maxDifference(image, before), 0);

    // A thin line kept at the working size and a hole lost there: both take resampled values,
    // the known pixels stay exactly.
    cv::Mat smooth(64, 64, CV_8UC1);
    for (int y = 0; y < 64; ++y) smooth.row(y).setTo(2 * y + 40);
    cv::Mat mask = cv::Mat::zeros(64, 64, CV_8UC1);
    mask(cv::Rect(8, 8, 24, 24)).setTo(255);
    mask.at<uchar>(50, 50) = 255;
    cv::Mat filled = smooth.clone();
    filled.setTo(0, mask);
    const cv::Mat known = filled.clone();
    inpainting2D(filled, mask, cv::Size(32, 32), nullptr, 0.0f, cv::Scalar(), false, false);
    EXPECT_LE(maxDifference(filled, smooth), 3);
    cv::Mat diff;
    cv::absdiff(filled, known, diff);
    diff.setTo(0, mask);
    EXPECT_EQ(cv::countNonZero(diff), 0);
}

// Harmonic fill against OpenCV's Poisson cloning of a flat source (whose guidance field is
// zero): the two discretise the boundary differently, so only the fill's scale is compared.
TEST(Inpainting2D, IsPlausibleBesideSeamlessCloneOfAFlatSource) {
    cv::Mat destination(80, 100, CV_8UC3);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 100; ++x) {
            destination.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(2 * x), uchar(3 * y), uchar(128 + 50 * std::sin(x * 0.05)));
        }
    }
    cv::Mat mask = cv::Mat::zeros(destination.size(), CV_8UC1);
    cv::circle(mask, cv::Point(50, 40), 20, cv::Scalar(255), -1);
    const cv::Mat flat(destination.size(), CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat cloned;
    cv::seamlessClone(flat, destination, mask, cv::Point(50, 40), cloned, cv::NORMAL_CLONE);
    cv::Mat filled = destination.clone();
    inpainting2D(filled, mask, filled.size(), nullptr, 0.0f, cv::Scalar(), false, false);
    cv::Mat diff;
    cv::absdiff(filled, cloned, diff);
    const cv::Scalar meanDiff = cv::mean(diff, mask);
    for (int c = 0; c < 3; ++c) EXPECT_LT(meanDiff[c], 5.0) << c;
}

TEST(Inpainting2DFloat, SolvesTheSameEquationsWithoutRounding) {
    cv::Mat image(20, 24, CV_32FC1);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 24; ++x) image.at<float>(y, x) = 0.25f * float(x) - 3.0f;
    }
    const cv::Mat expected = image.clone();
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    mask(cv::Rect(5, 4, 10, 9)).setTo(255);
    image.setTo(100.0f, mask);
    inpainting2DFloat(image, mask, image.size(), nullptr, 0.0f, 0.0f, false, false);
    // A linear ramp is harmonic: the fill restores it, fractions included.
    double worst = 0;
    cv::minMaxLoc(cv::abs(image - expected), nullptr, &worst);
    EXPECT_LT(worst, 1e-4);
}

TEST(Inpainting2D, RejectsWrongTypes) {
    cv::Mat mask = cv::Mat::zeros(4, 4, CV_8UC1);
    EXPECT_CHECK_FAILURE(inpainting2D(cv::Mat(4, 4, CV_16UC1), mask, cv::Size(4, 4), nullptr, 0, cv::Scalar(), false,
                                      false),
                         "image.type() == ");
    EXPECT_CHECK_FAILURE(inpainting2DFloat(cv::Mat(4, 4, CV_8UC1), mask, cv::Size(4, 4), nullptr, 0, 0, false, false),
                         "Check failed: image.type() == CV_32FC1 ");
    EXPECT_CHECK_FAILURE(inpainting2D(cv::Mat(4, 4, CV_8UC3), cv::Mat::zeros(3, 4, CV_8UC1), cv::Size(4, 4), nullptr,
                                      0, cv::Scalar(), false, false),
                         "mask.size() == image.size()");
    EXPECT_CHECK_FAILURE(
        inpainting2D(cv::Mat(4, 4, CV_8UC3), mask, cv::Size(4, 4), nullptr, -1.0f, cv::Scalar(), false, false),
        "k >= 0");
}

// Each refusal leaves the caller's pixels as they were, including a solve whose result is not
// finite (on either solver: the grid one, and the link-list one a vertical wrap needs).
TEST(Inpainting2D, RefusalsLeaveThePixelsAsTheyWere) {
    const float inf = std::numeric_limits<float>::infinity();
    cv::Mat hole = cv::Mat::zeros(6, 6, CV_8UC1);
    hole(cv::Rect(2, 2, 2, 2)).setTo(255);
    struct Case {
        const char* name;
        cv::Mat image;
        cv::Size size;
        float k;
        bool verticalWrap;
        const char* message;
    };
    cv::Mat withInf(6, 6, CV_32FC1, cv::Scalar(1.0f));
    withInf.at<float>(1, 2) = inf;  // a known neighbour of the hole
    const Case cases[] = {
        {"empty working width", cv::Mat(6, 6, CV_8UC3, cv::Scalar(1, 2, 3)), {0, 6}, 0, false,
         "the working size must not be empty"},
        {"empty working height", cv::Mat(6, 6, CV_8UC1, cv::Scalar(1)), {6, 0}, 1, false,
         "the working size must not be empty"},
        {"float, empty working size", cv::Mat(6, 6, CV_32FC1, cv::Scalar(1.0f)), {0, 0}, 0, false,
         "the working size must not be empty"},
        {"five channels", cv::Mat(6, 30, CV_8UC1, cv::Scalar(1)).reshape(5), {6, 6}, 0, false, "image.channels() <= 4"},
        {"infinite screening, grid solver", cv::Mat(6, 6, CV_8UC3, cv::Scalar(1, 2, 3)), {6, 6}, inf, false,
         "allFinite()"},
        {"infinite screening, link lists", cv::Mat(6, 6, CV_8UC3, cv::Scalar(1, 2, 3)), {6, 6}, inf, true,
         "allFinite()"},
        {"float, infinite known pixel", withInf, {6, 6}, 0, false, "allFinite()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat image = c.image.clone();
        const cv::Mat before = image.clone();
        if (image.depth() == CV_32F) {
            EXPECT_CHECK_FAILURE(inpainting2DFloat(image, hole, c.size, nullptr, c.k, 0.0f, false, c.verticalWrap),
                                 c.message);
        } else {
            EXPECT_CHECK_FAILURE(
                inpainting2D(image, hole, c.size, nullptr, c.k, cv::Scalar(9, 9, 9), false, c.verticalWrap), c.message);
        }
        // Not one byte changed.
        EXPECT_EQ(std::memcmp(image.data, before.data, image.total() * image.elemSize()), 0);
    }
}

// A strip of holes along the bottom, as the texture synthesis leaves it, and blobs above it,
// without screening: each row of the image has one value, so the strip, held only by the row
// above it, takes that row's value (the image's edges bound nothing). Large enough for the parallel sweeps: the same result on
// one thread and on many.
TEST(Inpainting2D, AStripAlongTheBottomGivesTheSameFillOnOneThreadAndOnMany) {
    const cv::Size size(300, 260);
    cv::Mat rows(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) rows.row(y).setTo(cv::Scalar(40 + y / 2, 200 - y / 2, 90));
    cv::Mat mask = blobMask(size, 5, 12, 14);
    mask.rowRange(0, 40).setTo(0);
    mask.rowRange(150, 180).setTo(0);
    mask.rowRange(180, 260).setTo(255);
    ASSERT_GT(cv::countNonZero(mask.rowRange(180, 260)), 20000);
    const int threads = cv::getNumThreads();
    std::vector<cv::Mat> results;
    for (const int t : {1, 8, 3}) {
        cv::setNumThreads(t);
        cv::Mat filled = rows.clone();
        filled.setTo(0, mask);
        inpainting2D(filled, mask, size, nullptr, 0.0f, cv::Scalar(), false, false);
        results.push_back(filled);
    }
    cv::setNumThreads(threads);
    EXPECT_EQ(maxDifference(results[0], results[1]), 0);
    EXPECT_EQ(maxDifference(results[0], results[2]), 0);
    cv::Mat strip(80, size.width, CV_8UC3);
    for (int y = 0; y < 80; ++y) rows.row(179).copyTo(strip.row(y));
    EXPECT_LE(maxDifference(results[0].rowRange(180, 260), strip), 1);
    // The blobs above are held all round: the rows' values come back there.
    EXPECT_LE(maxDifference(results[0].rowRange(0, 180), rows.rowRange(0, 180)), 1);
}

// Without screening and without vertical wrap the grid solver takes the holes: on tiny and
// thin images, at the seam, and in boxes against the right and bottom edges that its 64-pixel
// alignment must not overrun, it agrees with the plain iterative solve, in 8 bits and in floats.
TEST(Inpainting2D, UnscreenedHolesAtTheEdgesAndOnThinImagesAgreeWithAPlainIterativeSolve) {
    struct Case {
        const char* name;
        cv::Size size;
        int type;
        cv::Rect hole;
        bool hWrap;
    };
    const Case cases[] = {
        {"one row", {37, 1}, CV_8UC3, {5, 0, 20, 1}, false},
        {"one row across the seam", {37, 1}, CV_8UC4, {30, 0, 7, 1}, true},
        {"one column", {1, 41}, CV_8UC1, {0, 7, 1, 20}, true},
        {"two columns, wrapped", {2, 9}, CV_8UC3, {1, 0, 1, 9}, true},
        {"corner box", {130, 70}, CV_8UC3, {120, 60, 10, 10}, false},
        {"right edge, wrapped", {130, 70}, CV_8UC3, {125, 3, 5, 67}, true},
        {"bottom rows", {101, 133}, CV_8UC1, {0, 100, 101, 33}, false},
        {"one pixel in the corner", {65, 65}, CV_8UC4, {64, 64, 1, 1}, false},
    };
    const cv::Scalar colour(30, 60, 90, 120);
    for (const Case& c : cases) {
        const cv::Mat image = randomImage(c.size, c.type, 5);
        cv::Mat mask = cv::Mat::zeros(c.size, CV_8UC1);
        mask(c.hole).setTo(255);
        cv::Mat result = image.clone();
        inpainting2D(result, mask, c.size, nullptr, 0.0f, colour, c.hWrap, false);
        EXPECT_LE(maxDifference(result, referenceFill(image, mask, nullptr, 0.0, colour, c.hWrap, false)), 1) << c.name;

        cv::Mat first, values;
        cv::extractChannel(image, first, 0);
        first.convertTo(values, CV_32F, 1.0 / 3.0);
        cv::Mat filled = values.clone();
        inpainting2DFloat(filled, mask, c.size, nullptr, 0.0f, 7.0f, c.hWrap, false);
        const cv::Mat expected = referenceFill(values, mask, nullptr, 0.0, cv::Scalar(7), c.hWrap, false);
        EXPECT_LE(cv::norm(filled, expected, cv::NORM_INF), 1e-3) << c.name;
    }
}

// A whole image of holes held by one known pixel takes its value everywhere (a single weak
// hold for the multigrid), one with no known pixel takes the default colour; a non-finite
// known value is refused and the image, which the fill would write in place, stays as it was.
TEST(Inpainting2D, OneKnownPixelHoldsAWholeImageAndANonFiniteOneIsRefusedUntouched) {
    for (const bool wrap : {false, true}) {
        cv::Mat image(300, 257, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(255));
        mask.at<uchar>(150, 200) = 0;
        image.at<cv::Vec3b>(150, 200) = cv::Vec3b(200, 100, 3);
        inpainting2D(image, mask, image.size(), nullptr, 0.0f, cv::Scalar(), wrap, false);
        EXPECT_EQ(maxDifference(image, cv::Mat(image.size(), CV_8UC3, cv::Scalar(200, 100, 3))), 0) << wrap;

        cv::Mat all(40, 33, CV_8UC1, cv::Scalar(9));
        testing_support::LogCapture log;
        inpainting2D(all, cv::Mat(all.size(), CV_8UC1, cv::Scalar(255)), all.size(), nullptr, 0.0f, cv::Scalar(77),
                     wrap, false);
        EXPECT_EQ(cv::countNonZero(all != 77), 0) << wrap;
        EXPECT_TRUE(log.contains("nothing holds", google::GLOG_WARNING)) << log.text();

        cv::Mat values(20, 20, CV_32F, cv::Scalar(5));
        values.at<float>(10, 9) = std::numeric_limits<float>::quiet_NaN();
        cv::Mat hole = cv::Mat::zeros(values.size(), CV_8UC1);
        hole(cv::Rect(10, 5, 5, 10)).setTo(255);
        for (const float k : {0.0f, 1e-7f}) {
            cv::Mat refused = values.clone();
            EXPECT_ANY_THROW(inpainting2DFloat(refused, hole, refused.size(), nullptr, k, 3.0f, wrap, false));
            refused.at<float>(10, 9) = 5.0f;
            EXPECT_EQ(cv::countNonZero(refused != 5.0f), 0) << wrap << " " << k;
        }
    }
}

}  // namespace
