/*
 * Tests solveJacobiConjugateGradients on random spring systems stored as a separate diagonal plus
 * compressed off-diagonal rows. One helper builds the systems and another solves them with a
 * sparse factorisation for reference. Right-hand sides and solutions are interleaved, with
 * component c of unknown i at i * columns + c. The tests compare accuracy from cold and warm
 * starts, expect false for input that cannot be solved, and demand identical bits for different
 * thread counts.
 */
#include "fitting/deformation/jacobi_conjugate_gradients.h"

#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using fitting_detail::SymmetricRows;

// Springs between random pairs (some repeated) over n unknowns, each held by a data weight:
// the deformation systems' shape, across several parallel chunks.
SymmetricRows randomSystem(size_t n, double dataWeight, int seed) {
    cv::RNG rng{uint64_t(seed)};
    std::vector<std::vector<std::pair<uint32_t, double>>> rows(n);
    std::vector<double> diagonal(n, dataWeight);
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            // Partners lie 1 to 40 places ahead, wrapping at the end. With n = 1 the remainder is
            // always 0, so every spring is skipped and just the diagonal remains.
            const size_t j = (i + 1 + size_t(rng.uniform(0, 40))) % n;
            if (j == i) continue;
            const double w = rng.uniform(0.0, 50.0);
            rows[i].emplace_back(uint32_t(j), -w);
            rows[j].emplace_back(uint32_t(i), -w);
            // Adding each spring to both diagonals makes a row sum to dataWeight, which keeps the
            // matrix symmetric and, for a positive dataWeight, positive definite.
            diagonal[i] += w;
            diagonal[j] += w;
        }
    }
    SymmetricRows a;
    a.diagonal = diagonal;
    for (const auto& row : rows) {
        // Repeated pairs stay as separate entries and columns are not sorted, so a solver has to
        // add duplicates up.
        for (const auto& [j, w] : row) a.column.push_back(j), a.value.push_back(w);
        // Each push marks the end of one row and the start of the next. Readers go up to start[n],
        // so the leading entry has to come with the new SymmetricRows.
        a.start.push_back(a.column.size());
    }
    return a;
}

std::vector<double> directSolve(const SymmetricRows& a, const std::vector<double>& b, size_t columns) {
    const int n = int(a.size());
    std::vector<Eigen::Triplet<double>> entries;
    for (int i = 0; i < n; ++i) {
        entries.emplace_back(i, i, a.diagonal[size_t(i)]);
        for (size_t e = a.start[size_t(i)]; e < a.start[size_t(i) + 1]; ++e) entries.emplace_back(i, int(a.column[e]), a.value[e]);
    }
    Eigen::SparseMatrix<double> m(n, n);
    // setFromTriplets sums entries at the same position, which merges the repeated springs.
    m.setFromTriplets(entries.begin(), entries.end());
    const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(m);
    std::vector<double> x(b.size());
    // One factorisation serves all columns; each is gathered from the interleaved b and scattered
    // back into x.
    for (size_t c = 0; c < columns; ++c) {
        Eigen::VectorXd rhs(n);
        for (int i = 0; i < n; ++i) rhs[i] = b[size_t(i) * columns + c];
        const Eigen::VectorXd solution = solver.solve(rhs);
        for (int i = 0; i < n; ++i) x[size_t(i) * columns + c] = solution[i];
    }
    return x;
}

