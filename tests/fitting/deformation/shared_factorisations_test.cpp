// Built twice: in test_fitting and alone (test_shared_factorisations) for the ThreadSanitizer pass.
#include "fitting/deformation/shared_factorisations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using fitting_detail::DoubleLdlt;
using fitting_detail::SharedFactorisationScope;
using fitting_detail::sharedFactorisation;
using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// The path graph's Laplacian plus `diagonal` on the diagonal: positive definite for diagonal > 0.
Matrix pathMatrix(int n, double diagonal) {
    std::vector<Eigen::Triplet<double, int>> t;
    for (int i = 0; i < n; ++i) {
        t.emplace_back(i, i, diagonal + (i > 0) + (i + 1 < n));
        if (i > 0) t.emplace_back(i, i - 1, -1.0);
        if (i + 1 < n) t.emplace_back(i, i + 1, -1.0);
    }
    Matrix m(n, n);
    m.setFromTriplets(t.begin(), t.end());
    m.makeCompressed();
    return m;
}

Eigen::VectorXd solveWith(const DoubleLdlt& solver, int n) {
    return solver.solve(Eigen::VectorXd::LinSpaced(n, -1.0, 2.0));
}

TEST(SharedFactorisations, SameMatrixSharedOnlyInsideAScope) {
    const Matrix a = pathMatrix(200, 0.5), b = pathMatrix(200, 0.5);
    Matrix nearA = a;
    nearA.coeffRef(7, 7) = std::nextafter(nearA.coeff(7, 7), 10.0);  // one ulp apart: its own

    const auto before = sharedFactorisation(a);
    EXPECT_NE(sharedFactorisation(a), before);  // no scope: each call factorises
    {
        const SharedFactorisationScope scope;
        const auto first = sharedFactorisation(a);
        ASSERT_EQ(first->info(), Eigen::Success);
        EXPECT_EQ(sharedFactorisation(b), first);  // equal entries, another object
        EXPECT_NE(sharedFactorisation(nearA), first);
        // The numbers are those of an own factorisation.
        const Eigen::VectorXd own = solveWith(*before, 200), shared = solveWith(*first, 200);
        EXPECT_EQ(std::memcmp(own.data(), shared.data(), sizeof(double) * 200), 0);
        {
            const SharedFactorisationScope inner;
            EXPECT_EQ(sharedFactorisation(a), first);
        }
        EXPECT_EQ(sharedFactorisation(a), first);  // the inner scope's end keeps the outer's
    }
    EXPECT_NE(sharedFactorisation(a), before);
}

TEST(SharedFactorisations, KeepsTheLastTwoMatrices) {
    const SharedFactorisationScope scope;
    const Matrix m1 = pathMatrix(50, 1.0), m2 = pathMatrix(50, 2.0), m3 = pathMatrix(50, 3.0);
    const auto f1 = sharedFactorisation(m1), f2 = sharedFactorisation(m2);
    EXPECT_EQ(sharedFactorisation(m1), f1);
    EXPECT_EQ(sharedFactorisation(m2), f2);
    const auto f3 = sharedFactorisation(m3);  // m1 is the oldest: dropped
    EXPECT_EQ(sharedFactorisation(m3), f3);
    EXPECT_EQ(sharedFactorisation(m2), f2);
    EXPECT_NE(sharedFactorisation(m1), f1);
}

// A factorisation that fails is handed out with its status, as an own one would be.
TEST(SharedFactorisations, FailedFactorisationKeepsItsStatus) {
    const SharedFactorisationScope scope;
    Matrix zero(3, 3);
    zero.makeCompressed();
    const auto first = sharedFactorisation(zero);
    EXPECT_NE(first->info(), Eigen::Success);
    EXPECT_NE(sharedFactorisation(zero)->info(), Eigen::Success);
}

// Threads asking at once for one matrix wait for a single factorisation.
TEST(SharedFactorisations, ConcurrentRequestsGetOneFactorisation) {
    const Matrix m = pathMatrix(3000, 0.25);
    const Eigen::VectorXd own = solveWith(*sharedFactorisation(m), 3000);
    const SharedFactorisationScope scope;
    std::vector<std::shared_ptr<const DoubleLdlt>> got(6);
    std::vector<Eigen::VectorXd> solved(got.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] {
            got[i] = sharedFactorisation(m);
            solved[i] = solveWith(*got[i], 3000);
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], got[0]) << i;
        EXPECT_EQ(std::memcmp(solved[i].data(), own.data(), sizeof(double) * 3000), 0) << i;
    }
}

// Two runs at once, each with its own scopes opening and closing while the other's live: each
// gets the numbers of its own factorisations, whatever the other keeps or drops meanwhile.
TEST(SharedFactorisations, OverlappingScopesOfTwoThreads) {
    const int n = 400;
    const Matrix common = pathMatrix(n, 0.5), own[2] = {pathMatrix(n, 1.5), pathMatrix(n, 2.5)};
    const Eigen::VectorXd commonSolved = solveWith(*sharedFactorisation(common), n);
    const Eigen::VectorXd ownSolved[2] = {solveWith(*sharedFactorisation(own[0]), n),
                                          solveWith(*sharedFactorisation(own[1]), n)};
    int wrong[2] = {0, 0};
    std::vector<std::thread> runs;
    for (int r = 0; r < 2; ++r) {
        runs.emplace_back([&, r] {
            for (int pass = 0; pass < 20; ++pass) {
                const SharedFactorisationScope scope;
                const Eigen::VectorXd a = solveWith(*sharedFactorisation(own[r]), n);
                const Eigen::VectorXd b = solveWith(*sharedFactorisation(common), n);
                std::unique_ptr<SharedFactorisationScope> nested;
                if (pass % 3 == 0) nested = std::make_unique<SharedFactorisationScope>();
                const Eigen::VectorXd c = solveWith(*sharedFactorisation(common), n);
                wrong[r] += std::memcmp(a.data(), ownSolved[r].data(), sizeof(double) * n) != 0;
                wrong[r] += std::memcmp(b.data(), commonSolved.data(), sizeof(double) * n) != 0;
                wrong[r] += std::memcmp(c.data(), commonSolved.data(), sizeof(double) * n) != 0;
            }
        });
    }
    for (std::thread& t : runs) t.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    // Both runs over: nothing is kept.
    const auto f = sharedFactorisation(common);
    EXPECT_NE(sharedFactorisation(common), f);
}

}  // namespace
