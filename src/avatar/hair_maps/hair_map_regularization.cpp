#include "avatar/hair_maps/hair_map_regularization.h"

#include "foundation/check_expanded.h"
#include "texturing/solvers/grid_poisson_solver.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Solver = Eigen::SimplicialLDLT<Eigen::SparseMatrix<float, Eigen::ColMajor, int>, Eigen::Lower,
                                     Eigen::AMDOrdering<int>>;

// The existing neighbours of pixel (x, y), in the order left, right, up, down; columns wrap
// around, rows do not. Returns how many were written.
int cylinderNeighbours(int x, int y, int rows, int cols, std::array<int, 4>& out) {
    int n = 0;
    out[n++] = y * cols + (x == 0 ? cols - 1 : x - 1);
    out[n++] = y * cols + (x == cols - 1 ? 0 : x + 1);
    if (y > 0) out[n++] = (y - 1) * cols + x;
    if (y < rows - 1) out[n++] = (y + 1) * cols + x;
    return n;
}

// The 0.001 pull leaves these systems with a condition number of several thousand: the
// single-precision factors alone miss 1e-5, and rounding 4.001 to float already moves the
// answer by more. The system is kept in double and the float solve refined against it.
Eigen::VectorXd solve(const SparseMatrix& a, const Eigen::VectorXd& b) {
    Solver solver;
    solver.compute(a.cast<float>());
    CHECK(solver.info() == Eigen::Success);
    Eigen::VectorXd u = solver.solve(b.cast<float>()).cast<double>();
    CHECK(solver.info() == Eigen::Success);
    const SparseMatrix full = a.selfadjointView<Eigen::Lower>();
    for (int step = 0; step < 4; ++step) {
        const Eigen::VectorXd residual = b - full * u;
        u += solver.solve(residual.cast<float>()).cast<double>();
        CHECK(solver.info() == Eigen::Success);
    }
    return u;
}

// The grid solver's relative residual: well below the 1e-6 the refined factorisation reaches.
constexpr double kGridTolerance = 1e-10;

// Maps of three or more columns are solved on the grid itself; narrower cylinders (a pixel its
// own neighbour, or two links to one pixel that the system counts once) keep the factorisation.
bool solvesOnGrid(int cols) { return cols >= 3; }

}  // namespace