// A zero right-hand side column gets exactly 0 whatever the start; the others agree with a
// direct solve from a zero start and from a start near the answer.
TEST(JacobiConjugateGradients, AgreesWithADirectSolve) {
    struct Case {
        size_t n, columns;
        double dataWeight;
    };
    // The weight 0.01 holds the unknowns more loosely than 1.0 does, and the single unknown has no
    // springs at all.
    const Case cases[] = {{5000, 3, 1.0}, {3000, 1, 0.01}, {700, 4, 1.0}, {1, 2, 2.0}};
    for (const Case& c : cases) {
        const SymmetricRows a = randomSystem(c.n, c.dataWeight, int(c.n));
        cv::RNG rng(7);
        std::vector<double> b(c.n * c.columns);
        // Column 1 is the zero one. With one column k % 1 is never 1, so the 3000 case has none.
        for (size_t k = 0; k < b.size(); ++k) b[k] = k % c.columns == 1 ? 0.0 : rng.uniform(-1.0, 1.0);
        const std::vector<double> expected = directSolve(a, b, c.columns);
        for (const bool warm : {false, true}) {
            std::vector<double> x(b.size(), 0.0);
            if (warm) {
                // The noise also hits the zero column, so a warm start there begins away from 0
                // and must still end at exactly 0.
                for (size_t k = 0; k < x.size(); ++k) x[k] = expected[k] + rng.uniform(-1e-3, 1e-3);
            }
            ASSERT_TRUE(fitting_detail::solveJacobiConjugateGradients(a, b, c.columns, x, 1e-12, 0.0, 2000)) << c.n;
            double worst = 0, scale = 0;
            for (size_t k = 0; k < x.size(); ++k) {
                worst = std::max(worst, std::abs(x[k] - expected[k]));
                scale = std::max(scale, std::abs(expected[k]));
                if (k % c.columns == 1) {
                    EXPECT_EQ(x[k], 0.0);
                }
            }
            EXPECT_LT(worst, 1e-9 * scale) << c.n << " columns " << c.columns << " warm " << warm;
        }
    }
}

TEST(JacobiConjugateGradients, RefusesWhatItCannotSolve) {
    const SymmetricRows good = randomSystem(2000, 0.001, 3);
    const std::vector<double> b(2000, 1.0);
    SymmetricRows zeroDiagonal = good;
    // Jacobi preconditioning divides by the diagonal, so a zero there leaves no usable step.
    zeroDiagonal.diagonal[5] = 0.0;
    SymmetricRows infinite = good;
    infinite.value[9] = -std::numeric_limits<double>::infinity();
    std::vector<double> nanRhs = b;
    nanRhs[17] = std::nan("");
    struct Case {
        const char* name;
        // The members are references, so the systems and right-hand sides above must outlive the
        // cases.
        const SymmetricRows& a;
        const std::vector<double>& b;
        int iterations;
    };
    // The first case is well formed and fails on its limit of 2 iterations; the others get 2000,
    // so there the bad value is what must be refused.
    const Case cases[] = {
        {"too few iterations", good, b, 2},
        {"a zero diagonal", zeroDiagonal, b, 2000},
        {"an infinite entry", infinite, b, 2000},
        {"a NaN right-hand side", good, nanRhs, 2000},
    };
    for (const Case& c : cases) {
        std::vector<double> x(2000, 0.0);
        EXPECT_FALSE(fitting_detail::solveJacobiConjugateGradients(c.a, c.b, 1, x, 1e-10, 0.0, c.iterations)) << c.name;
    }
}

// Many chunks, so the parallel sums really split: bit-identical on one thread and on several.
TEST(JacobiConjugateGradients, GivesTheSameBitsOnOneThreadAndOnMany) {
    const size_t n = 8000, columns = 3;
    const SymmetricRows a = randomSystem(n, 0.1, 11);
    cv::RNG rng(12);
    std::vector<double> b(n * columns);
    for (double& v : b) v = rng.uniform(-1.0, 1.0);
    // The thread count is global to the process, so it is saved here and put back after the loop
    // for later tests.
    const int threads = cv::getNumThreads();
    std::vector<std::vector<double>> results;
    for (const int t : {1, 8, 3}) {
        cv::setNumThreads(t);
        std::vector<double> x(n * columns, 0.0);
        // EXPECT rather than ASSERT, since a failed ASSERT would return at once and skip restoring
        // the thread count.
        EXPECT_TRUE(fitting_detail::solveJacobiConjugateGradients(a, b, columns, x, 1e-9, 0.0, 5000)) << t;
        results.push_back(x);
    }
    cv::setNumThreads(threads);
    // Floating-point sums depend on their order, so exact equality holds only if partial sums are
    // formed and combined independently of the thread count.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

}  // namespace
