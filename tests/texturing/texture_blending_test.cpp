#include "texturing/blending/texture_blending.h"

#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

cv::Mat noise(cv::Size size, int seed, double blur) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng{uint64(seed)};
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    if (blur > 0) cv::GaussianBlur(image, image, cv::Size(0, 0), blur);
    return image;
}

int maxDifference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    double worst = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &worst);
    return int(worst);
}

// The blending equations at the texture's own size, solved by Gauss-Seidel sweeps, then the
// per-pixel mix.
cv::Mat referenceBlend(const cv::Mat& texture, const cv::Mat& base, const cv::Mat& weights, double alpha, double beta,
                       bool hWrap, bool vWrap) {
    const int rows = texture.rows, cols = texture.cols;
    cv::Mat shift;
    cv::subtract(texture, base, shift, cv::noArray(), CV_64FC3);
    const cv::Mat raw = shift.clone();
    const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (int sweep = 0; sweep < 20000; ++sweep) {
        double change = 0;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                const double w = weights.at<float>(y, x);
                if (!(w < 1)) continue;
                double d = w * alpha + (1 - w) * beta;
                cv::Vec3d sum = raw.at<cv::Vec3d>(y, x) * (w * alpha);
                for (const auto& o : offsets) {
                    int nx = x + o[0], ny = y + o[1];
                    if (hWrap) nx = (nx + cols) % cols;
                    if (vWrap) ny = (ny + rows) % rows;
                    if (nx < 0 || ny < 0 || nx >= cols || ny >= rows || !(weights.at<float>(ny, nx) < 1)) continue;
                    sum += shift.at<cv::Vec3d>(ny, nx);
                    d += 1;
                }
                const cv::Vec3d next = sum / d;
                change = std::max(change, cv::norm(next - shift.at<cv::Vec3d>(y, x), cv::NORM_INF));
                shift.at<cv::Vec3d>(y, x) = next;
            }
        }
        if (change < 1e-9) break;
    }
    cv::Mat out = texture.clone();
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const double w = weights.at<float>(y, x);
            if (!(w < 1)) continue;
            for (int c = 0; c < 3; ++c) {
                out.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(
                    (base.at<cv::Vec3b>(y, x)[c] + shift.at<cv::Vec3d>(y, x)[c]) * (1 - w) + texture.at<cv::Vec3b>(y, x)[c] * w);
            }
        }
    }
    return out;
}

// The larger size takes the multigrid path of the grid solver (across the horizontal wrap).
TEST(BlendTextures, AgreesWithAPlainIterativeSolveOfTheSameEquations) {
    struct Case {
        const char* name;
        cv::Size size;
        float alpha, beta;
        bool hWrap, vWrap;
    };
    const Case cases[] = {{"pipeline weights", {40, 32}, 1.0f, 1e-4f, false, false},
                          {"strong screening, wraps", {40, 32}, 4.0f, 0.05f, true, true},
                          {"multigrid, horizontal wrap", {100, 64}, 4.0f, 0.05f, true, false}};
    for (const Case& c : cases) {
        const cv::Mat photo = noise(c.size, 1, 3.0), base = noise(c.size, 2, 1.0);
        const int cx = c.size.width / 2, cy = c.size.height / 2;
        cv::Mat weights(c.size, CV_32FC1);
        for (int y = 0; y < c.size.height; ++y) {
            for (int x = 0; x < c.size.width; ++x) {
                weights.at<float>(y, x) = float(std::max(0.0, std::min(1.2, 1.3 - std::hypot(x - cx, y - cy) / 12.0)));
            }
        }
        weights.at<float>(cy, cx) = 0.5f;
        cv::Mat blended = photo.clone();
        blendTextures(blended, base, weights, c.size, c.alpha, c.beta, c.hWrap, c.vWrap, nullptr);
        EXPECT_LE(maxDifference(blended, referenceBlend(photo, base, weights, c.alpha, c.beta, c.hWrap, c.vWrap)), 1)
            << c.name;
        // Weight 1 or more keeps the photo.
        EXPECT_EQ(blended.at<cv::Vec3b>(cy, cx - 1), photo.at<cv::Vec3b>(cy, cx - 1)) << c.name;
    }
}

