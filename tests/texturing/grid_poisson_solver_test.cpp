#include "texturing/solvers/grid_poisson_solver.h"

#include "support/log_capture.h"
#include "support/matchers.h"
#include "texturing/solvers/direct_solve.h"
#include "texturing/solvers/screened_poisson_solver.h"

#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

struct GridSystem {
    cv::Mat unknown;
    std::vector<cv::Point> pixels;
    std::vector<double> extra, rhs;
    std::vector<std::pair<size_t, size_t>> links;  // one per 4-neighbour offset, lower row first
};

// Blobs of unknowns over a random image; extra terms and right-hand sides as the inpainting
// makes them (known neighbours plus a small screening weight).
// With `knownFirstColumn` no unknown lies in column 0.
GridSystem randomSystem(cv::Size size, bool wrap, int channels, int seed, bool knownFirstColumn = false) {
    GridSystem s;
    cv::Mat noise(size, CV_32FC1);
    cv::RNG rng{uint64_t(seed)};
    rng.fill(noise, cv::RNG::UNIFORM, 0.0f, 1.0f);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
    s.unknown = noise > 0.48f;
    if (knownFirstColumn) s.unknown.col(0).setTo(0);
    cv::Mat index(size, CV_32SC1, cv::Scalar(-1));
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            if (s.unknown.at<uchar>(y, x) == 0) continue;
            index.at<int>(y, x) = int(s.pixels.size());
            s.pixels.emplace_back(x, y);
        }
    }
    s.extra.assign(s.pixels.size(), 1e-3);
    s.rhs.assign(s.pixels.size() * size_t(channels), 0.0);
    const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (size_t i = 0; i < s.pixels.size(); ++i) {
        for (const auto& o : offsets) {
            int nx = s.pixels[i].x + o[0];
            const int ny = s.pixels[i].y + o[1];
            if (wrap) nx = (nx + size.width) % size.width;
            if (nx < 0 || ny < 0 || nx >= size.width || ny >= size.height) continue;
            const int j = index.at<int>(ny, nx);
            if (j < 0) {
                s.extra[i] += 1.0;
                for (int c = 0; c < channels; ++c) s.rhs[i * size_t(channels) + size_t(c)] += rng.uniform(0.0, 255.0);
            } else if (size_t(j) > i) {
                s.links.emplace_back(i, size_t(j));
            }
        }
    }
    return s;
}

// The same equations solved directly in double.
std::vector<double> directSolve(const GridSystem& s, int channels) {
    const int n = int(s.pixels.size());
    std::vector<Eigen::Triplet<double>> entries;
    std::vector<double> diagonal(s.extra);
    for (const auto& l : s.links) {
        entries.emplace_back(int(l.second), int(l.first), -1.0);
        diagonal[l.first] += 1.0;
        diagonal[l.second] += 1.0;
    }
    for (int i = 0; i < n; ++i) entries.emplace_back(i, i, diagonal[size_t(i)]);
    Eigen::SparseMatrix<double> a(n, n);
    a.setFromTriplets(entries.begin(), entries.end());
    const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(a);
    std::vector<double> out(size_t(n) * size_t(channels));
    for (int c = 0; c < channels; ++c) {
        Eigen::VectorXd b(n);
        for (int i = 0; i < n; ++i) b[i] = s.rhs[size_t(i) * size_t(channels) + size_t(c)];
        const Eigen::VectorXd x = solver.solve(b);
        for (int i = 0; i < n; ++i) out[size_t(i) * size_t(channels) + size_t(c)] = x[i];
    }
    return out;
}

double maxDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Sizes that cut 2 x 2 blocks at the edges and the seam, down to a wrapped three-column strip
// whose coarse grids are two columns (two links between one pair) and one (links cancel).
TEST(GridPoissonSolver, AgreesWithADirectSolveAndTheLinkListSolver) {
    struct Case {
        cv::Size size;
        bool wrap;
        int channels;
    };
    const Case cases[] = {{{97, 83}, true, 3}, {{96, 90}, false, 1}, {{3, 4001}, true, 2}, {{120, 70}, true, 4}};
    for (const Case& c : cases) {
        const GridSystem s = randomSystem(c.size, c.wrap, c.channels, c.size.width);
        ASSERT_GT(s.pixels.size(), 4000u) << "large enough for the multigrid path";
        const std::vector<double> expected = directSolve(s, c.channels);
        const std::vector<double> grid =
            texturing_detail::solveGridPoisson(s.unknown, s.extra, s.rhs, c.channels, c.wrap);
        EXPECT_LT(maxDifference(grid, expected), 1e-3) << c.size << " wrap " << c.wrap;

        texturing_detail::ScreenedPoissonSystem links(s.pixels, c.channels);
        for (size_t i = 0; i < s.pixels.size(); ++i) {
            links.extra(i) = s.extra[i];
            for (int ch = 0; ch < c.channels; ++ch) links.rhs(i, ch) = s.rhs[i * size_t(c.channels) + size_t(ch)];
        }
        for (const auto& l : s.links) links.link(l.first, l.second);
        EXPECT_LT(maxDifference(links.solve(std::vector<double>(size_t(c.channels), 0.0)), grid), 1e-3) << c.size;
    }
}

