/*
 * Checks the hair map solvers against reference solutions that build the same linear equations
 * entry by entry in double and factorize them directly. Both functions under test change their map
 * in place, so a reference is computed from the input before the call. Random maps cover general
 * agreement on small and large sizes, and constant or nearly constant maps cover cases whose
 * result can be worked out by hand. Maps are treated as cylinders: columns wrap around, rows do
 * not.
 */
#include "avatar/hair_maps/hair_map_regularization.h"

#include "support/matchers.h"

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

// The cylinder neighbours of pixel i, left, right, up, down.
std::vector<int> neighbours(int i, int rows, int cols) {
    // On a map of 2 rows and 3 columns, pixel 3 is at x = 0, y = 1. Its left neighbour wraps to 5,
    // its right one is 4, the one above is 0 and there is none below. Adding cols before the
    // remainder keeps the left index from going negative.
    const int x = i % cols, y = i / cols;
    std::vector<int> out = {y * cols + (x + cols - 1) % cols, y * cols + (x + 1) % cols};
    if (y > 0) out.push_back(i - cols);
    if (y < rows - 1) out.push_back(i + cols);
    return out;
}

// The reference solve of the equations, in double: dense LDL^T on small systems, Eigen's
// simplicial LDL^T where a dense matrix would not fit.
Eigen::VectorXd solveReference(const Eigen::SparseMatrix<double>& a, const Eigen::VectorXd& b) {
    // A dense matrix of 1500 rows takes 18 MB, while the 131 by 75 map with its 9825 unknowns
    // would need about 770 MB.
    if (a.rows() <= 1500) return Eigen::MatrixXd(a).ldlt().solve(b);
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(a);
    return solver.solve(b);
}

// fixGeometryMap's equations written out entry by entry in double and solved by LDL^T.
cv::Mat denseFixGeometryMap(const cv::Mat& bald, const cv::Mat& hair, const cv::Mat& mask) {
    // Splits pixels into fixed ones, set to the lifted bald map, and unknown ones. It then solves
    // for a smooth correction to the hair map that continues the corrections of the fixed pixels.
    const int rows = hair.rows, cols = hair.cols, n = rows * cols;
    cv::Mat result = hair.clone();
    // Holds the row of each unknown pixel in the system, or -1 for a fixed one.
    std::vector<int> number(size_t(n), -1), unknowns;
    for (int i = 0; i < n; ++i) {
        const float m = mask.at<float>(i / cols, i % cols);
        // The mask is clamped, so a value of 1.6 lifts by no more than 0.001. Bald 0.5 with mask
        // 0.5 gives 0.5005.
        const float lifted = bald.at<float>(i / cols, i % cols) + 0.001f * std::min(std::max(m, 0.0f), 1.0f);
        // The comparison is strict, so hair exactly at the lifted height stays unknown. All fixed
        // values have to be in result before the equations are built, since a row also reads
        // neighbours that come later in the map.
        if (lifted > hair.at<float>(i / cols, i % cols) || m < 1.0f) {
            result.at<float>(i / cols, i % cols) = lifted;
        } else {
            number[size_t(i)] = int(unknowns.size());
            unknowns.push_back(i);
        }
    }
    const int k = int(unknowns.size());
    // With every pixel fixed there is no system to solve.
    if (k == 0) return result;
    Eigen::SparseMatrix<double> a(k, k);
    a.reserve(Eigen::VectorXi::Constant(k, 5));
    Eigen::VectorXd b = Eigen::VectorXd::Zero(k);
    for (int r = 0; r < k; ++r) {
        // This small weight pulls corrections towards zero and keeps the matrix invertible even
        // when no pixel is fixed.
        double diagonal = 0.001;
        for (int nb : neighbours(unknowns[size_t(r)], rows, cols)) {
            diagonal += 1;
            // An unknown neighbour gets a coefficient, while a fixed one adds its known correction
            // to the right side. The coefficient is assigned and not accumulated: on a map two
            // columns wide, left and right are the same pixel, which counts twice in the diagonal
            // but once here.
            if (number[size_t(nb)] >= 0) a.coeffRef(r, number[size_t(nb)]) = -1;
            else b[r] += double(result.at<float>(nb / cols, nb % cols)) - hair.at<float>(nb / cols, nb % cols);
        }
        // Set after the loop, because on a map one column wide a pixel is its own left and right
        // neighbour, and the -1 written there has to be replaced.
        a.coeffRef(r, r) = diagonal;
    }
    const Eigen::VectorXd u = solveReference(a, b);
    for (int r = 0; r < k; ++r) {
        const int i = unknowns[size_t(r)];
        result.at<float>(i / cols, i % cols) = float(hair.at<float>(i / cols, i % cols) + u[r]);
    }
    return result;
}