// Tiny and strip grids (wraps onto the pixel itself, two wraps onto one pixel), negative and
// NaN weights: the grid solver (no seam list) and the link-list solver (an empty one) solve
// the same equations as the plain reference.
TEST(BlendTextures, GridAndLinkListSolvesAgreeOnAwkwardGrids) {
    struct Case {
        cv::Size size;
        bool hWrap;
    };
    const Case cases[] = {{{1, 1}, true}, {{1, 5}, true}, {{2, 3}, true}, {{7, 1}, false}, {{3, 130}, true}};
    const std::vector<std::vector<cv::Point_<double>>> noSeams;
    for (const Case& c : cases) {
        const cv::Mat photo = noise(c.size, 6, 0), base = noise(c.size, 7, 0);
        cv::Mat weights(c.size, CV_32FC1);
        cv::RNG rng(8);
        rng.fill(weights, cv::RNG::UNIFORM, -0.01f, 1.2f);
        weights.at<float>(0, 0) = 0.3f;
        if (weights.total() > 4) weights.at<float>(c.size.height - 1, c.size.width - 1) = std::nanf("");
        cv::Mat grid = photo.clone(), links = photo.clone();
        blendTextures(grid, base, weights, c.size, 1.0f, 0.05f, c.hWrap, false, nullptr);
        blendTextures(links, base, weights, c.size, 1.0f, 0.05f, c.hWrap, false, &noSeams);
        EXPECT_LE(maxDifference(grid, links), 1) << c.size;
        EXPECT_LE(maxDifference(grid, referenceBlend(photo, base, weights, 1.0, 0.05, c.hWrap, false)), 1) << c.size;
    }
}

TEST(BlendTextures, ExtremeWeights) {
    const cv::Size size(24, 20);
    const cv::Mat photo = noise(size, 3, 0), base = noise(size, 4, 0);
    cv::Mat kept = photo.clone();
    blendTextures(kept, base, cv::Mat(size, CV_32FC1, cv::Scalar(1.0f)), cv::Size(8, 8), 1, 1e-4f, false, false, nullptr);
    EXPECT_EQ(maxDifference(kept, photo), 0);
    // All weights 0: no data term, the shift is 0 and the template shows.
    cv::Mat zero = photo.clone();
    blendTextures(zero, base, cv::Mat::zeros(size, CV_32FC1), cv::Size(8, 8), 1, 1e-4f, false, false, nullptr);
    EXPECT_EQ(maxDifference(zero, base), 0);
    // Without screening nothing holds the shift at all: it is taken as 0 as well.
    cv::Mat unheld = photo.clone();
    blendTextures(unheld, base, cv::Mat::zeros(size, CV_32FC1), size, 1, 0.0f, false, false, nullptr);
    EXPECT_EQ(maxDifference(unheld, base), 0);
}

// A constant photo-minus-template offset is harmonic: at a reduced working size the smoothed
// shift is the offset, and the blend restores the photo.
TEST(BlendTextures, ReducedWorkingSizeCarriesTheCoarseDifference) {
    const cv::Size size(64, 48);
    const cv::Mat base = noise(size, 5, 0.5) * 0.5;
    const cv::Mat photo = base + cv::Scalar(10, 20, 30);
    cv::Mat weights(size, CV_32FC1, cv::Scalar(0.0f));
    weights(cv::Rect(20, 16, 24, 16)).setTo(0.95f);
    cv::Mat blended = photo.clone();
    blendTextures(blended, base, weights, cv::Size(16, 12), 1.0f, 0.0f, false, false, nullptr);
    EXPECT_LE(maxDifference(blended, photo), 1);
}

// Data terms far above the links pin the working-size shift to the resized difference; its
// resampling back to the texture's size then matches cv::resize's bilinear one, at scales that
// are not whole numbers (up and down) and on any thread count.
TEST(BlendTextures, ResamplesTheShiftAsBilinearResizeDoes) {
    const cv::Size size(60, 45);
    const cv::Mat photo = noise(size, 3, 4.0), base = noise(size, 4, 4.0);
    const cv::Mat weights(size, CV_32FC1, cv::Scalar(0.5f));
    // Also the degenerate working sizes (one pixel, one row, one column), far smaller and far
    // larger than the texture, and the texture's own size.
    for (const cv::Size working : {cv::Size(16, 12), cv::Size(77, 50), cv::Size(1, 1), cv::Size(1, 45), cv::Size(60, 1),
                                   cv::Size(7, 3), cv::Size(601, 449), cv::Size(60, 45), cv::Size(61, 44)}) {
        cv::Mat small, smallBase, difference, expectedShift;
        cv::resize(photo, small, working, 0, 0, cv::INTER_LINEAR);
        cv::resize(base, smallBase, working, 0, 0, cv::INTER_LINEAR);
        cv::subtract(small, smallBase, difference, cv::noArray(), CV_32FC3);
        cv::resize(difference, expectedShift, size, 0, 0, cv::INTER_LINEAR);
        cv::Mat expected(size, CV_8UC3);
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    expected.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(
                        (base.at<cv::Vec3b>(y, x)[c] + expectedShift.at<cv::Vec3f>(y, x)[c]) * 0.5f +
                        photo.at<cv::Vec3b>(y, x)[c] * 0.5f);
                }
            }
        }
        const int threads = cv::getNumThreads();
        std::vector<cv::Mat> results;
        for (const int t : {1, 8, 2, 3, 15}) {
            cv::setNumThreads(t);
            results.push_back(photo.clone());
            blendTextures(results.back(), base, weights, working, 1e6f, 0.0f, false, false, nullptr);
        }
        cv::setNumThreads(threads);
        EXPECT_LE(maxDifference(results[0], expected), 1) << working;
        for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(maxDifference(results[0], results[k]), 0) << working;
    }
}