// The coarsest level's solve of all channels in one pass over the factor gives each channel
// the bits of the factorisation's own solve.
TEST(GridPoissonSolver, DirectSolveOfAllChannelsGivesTheFactorisationsOwnBits) {
    for (const int channels : {1, 3}) {
        const GridSystem s = randomSystem(cv::Size(61, 47), true, channels, 11);
        std::vector<Eigen::Triplet<double, int>> entries;
        std::vector<double> diagonal(s.extra);
        for (const auto& l : s.links) {
            entries.emplace_back(int(l.second), int(l.first), -1.0);
            diagonal[l.first] += 1.0;
            diagonal[l.second] += 1.0;
        }
        for (size_t i = 0; i < diagonal.size(); ++i) entries.emplace_back(int(i), int(i), diagonal[i]);
        const size_t n = s.pixels.size(), c = size_t(channels);
        const auto solver = texturing_detail::factoriseEntries(int(n), entries);
        std::vector<float> b(n * c);
        for (size_t k = 0; k < b.size(); ++k) b[k] = float(s.rhs[k]) - 300.0f;
        std::vector<double> x(n * c);
        texturing_detail::solveFactorised(*solver, n, c, b.data(), x.data());
        for (size_t ch = 0; ch < c; ++ch) {
            Eigen::VectorXd rhs(Eigen::Index(n), 1);
            for (size_t i = 0; i < n; ++i) rhs[Eigen::Index(i)] = double(b[i * c + ch]);
            const Eigen::VectorXd expected = solver->solve(rhs);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(x[i * c + ch], expected[Eigen::Index(i)]) << i << " " << ch;
        }
    }
}

TEST(GridPoissonSolver, RejectsUnheldUnknownsAndMismatchedSizes) {
    const cv::Mat unknown(2, 3, CV_8UC1, cv::Scalar(1));
    EXPECT_CHECK_FAILURE(texturing_detail::solveGridPoisson(unknown, std::vector<double>(6, 0.0),
                                                            std::vector<double>(6, 1.0), 1, false),
                         "positive extra term");
    EXPECT_CHECK_FAILURE(texturing_detail::solveGridPoisson(unknown, std::vector<double>(5, 1.0),
                                                            std::vector<double>(5, 1.0), 1, false),
                         "one extra term per unknown");
    EXPECT_CHECK_FAILURE(texturing_detail::solveGridPoisson(unknown, std::vector<double>(6, 1.0),
                                                            std::vector<double>(5, 1.0), 1, false),
                         "n x channels");
}

// Masks two and three columns wide, whose unknowns start below the first row: the solve
// covers every unknown (OpenCV's bounding box of such narrow masks can miss some).
TEST(GridPoissonSolver, SolvesNarrowMasksWhoseUnknownsStartBelowTheFirstRow) {
    for (const cv::Size size : {cv::Size(2, 2), cv::Size(2, 7), cv::Size(3, 5), cv::Size(2, 60), cv::Size(3, 41)}) {
        for (int seed = 0; seed < 4; ++seed) {
            GridSystem s = randomSystem(size, false, 3, seed + 10 * size.area());
            if (seed == 0) {
                // One full row below the first: the smallest mask that shows it.
                s = GridSystem();
                s.unknown = cv::Mat::zeros(size, CV_8UC1);
                s.unknown.row(1).setTo(255);
                for (int x = 0; x < size.width; ++x) s.pixels.emplace_back(x, 1);
                for (int x = 0; x + 1 < size.width; ++x) s.links.emplace_back(size_t(x), size_t(x) + 1);
                s.extra.assign(s.pixels.size(), 0.5);
                for (size_t i = 0; i < s.pixels.size() * 3; ++i) s.rhs.push_back(double(i % 7));
            }
            if (s.pixels.empty()) continue;
            SCOPED_TRACE(::testing::Message() << size << " seed " << seed);
            const std::vector<double> expected = directSolve(s, 3);
            EXPECT_LT(maxDifference(texturing_detail::solveGridPoisson(s.unknown, s.extra, s.rhs, 3, false), expected),
                      1e-6);
            EXPECT_LT(maxDifference(texturing_detail::solveGridPoisson(s.unknown, s.extra, s.rhs, 3, false, {0, 0, 0}),
                                    expected),
                      1e-6);
        }
    }
}