void fixGeometryMap(const cv::Mat& baldMap, cv::Mat& hairMap, const cv::Mat& hairMask) {
    const cv::Size size = hairMask.size();
    CHECK_EQ(baldMap.size(), size);
    CHECK_EQ(hairMap.size(), size);
    CHECK_EQ_EXPANDED(baldMap.type(), CV_32FC1);
    CHECK_EQ_EXPANDED(hairMap.type(), CV_32FC1);
    CHECK_EQ_EXPANDED(hairMask.type(), CV_32FC1);

    const int rows = size.height, cols = size.width;
    cv::Mat result(size, CV_32FC1);
    std::vector<int> unknownIndex(size_t(rows) * size_t(cols), -1);
    std::vector<int> unknowns;
    for (int y = 0; y < rows; ++y) {
        const float* bald = baldMap.ptr<float>(y);
        const float* hair = hairMap.ptr<float>(y);
        const float* mask = hairMask.ptr<float>(y);
        float* out = result.ptr<float>(y);
        for (int x = 0; x < cols; ++x) {
            const float lifted = bald[x] + 0.001f * std::min(std::max(mask[x], 0.0f), 1.0f);
            if (lifted > hair[x] || mask[x] < 1.0f) {
                out[x] = lifted;
            } else {
                unknownIndex[size_t(y) * size_t(cols) + size_t(x)] = int(unknowns.size());
                unknowns.push_back(y * cols + x);
            }
        }
    }
    if (unknowns.empty()) {
        hairMap = result;
        return;
    }

    const auto at = [cols](const cv::Mat& m, int i) { return m.at<float>(i / cols, i % cols); };
    const int n = int(unknowns.size());
    if (solvesOnGrid(cols)) {
        // The same rows: the grid links unknown neighbours, `extra` is the rest of the diagonal.
        cv::Mat unknownMask(size, CV_8UC1, cv::Scalar(0));
        std::vector<double> extra(size_t(n), 0.001), b(size_t(n), 0.0);
        std::array<int, 4> neighbours{};
        for (int k = 0; k < n; ++k) {
            const int pixel = unknowns[size_t(k)];
            unknownMask.at<uchar>(pixel / cols, pixel % cols) = 1;
            const int count = cylinderNeighbours(pixel % cols, pixel / cols, rows, cols, neighbours);
            for (int q = 0; q < count; ++q) {
                const int nb = neighbours[size_t(q)];
                if (unknownIndex[size_t(nb)] >= 0) continue;
                extra[size_t(k)] += 1.0;
                b[size_t(k)] += double(at(result, nb)) - double(at(hairMap, nb));
            }
        }
        const std::vector<double> u =
            texturing_detail::solveGridPoisson(unknownMask, extra, b, 1, true, kGridTolerance);
        for (int k = 0; k < n; ++k) {
            const int pixel = unknowns[size_t(k)];
            result.at<float>(pixel / cols, pixel % cols) = float(double(at(hairMap, pixel)) + u[size_t(k)]);
        }
        hairMap = result;
        return;
    }
    SparseMatrix a(n, n);
    a.reserve(Eigen::VectorXi::Constant(n, 5));
    Eigen::VectorXd b = Eigen::VectorXd::Zero(n);
    std::array<int, 4> neighbours{};
    for (int k = 0; k < n; ++k) {
        const int pixel = unknowns[size_t(k)];
        double diagonal = 0.001;
        const int count = cylinderNeighbours(pixel % cols, pixel / cols, rows, cols, neighbours);
        for (int q = 0; q < count; ++q) {
            const int nb = neighbours[size_t(q)];
            diagonal += 1.0f;
            const int j = unknownIndex[size_t(nb)];
            if (j >= 0) {
                // Only the lower triangle is read. A one-column map is its own left and
                // right neighbour: the diagonal, set last, wins.
                if (j > k) a.coeffRef(j, k) = -1.0;
            } else {
                b[k] += double(at(result, nb)) - double(at(hairMap, nb));
            }
        }
        a.coeffRef(k, k) = diagonal;
    }
    const Eigen::VectorXd u = solve(a, b);
    for (int k = 0; k < n; ++k) {
        const int pixel = unknowns[size_t(k)];
        result.at<float>(pixel / cols, pixel % cols) = float(double(at(hairMap, pixel)) + u[k]);
    }
    hairMap = result;
}

void regularizeHairMultipliers(cv::Mat& hairMultipliers) {
    if (hairMultipliers.empty()) return;
    CHECK_EQ_EXPANDED(hairMultipliers.type(), CV_32FC1);

    const int rows = hairMultipliers.rows, cols = hairMultipliers.cols;
    const int n = rows * cols;
    if (solvesOnGrid(cols)) {
        std::vector<double> b(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            b[size_t(i)] = 0.001 * std::min(1.0 - double(hairMultipliers.at<float>(i / cols, i % cols)), 0.0);
        }
        const std::vector<double> u = texturing_detail::solveGridPoisson(
            cv::Mat(rows, cols, CV_8UC1, cv::Scalar(1)), std::vector<double>(size_t(n), 0.001), b, 1, true,
            kGridTolerance);
        for (int i = 0; i < n; ++i) {
            float& m = hairMultipliers.at<float>(i / cols, i % cols);
            m = float(double(m) + u[size_t(i)]);
        }
        return;
    }
    SparseMatrix a(n, n);
    a.reserve(Eigen::VectorXi::Constant(n, 5));
    Eigen::VectorXd b(n);
    std::array<int, 4> neighbours{};
    for (int i = 0; i < n; ++i) {
        const int count = cylinderNeighbours(i % cols, i / cols, rows, cols, neighbours);
        for (int q = 0; q < count; ++q) {
            const int nb = neighbours[size_t(q)];
            if (nb > i) a.coeffRef(nb, i) = -1.0;
        }
        a.coeffRef(i, i) = 0.001 + double(count);
        b[i] = 0.001 * std::min(1.0 - double(hairMultipliers.at<float>(i / cols, i % cols)), 0.0);
    }
    const Eigen::VectorXd u = solve(a, b);
    for (int i = 0; i < n; ++i) {
        float& m = hairMultipliers.at<float>(i / cols, i % cols);
        m = float(double(m) + u[i]);
    }
}