// Every pixel is unknown here, and u is a correction added to the multipliers.
cv::Mat denseRegularizeMultipliers(const cv::Mat& m) {
    const int rows = m.rows, cols = m.cols, n = rows * cols;
    Eigen::SparseMatrix<double> a(n, n);
    a.reserve(Eigen::VectorXi::Constant(n, 5));
    Eigen::VectorXd b(n);
    for (int i = 0; i < n; ++i) {
        double diagonal = 0.001;
        for (int nb : neighbours(i, rows, cols)) {
            diagonal += 1;
            a.coeffRef(i, nb) = -1;
        }
        a.coeffRef(i, i) = diagonal;
        // Only multipliers above 1 pull. On a uniform map of 1.5, at least three columns wide, the
        // neighbour terms cancel and 0.001 * u = -0.0005 remains, so u is -0.5 and the result is
        // 1.
        b[i] = 0.001 * std::min(1.0 - m.at<float>(i / cols, i % cols), 0.0);
    }
    const Eigen::VectorXd u = solveReference(a, b);
    cv::Mat out = m.clone();
    for (int i = 0; i < n; ++i) out.at<float>(i / cols, i % cols) += float(u[i]);
    return out;
}

// The same seed gives the same map again, so callers use different seeds to keep their maps from
// sharing a pattern.
cv::Mat randomMap(int rows, int cols, float lo, float hi, int seed) {
    cv::Mat m(rows, cols, CV_32FC1);
    cv::RNG rng{uint64_t(seed)};
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

double maxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

TEST(FixGeometryMap, AgreesWithDenseEquationsOnSmallMaps) {
    // Sizes are width by height. They include one and two columns, where wrapped neighbours
    // coincide, and a single row without vertical neighbours.
    const cv::Size sizes[] = {{7, 5}, {1, 4}, {2, 3}, {9, 1}};
    for (const cv::Size& size : sizes) {
        const cv::Mat bald = randomMap(size.height, size.width, 0.0f, 0.01f, 1);
        cv::Mat hair = randomMap(size.height, size.width, 0.0f, 0.03f, 2);
        // Mask 1 over most of the map, lower values and values above 1 elsewhere.
        cv::Mat mask = randomMap(size.height, size.width, 0.6f, 1.6f, 3);
        const cv::Mat expected = denseFixGeometryMap(bald, hair, mask);
        const cv::Mat input = hair.clone();
        fixGeometryMap(bald, hair, mask);
        EXPECT_LT(maxDiff(hair, expected), 1e-5) << size;
        EXPECT_NE(hair.data, input.data);
    }
}

// Maps large enough for the multigrid solve, odd sizes included (blocks cut by the edges and
// the seam); hair regions of blobs, so that unknowns form several parts with holes.
TEST(HairMaps, AgreeWithTheEquationsOnMultigridSizes) {
    const cv::Size sizes[] = {{128, 100}, {131, 75}};
    for (const cv::Size& size : sizes) {
        const cv::Mat bald = randomMap(size.height, size.width, 0.0f, 0.01f, 7);
        cv::Mat hair = randomMap(size.height, size.width, 0.0f, 0.03f, 8);
        cv::Mat noise = randomMap(size.height, size.width, 0.0f, 1.0f, 9);
        cv::GaussianBlur(noise, noise, cv::Size(0, 0), 3.0);
        cv::Mat mask;
        // Blurring draws the noise towards its mean of 0.5, so a threshold just below that splits
        // the map into sizeable regions of 0 and 1.
        cv::threshold(noise, mask, 0.49, 1.0, cv::THRESH_BINARY);
        mask.col(0).setTo(1.0f);  // hair across the seam
        const cv::Mat expected = denseFixGeometryMap(bald, hair, mask);
        fixGeometryMap(bald, hair, mask);
        EXPECT_LT(maxDiff(hair, expected), 1e-5) << size;

        // The range spans both sides of 1, so some pixels pull and others only follow their
        // neighbours.
        cv::Mat m = randomMap(size.height, size.width, 0.5f, 2.0f, 10);
        const cv::Mat expectedMultipliers = denseRegularizeMultipliers(m);
        regularizeHairMultipliers(m);
        EXPECT_LT(maxDiff(m, expectedMultipliers), 1e-5) << size;
    }
}

TEST(FixGeometryMap, FixedAndUnknownPixels) {
    const cv::Mat bald(3, 4, CV_32FC1, cv::Scalar(0.5));
    {  // mask 0: every pixel fixed at the bald map itself
        cv::Mat hair(3, 4, CV_32FC1, cv::Scalar(0.9));
        fixGeometryMap(bald, hair, cv::Mat(3, 4, CV_32FC1, cv::Scalar(0.0)));
        EXPECT_EQ(maxDiff(hair, bald), 0.0);
    }
    {  // mask 1 and hair above the lifted bald map everywhere: zero correction
        // Hair of at least 0.6 lies above the lifted 0.501, so no pixel is fixed, the right side
        // is zero and so is the correction.
        cv::Mat hair = randomMap(3, 4, 0.6f, 0.7f, 4);
        const cv::Mat input = hair.clone();
        fixGeometryMap(bald, hair, cv::Mat(3, 4, CV_32FC1, cv::Scalar(1.0)));
        EXPECT_LT(maxDiff(hair, input), 1e-7);
    }
    {  // hair exactly at bald + 0.001 with mask 1 is unknown, keeps its own value
        // Computed in float, as the lifted height is, so that the two compare equal and the strict
        // comparison is what gets tested.
        const float lifted = 0.5f + 0.001f;
        cv::Mat hair(1, 3, CV_32FC1, cv::Scalar(lifted));
        fixGeometryMap(cv::Mat(1, 3, CV_32FC1, cv::Scalar(0.5)), hair, cv::Mat(1, 3, CV_32FC1, cv::Scalar(1.0)));
        EXPECT_FLOAT_EQ(hair.at<float>(0, 1), lifted);
    }
}

TEST(FixGeometryMap, ColumnsWrapRowsDoNot) {
    // One fixed pixel with a large correction: it reaches across the left/right seam, not
    // across the top/bottom rows.
    const int rows = 6, cols = 8;
    const cv::Mat bald(rows, cols, CV_32FC1, cv::Scalar(0.0));
    cv::Mat hair(rows, cols, CV_32FC1, cv::Scalar(0.1));
    cv::Mat mask(rows, cols, CV_32FC1, cv::Scalar(1.0));
    mask.at<float>(0, 0) = 0.5f;  // fixed at 0.0005, correction about -0.1
    fixGeometryMap(bald, hair, mask);
    // The last column and column 1 are both one step from the fixed pixel when columns wrap, so
    // their corrections should match. The last row would be just as close if rows wrapped as well.
    const float acrossSeam = 0.1f - hair.at<float>(0, cols - 1);
    const float sameDistanceInside = 0.1f - hair.at<float>(0, 1);
    const float farRow = 0.1f - hair.at<float>(rows - 1, 0);
    EXPECT_GT(acrossSeam, 0.01f);
    EXPECT_NEAR(acrossSeam, sameDistanceInside, 1e-6);
    EXPECT_LT(farRow, acrossSeam);
}

TEST(FixGeometryMap, RejectsMismatchedInputsAndLeavesTheMap) {
    const cv::Mat ok(2, 3, CV_32FC1, cv::Scalar(0.0));
    cv::Mat hair(2, 3, CV_32FC1, cv::Scalar(1.0));
    const cv::Mat before = hair.clone();
    EXPECT_CHECK_FAILURE(fixGeometryMap(cv::Mat(3, 3, CV_32FC1), hair, ok), "baldMap.size() == size");
    EXPECT_CHECK_FAILURE(fixGeometryMap(ok, hair, cv::Mat(2, 2, CV_32FC1)), "baldMap.size() == size");
    cv::Mat wrongHair(2, 3, CV_64FC1, cv::Scalar(1.0));
    // This is CV_32FC1 after macro expansion, as the check's message prints it, so the text
    // depends on how OpenCV defines that macro.
    EXPECT_CHECK_FAILURE(fixGeometryMap(ok, wrongHair, ok),
                         "hairMap.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    EXPECT_CHECK_FAILURE(fixGeometryMap(ok, hair, cv::Mat(2, 3, CV_8UC1)),
                         "hairMask.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    EXPECT_EQ(maxDiff(hair, before), 0.0);
}

TEST(RegularizeHairMultipliers, AgreesWithDenseEquations) {
    for (const cv::Size size : {cv::Size(6, 5), cv::Size(1, 3), cv::Size(2, 4)}) {
        cv::Mat m = randomMap(size.height, size.width, 0.5f, 2.0f, 5);
        const cv::Mat expected = denseRegularizeMultipliers(m);
        regularizeHairMultipliers(m);
        EXPECT_LT(maxDiff(m, expected), 1e-5) << size;
    }
}

TEST(RegularizeHairMultipliers, UniformAndBoundedMaps) {
    cv::Mat uniform(4, 5, CV_32FC1, cv::Scalar(1.5));
    regularizeHairMultipliers(uniform);
    EXPECT_LT(maxDiff(uniform, cv::Mat(4, 5, CV_32FC1, cv::Scalar(1.0))), 1e-5);

    // No value exceeds 1, so the right side is zero everywhere and the map has to come back
    // exactly unchanged.
    cv::Mat bounded = randomMap(4, 5, 0.0f, 1.0f, 6);
    const cv::Mat before = bounded.clone();
    regularizeHairMultipliers(bounded);
    EXPECT_EQ(maxDiff(bounded, before), 0.0);

    // An empty map is accepted and stays empty.
    cv::Mat empty;
    regularizeHairMultipliers(empty);
    EXPECT_TRUE(empty.empty());
    cv::Mat wrong(2, 2, CV_8UC1, cv::Scalar(3));
    EXPECT_CHECK_FAILURE(regularizeHairMultipliers(wrong),
                         "hairMultipliers.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))");
}

TEST(RegularizeHairMultipliers, SingleSpikeDecaysWithDistance) {
    cv::Mat m(9, 9, CV_32FC1, cv::Scalar(1.0));
    // Only this pixel pulls, with 0.001 * (1 - 2) = -0.001. Summed over all equations the
    // neighbour terms cancel, so the decreases of all 81 pixels add up to 1, largest at the spike.
    m.at<float>(4, 4) = 2.0f;
    regularizeHairMultipliers(m);
    const float centre = 2.0f - m.at<float>(4, 4);
    const float next = 1.0f - m.at<float>(4, 5);
    // Lies three columns from the spike in the same row, against one column for next, and far
    // enough from the edge that the seam offers no shorter way.
    const float far = 1.0f - m.at<float>(4, 7);
    EXPECT_GT(centre, 0.0f);
    EXPECT_GT(next, 0.0f);
    EXPECT_GT(next, far);
    EXPECT_GT(centre, next);
}

}  // namespace