// Above the size solved on the calling thread: the parallel sweeps and sums give the same
// bits whatever the thread count. An odd-width wrap sweeps one colour at a time; an even one
// sweeps both colours in blocks of rows, with links across the seam.
TEST(GridPoissonSolver, GivesTheSameBitsOnOneThreadAndOnMany) {
    for (const cv::Size size : {cv::Size(301, 203), cv::Size(300, 203)}) {
        const GridSystem s = randomSystem(size, true, 3, 5);
        ASSERT_GT(s.pixels.size(), 20000u);
        const int threads = cv::getNumThreads();
        std::vector<std::vector<double>> results;
        for (const int t : {1, 8, 3}) {
            cv::setNumThreads(t);
            results.push_back(texturing_detail::solveGridPoisson(s.unknown, s.extra, s.rhs, 3, true));
        }
        cv::setNumThreads(threads);
        EXPECT_EQ(results[0], results[1]) << size;
        EXPECT_EQ(results[0], results[2]) << size;
        EXPECT_LT(maxDifference(results[0], directSolve(s, 3)), 1e-3) << size;
    }
}

// A full rectangle of unknowns inside a known frame: its grid sizes are known exactly.
GridSystem boxSystem(cv::Size inner, int channels, int seed) {
    GridSystem s;
    s.unknown = cv::Mat::zeros(inner.height + 2, inner.width + 2, CV_8UC1);
    s.unknown(cv::Rect(1, 1, inner.width, inner.height)).setTo(255);
    cv::RNG rng{uint64_t(seed)};
    for (int y = 1; y <= inner.height; ++y) {
        for (int x = 1; x <= inner.width; ++x) {
            const int known = (x == 1) + (x == inner.width) + (y == 1) + (y == inner.height);
            s.extra.push_back(1e-3 + known);
            for (int c = 0; c < channels; ++c) s.rhs.push_back(known * rng.uniform(0.0, 255.0));
        }
    }
    return s;
}

// Finest or first coarse grids just below and above the sizes where the sweeps go parallel
// (4096 unknowns) and where a second coarse cycle starts (8192), with odd sides that share
// rows out unevenly: the same bits on any thread count, and the array form, writing into a
// buffer whose old contents are NaN, gives the vector form's bits in every element.
TEST(GridPoissonSolver, SizesAroundTheParallelAndCycleThresholdsGiveTheSameBitsOnAnyThreads) {
    const cv::Size sizes[] = {{63, 65},   {17, 241},  {91, 90},   {3, 2731}, {125, 127},
                              {127, 129}, {129, 127}, {179, 179}, {181, 181}, {183, 179}};
    const int threads = cv::getNumThreads();
    for (const cv::Size size : sizes) {
        const GridSystem s = boxSystem(size, 3, size.width);
        std::vector<std::vector<double>> results;
        for (const int t : {1, 2, 3, 8, 15}) {
            cv::setNumThreads(t);
            results.push_back(texturing_detail::solveGridPoisson(s.unknown, s.extra, s.rhs, 3, false));
        }
        cv::setNumThreads(threads);
        for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(results[0], results[k]) << size << " run " << k;
        std::vector<double> into(results[0].size(), std::numeric_limits<double>::quiet_NaN());
        texturing_detail::solveGridPoisson(s.unknown, s.extra.data(), s.extra.size(), s.rhs.data(), s.rhs.size(), 3,
                                           false, {0.0, 0.0, 0.0}, into.data());
        EXPECT_EQ(into, results[0]) << size;
    }
}