// Two separate regions: only the left one carries a photo difference. A seam link (or the
// horizontal wrap) couples them, so the right one takes part of the difference.
TEST(BlendTextures, SeamLinksAndWrapsCoupleSeparateRegions) {
    const cv::Size size(20, 10);
    const cv::Mat base(size, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::Mat photo = base.clone();
    photo.colRange(0, 4).setTo(cv::Scalar(160, 160, 160));
    cv::Mat weights(size, CV_32FC1, cv::Scalar(2.0f));
    weights.colRange(0, 4).setTo(0.5f);
    weights.colRange(16, 20).setTo(0.0f);
    const auto rightShift = [&](bool wrap, const std::vector<std::vector<cv::Point_<double>>>* links) {
        cv::Mat blended = photo.clone();
        blendTextures(blended, base, weights, size, 1.0f, 0.01f, wrap, false, links);
        return int(blended.at<cv::Vec3b>(5, 17)[0]) - 100;
    };
    EXPECT_EQ(rightShift(false, nullptr), 0);
    EXPECT_GT(rightShift(true, nullptr), 10);
    // One vertex seen at (1, 5) and (18, 5): the pixel positions, scaled to the working size.
    const std::vector<std::vector<cv::Point_<double>>> links = {{{1.2, 5.0}, {18.4, 4.8}}, {{3, 3}}, {{17, 2}, {17.2, 2.1}}};
    EXPECT_GT(rightShift(false, &links), 10);
}

// The rows handed to a caller: each exactly once, with its final values, and never read
// again (the callee scribbles over them in all three inputs), whether the rows are handed
// beside a small solve or after a larger one, on any thread count, with the working height a
// divisor of the texture's (banded resizes) or not.
TEST(BlendTextures, HandsEveryRowOnceWithItsFinalValues) {
    struct Case {
        const char* name;
        cv::Size working;
        int firstBlendedRow, lastBlendedRow;  // rows of weight 0.3; the others weigh 1
        int height = 96;
    };
    const Case cases[] = {{"small solve, banded resize", cv::Size(20, 24), 10, 30},
                          {"small solve, whole resize", cv::Size(20, 25), 50, 53},
                          {"large solve at full size", cv::Size(61, 96), 5, 90},
                          {"small solve at full size", cv::Size(61, 96), 50, 52},
                          {"nothing to solve", cv::Size(20, 24), 0, 0},
                          {"small solve, a last short chunk of kept rows", cv::Size(20, 33), 10, 30, 99}};
    const int threads = cv::getNumThreads();
    for (const Case& c : cases) {
        const cv::Size size(61, c.height);
        const cv::Mat photo = noise(size, 7, 3.0), base = noise(size, 8, 3.0);
        cv::Mat weights(size, CV_32FC1, cv::Scalar(1.0f));
        weights.rowRange(c.firstBlendedRow, c.lastBlendedRow).setTo(0.3f);
        cv::Mat expected = photo.clone();
        blendTextures(expected, base, weights, c.working, 1.0f, 0.01f, false, false, nullptr);
        for (const int t : {1, 2, 3, 8, 15}) {
            cv::setNumThreads(t);
            cv::Mat blended = photo.clone(), scribbledBase = base.clone(), scribbledWeights = weights.clone();
            cv::Mat handed(size, CV_8UC3, cv::Scalar::all(0));
            std::vector<int> times(size_t(size.height), 0);
            blendTextures(blended, scribbledBase, scribbledWeights, c.working, 1.0f, 0.01f, false, false, nullptr,
                          [&](int begin, int end) {
                              for (int y = begin; y < end; ++y) {
                                  ++times[size_t(y)];
                                  blended.row(y).copyTo(handed.row(y));
                                  blended.row(y).setTo(cv::Scalar::all(7));
                                  scribbledBase.row(y).setTo(cv::Scalar::all(250));
                                  scribbledWeights.row(y).setTo(0.5f);
                              }
                          });
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(t) + " threads");
            EXPECT_EQ(std::count(times.begin(), times.end(), 1), size.height);
            EXPECT_EQ(maxDifference(handed, expected), 0);
        }
    }
    cv::setNumThreads(threads);
}

