// Unknown weights filled, known ones smoothed, by one sparse membrane solve over the map.
#include "texturing/masks/face_region_masks.h"

#include "foundation/check.h"
#include "foundation/check_expanded.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <cmath>

// NaN marks an unknown weight. The minimised energy sums the squared differences of 4-neighbours
// plus dataWeight times the squared deviation from each known weight, so known values move too:
// the row 0, NaN, 1 with dataWeight 1 becomes 0.25, 0.5, 0.75. A larger dataWeight holds them more
// tightly.
void interpolateWeights(cv::Mat& weights, float dataWeight) {
    CHECK(!weights.empty());
    CHECK_EXPANDED(weights.type() == CV_32FC1);
    const int rows = weights.rows, cols = weights.cols;
    const int P = rows * cols;
    // Without a pull towards some known value the membrane energy has no unique minimum.
    CHECK(cv::countNonZero(weights == weights) > 0) << "no known weight: the system is singular";
    CHECK(dataWeight > 0) << "the system is singular";

    Eigen::SparseMatrix<float> A(P, P);
    // A column holds at most five entries, the cell and its 4-neighbours, so no insert has to grow
    // it.
    A.reserve(Eigen::VectorXi::Constant(P, 5));
    Eigen::VectorXf b = Eigen::VectorXf::Zero(P);
    for (int y = 0; y < rows; ++y) {
        const float* w = weights.ptr<float>(y);
        for (int x = 0; x < cols; ++x) {
            const int p = y * cols + x;
            const int neighbours = int(y > 0) + int(x > 0) + int(x + 1 < cols) + int(y + 1 < rows);
            const bool known = !std::isnan(w[x]);
            // Rows in increasing order within each column.
            if (y > 0) A.insert(p - cols, p) = -1.0f;
            if (x > 0) A.insert(p - 1, p) = -1.0f;
            // An unknown cell's equation makes it the mean of its neighbours. A known interior
            // cell with dataWeight 0.5 gets 4.5 here and half its weight in b.
            A.insert(p, p) = known ? float(neighbours) + dataWeight : float(neighbours);
            if (x + 1 < cols) A.insert(p + 1, p) = -1.0f;
            if (y + 1 < rows) A.insert(p + cols, p) = -1.0f;
            if (known) b(p) = w[x] * dataWeight;
        }
    }
    A.makeCompressed();

    // The matrix is symmetric, so the lower triangle is enough; the ordering limits fill-in during
    // the factorisation.
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<float>, Eigen::Lower, Eigen::AMDOrdering<int>> solver;
    solver.compute(A);
    CHECK(solver.info() == Eigen::Success);
    const Eigen::VectorXf x = solver.solve(b);
    CHECK(solver.info() == Eigen::Success);
    for (int y = 0; y < rows; ++y) {
        float* w = weights.ptr<float>(y);
        for (int c = 0; c < cols; ++c) w[c] = x(y * cols + c);
    }
}