// Every element of the caller's buffer is written: with a zero right-hand side (no iteration
// runs), on the direct path, with unheld parts (fallback), and with all unknowns unheld.
TEST(GridPoissonSolver, ArraysInWriteEveryElementOfAnUnsetBuffer) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        GridSystem s;
    };
    std::vector<Case> cases;
    GridSystem zero = boxSystem({97, 83}, 2, 1);
    std::fill(zero.rhs.begin(), zero.rhs.end(), 0.0);
    cases.push_back({"zero rhs", zero});
    cases.push_back({"direct", boxSystem({7, 5}, 2, 2)});
    // Several parts, one-pixel ones and ones on the box's edge; those of the right half hold nothing.
    GridSystem parts = randomSystem({150, 120}, false, 2, 3);
    for (size_t i = 0; i < parts.pixels.size(); ++i) {
        if (parts.pixels[i].x >= 75) parts.extra[i] = 0.0;
    }
    parts.unknown.col(75).setTo(0);
    parts.unknown.at<uchar>(60, 100) = 255;
    cv::Mat former(parts.unknown.size(), CV_32SC1, cv::Scalar(-1));
    for (size_t i = 0; i < parts.pixels.size(); ++i) former.at<int>(parts.pixels[i]) = int(i);
    GridSystem rebuilt;
    rebuilt.unknown = parts.unknown;
    for (int y = 0; y < parts.unknown.rows; ++y) {
        for (int x = 0; x < parts.unknown.cols; ++x) {
            if (parts.unknown.at<uchar>(y, x) == 0) continue;
            const int i = former.at<int>(y, x);
            rebuilt.extra.push_back(i < 0 ? 0.0 : parts.extra[size_t(i)]);
            for (int ch = 0; ch < 2; ++ch) rebuilt.rhs.push_back(i < 0 ? 0.0 : parts.rhs[size_t(i) * 2 + size_t(ch)]);
        }
    }
    cases.push_back({"unheld parts", rebuilt});
    GridSystem none = boxSystem({40, 30}, 2, 4);
    std::fill(none.extra.begin(), none.extra.end(), 0.0);
    cases.push_back({"nothing held", none});
    for (const Case& c : cases) {
        const size_t n = size_t(cv::countNonZero(c.s.unknown));
        ASSERT_EQ(c.s.extra.size(), n) << c.name;
        std::vector<double> into(n * 2, nan);
        texturing_detail::solveGridPoisson(c.s.unknown, c.s.extra.data(), n, c.s.rhs.data(), c.s.rhs.size(), 2, false,
                                           {3.0, 5.0}, into.data());
        EXPECT_TRUE(std::all_of(into.begin(), into.end(), [](double v) { return std::isfinite(v); })) << c.name;
        EXPECT_EQ(into, texturing_detail::solveGridPoisson(c.s.unknown, c.s.extra, c.s.rhs, 2, false, {3.0, 5.0}))
            << c.name;
    }
}

// A check that fails inside the parallel loops (a negative extra term, found by the rows'
// workers on a large grid) reaches the caller as a check failure, on any thread count.
TEST(GridPoissonSolver, RefusesANegativeExtraTermFoundInParallel) {
    GridSystem s = boxSystem({181, 181}, 1, 6);
    std::fill(s.extra.begin(), s.extra.begin() + 1000, 0.0);
    s.extra[s.extra.size() / 2] = -1.0;
    const int threads = cv::getNumThreads();
    for (const int t : {1, 8}) {
        cv::setNumThreads(t);
        EXPECT_CHECK_FAILURE(texturing_detail::solveGridPoisson(s.unknown, s.extra, s.rhs, 1, false, std::vector<double>{0.0}),
                             "negative extra term");
        std::vector<double> into(s.extra.size());
        EXPECT_CHECK_FAILURE(texturing_detail::solveGridPoisson(s.unknown, s.extra.data(), s.extra.size(),
                                                                s.rhs.data(), s.rhs.size(), 1, false, {0.0},
                                                                into.data()),
                             "negative extra term");
    }
    cv::setNumThreads(threads);
}

// A non-finite right-hand side is refused, not solved to zero, on the iterative path too.
TEST(GridPoissonSolver, RefusesANonFiniteRightHandSide) {
    for (const cv::Size size : {cv::Size(7, 5), cv::Size(97, 83)}) {
        GridSystem s = boxSystem(size, 1, 5);
        for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
            std::fill(s.rhs.begin(), s.rhs.end(), bad);
            EXPECT_CHECK_FAILURE(texturing_detail::solveGridPoisson(s.unknown, s.extra, s.rhs, 1, false),
                                 "non-finite");
        }
    }
}