// A solve that cannot run (a negative screening term, an infinite data term, or a data term
// so large that the right-hand side overflows) fails before any row is handed on, so a caller
// composing the rows as they come leaves nothing half-written.
TEST(BlendTextures, HandsNoRowWhenTheSolveFails) {
    const cv::Size size(61, 96);
    const cv::Mat photo = noise(size, 7, 3.0), base = noise(size, 8, 3.0);
    cv::Mat weights(size, CV_32FC1, cv::Scalar(1.0f));
    weights.rowRange(10, 30).setTo(0.3f);
    struct Case {
        float dataWeight, screeningWeight;
        const char* message;
    };
    const Case cases[] = {{1.0f, -1.0f, "A negative data or screening term makes the system indefinite."},
                          {std::numeric_limits<float>::infinity(), 0.01f, "allFinite()"},
                          {3e38f, 0.01f, "allFinite()"}};
    const int threads = cv::getNumThreads();
    for (const Case& c : cases) {
        for (const int t : {1, 2, 3, 8, 15}) {
            cv::setNumThreads(t);
            SCOPED_TRACE(std::to_string(c.dataWeight) + " on " + std::to_string(t) + " threads");
            cv::Mat blended = photo.clone();
            std::atomic<int> handed{0};
            EXPECT_CHECK_FAILURE(blendTextures(blended, base, weights, cv::Size(20, 24), c.dataWeight,
                                               c.screeningWeight, false, false, nullptr,
                                               [&](int begin, int end) { handed += end - begin; }),
                                 c.message);
            EXPECT_EQ(handed.load(), 0);
            EXPECT_EQ(maxDifference(blended, photo), 0);
        }
    }
    cv::setNumThreads(threads);
}

TEST(BlendTextures, RejectsMismatchedInputs) {
    cv::Mat texture(4, 4, CV_8UC3);
    const cv::Mat weights(4, 4, CV_32FC1, cv::Scalar(0.0f));
    EXPECT_CHECK_FAILURE(blendTextures(texture, cv::Mat(4, 5, CV_8UC3), weights, {4, 4}, 1, 0, false, false, nullptr),
                         "texture.size() == templateTexture.size()");
    EXPECT_CHECK_FAILURE(blendTextures(texture, cv::Mat(4, 4, CV_8UC3), cv::Mat(3, 4, CV_32FC1), {4, 4}, 1, 0, false,
                                       false, nullptr),
                         "texture.size() == blendingWeights.size()");
    EXPECT_CHECK_FAILURE(blendTextures(texture, cv::Mat(4, 4, CV_8UC4), weights, {4, 4}, 1, 0, false, false, nullptr),
                         "texture.type() == templateTexture.type()");
    EXPECT_CHECK_FAILURE(blendTextures(texture, cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 4, CV_8UC1), {4, 4}, 1, 0, false,
                                       false, nullptr),
                         "blendingWeights.type() == ");
}

// An empty working size is refused before any pixel changes.
TEST(BlendTextures, RefusesAnEmptyWorkingSize) {
    const cv::Mat base(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    const cv::Mat weights(4, 4, CV_32FC1, cv::Scalar(0.5f));
    for (const cv::Size size : {cv::Size(0, 4), cv::Size(4, 0), cv::Size(-1, -1)}) {
        SCOPED_TRACE(size);
        cv::Mat texture(4, 4, CV_8UC3, cv::Scalar(200, 100, 50));
        const cv::Mat before = texture.clone();
        EXPECT_CHECK_FAILURE(blendTextures(texture, base, weights, size, 1, 1, false, false, nullptr),
                             "the working size must not be empty");
        EXPECT_EQ(maxDifference(texture, before), 0);
    }
}

}  // namespace