// An odd-width wrap whose seam joins no unknowns holds the same equations as no wrap, but its
// sweeps visit one colour at a time (a wrap pair of one colour makes the row order matter),
// while without a wrap both colours share one pass, blocked and parallel above the serial
// size: the two must give the same bits. Rows not a multiple of the block, one and two channels.
TEST(GridPoissonSolver, OnePassColourSweepsGiveTheBitsOfSeparateOnes) {
    struct Case {
        cv::Size size;
        int channels;
    };
    for (const Case& c : {Case{{301, 203}, 2}, Case{{163, 417}, 1}}) {
        const GridSystem s = randomSystem(c.size, false, c.channels, 7, true);
        ASSERT_GT(s.pixels.size(), 20000u);
        const std::vector<double> separate =
            texturing_detail::solveGridPoisson(s.unknown, s.extra, s.rhs, c.channels, true);
        const std::vector<double> fused =
            texturing_detail::solveGridPoisson(s.unknown, s.extra, s.rhs, c.channels, false);
        EXPECT_EQ(fused, separate) << c.size;
        EXPECT_LT(maxDifference(fused, directSolve(s, c.channels)), 1e-3) << c.size;
    }
}

// Without screening only the unknowns beside known pixels have an extra term; the unknowns of
// the left third, cut off by a known column, have none, so its parts hold nothing and take the
// fallback, as the link-list solver gives them, but for those the seam joins to the right. The unknowns sit in a box off the origin, which the solver cuts out.
TEST(GridPoissonSolver, PartsWithoutAnExtraTermTakeTheFallbackAsTheLinkListSolverGivesIt) {
    struct Case {
        cv::Size size;
        cv::Rect box;
        bool wrap;
        int channels;
    };
    const Case cases[] = {{{97, 83}, {0, 0, 97, 83}, true, 3}, {{190, 150}, {37, 51, 140, 90}, false, 1}};
    for (const Case& c : cases) {
        GridSystem s = randomSystem(c.size, c.wrap, c.channels, 11);
        const cv::Mat outside = cv::Mat(c.size, CV_8UC1, cv::Scalar(255));
        outside(c.box).setTo(0);
        // A known column cuts the left third off, but for the seam.
        const int cut = c.box.x + c.box.width / 3;
        outside.col(cut).setTo(255);
        // Unknowns outside the box (and on the cut) become known pixels that feed nothing: drop them.
        GridSystem boxed;
        boxed.unknown = s.unknown.clone();
        boxed.unknown.setTo(0, outside);
        std::vector<int> renumber(s.pixels.size(), -1);
        for (size_t i = 0; i < s.pixels.size(); ++i) {
            if (boxed.unknown.at<uchar>(s.pixels[i]) == 0) continue;
            renumber[i] = int(boxed.pixels.size());
            boxed.pixels.push_back(s.pixels[i]);
            const bool left = s.pixels[i].x < cut;
            boxed.extra.push_back(left ? 0.0 : s.extra[i] - 1e-3);
            for (int ch = 0; ch < c.channels; ++ch) boxed.rhs.push_back(s.rhs[i * size_t(c.channels) + size_t(ch)]);
        }
        for (const auto& l : s.links) {
            if (renumber[l.first] >= 0 && renumber[l.second] >= 0) {
                boxed.links.emplace_back(size_t(renumber[l.first]), size_t(renumber[l.second]));
            }
        }
        ASSERT_GT(boxed.pixels.size(), 4000u) << "large enough for the multigrid path";
        const std::vector<double> fallback(size_t(c.channels), 77.0);

        texturing_detail::ScreenedPoissonSystem links(boxed.pixels, c.channels);
        for (size_t i = 0; i < boxed.pixels.size(); ++i) {
            links.extra(i) = boxed.extra[i];
            for (int ch = 0; ch < c.channels; ++ch) {
                links.rhs(i, ch) = boxed.rhs[i * size_t(c.channels) + size_t(ch)];
            }
        }
        for (const auto& l : boxed.links) links.link(l.first, l.second);
        const std::vector<double> expected = links.solve(fallback);
        const size_t unheld = size_t(std::count(expected.begin(), expected.end(), 77.0));
        ASSERT_GT(unheld, 10u) << "some parts hold nothing";
        ASSERT_LT(unheld, expected.size() / 2) << "most parts are held";

        testing_support::LogCapture log;
        const int threads = cv::getNumThreads();
        std::vector<std::vector<double>> results;
        for (const int t : {1, 8}) {
            cv::setNumThreads(t);
            results.push_back(texturing_detail::solveGridPoisson(boxed.unknown, boxed.extra, boxed.rhs, c.channels,
                                                                 c.wrap, fallback));
        }
        cv::setNumThreads(threads);
        EXPECT_LT(maxDifference(results[0], expected), 1e-3) << c.size;
        EXPECT_EQ(results[0], results[1]) << c.size;
        EXPECT_TRUE(log.contains("nothing holds", google::GLOG_WARNING)) << log.text();
    }
}

}  // namespace
