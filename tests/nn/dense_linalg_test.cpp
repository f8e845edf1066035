/*
 * Checks double-precision matrix products, small matrix utilities, triangular solves and a 3 x 3
 * eigenvalue routine against reference loops or values worked by hand. Products are compared with
 * nn_test::referenceGemm, which gets plain row-major operands whatever layout gemm is given.
 * Solves run backwards: a known Y is multiplied by a triangular matrix, and the solver must
 * recover it in place. The dump tests capture stdout or write to a temporary directory, and the
 * recording test depends on the order of its calls.
 */
#include "nn/dense_linalg.h"
#include "nn/triangular_solve.h"
#include "nn_reference.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nn_test::randomDoubles;

TEST(DenseGemm, DirectAndBlockedPathsAgree) {
    struct Case {
        const char* name;
        uint64_t m, n, k;
        // Bits as used below: 0x1 and 0x2 pass a and b depth-major, 0x4 marks a as upper
        // triangular and 0x8 as lower.
        int flags;
    };
    const Case cases[] = {{"14x14 direct", 14, 14, 9, 0},     {"15x15x8 blocked", 15, 15, 8, 0},
                          {"large lower stays direct", 40, 40, 40, 0x8},
                          {"depth-major takes blocked", 5, 5, 5, 0x3},
                          {"upper triangular", 20, 17, 20, 0x4}};
    for (const Case& c : cases) {
        auto a = randomDoubles(c.m * c.k, 61);
        const auto b = randomDoubles(c.n * c.k, 62);
        // The reference knows nothing of the flags and sums whole rows, so the triangle that gemm
        // may skip has to be truly zero for the two to agree.
        if (c.flags & 0x8)
            for (uint64_t i = 0; i < c.m; ++i)
                for (uint64_t l = i + 1; l < c.k; ++l) a[i * c.k + l] = 0;
        if (c.flags & 0x4)
            for (uint64_t i = 0; i < c.m; ++i)
                for (uint64_t l = 0; l < std::min(i, c.k); ++l) a[i * c.k + l] = 0;
        // Depth-major operands are the transposes of the row-major ones.
        std::vector<double> at(a), bt(b);
        // Transposed, a has k rows of m values, which is why the call below passes m as its
        // stride. The same holds for b with n. Row-major operands are tightly packed and pass 0.
        if (c.flags & 0x1) transpose(at.data(), a.data(), c.m, c.k, 0, 0);
        if (c.flags & 0x2) transpose(bt.data(), b.data(), c.n, c.k, 0, 0);
        std::vector<double> ref, mag;
        nn_test::referenceGemm(a.data(), b.data(), c.m, c.n, c.k, ref, mag);
        // Rows of an upper triangular a from k on are all zero, so only the first min(m, k) are
        // compared. The case here has m = k = 20, which covers all of its rows.
        const uint64_t upper_rows = (c.flags & 0x4) ? std::min(c.m, c.k) : c.m;
        // Factor 0 must overwrite the output. If gemm added to it instead, the 0.5 would show up
        // in every element.
        std::vector<double> out(c.m * c.n, 0.5);
        gemm(out.data(), at.data(), bt.data(), c.m, c.n, c.k, 0.0, 0, (c.flags & 1) ? c.m : 0,
             (c.flags & 2) ? c.n : 0, c.flags);
        for (uint64_t i = 0; i < upper_rows; ++i)
            for (uint64_t j = 0; j < c.n; ++j) ASSERT_NEAR(out[i * c.n + j], ref[i * c.n + j], 1e-12) << c.name;
        // factor 2 adds twice the product.
        gemm(out.data(), at.data(), bt.data(), c.m, c.n, c.k, 2.0, 0, (c.flags & 1) ? c.m : 0,
             (c.flags & 2) ? c.n : 0, c.flags);
        // The output already holds the product once, so adding it twice more gives three times the
        // reference.
        for (uint64_t i = 0; i < upper_rows; ++i)
            for (uint64_t j = 0; j < c.n; ++j) ASSERT_NEAR(out[i * c.n + j], 3 * ref[i * c.n + j], 1e-12) << c.name;
    }
}

// Flag 0x20 gives a * b^T + b * a^T. Both triangles of the symmetric result are checked, so
// filling in just one half would fail.
TEST(DenseGemm, SymmetricRankTwoK) {
    const uint64_t n = 6, k = 4;
    const auto a = randomDoubles(n * k, 63), b = randomDoubles(n * k, 64);
    std::vector<double> out(n * n);
    gemm(out.data(), a.data(), b.data(), n, n, k, 0.0, 0, 0, 0, 0x20);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j) {
            double s = 0;
            for (uint64_t l = 0; l < k; ++l) s += a[i * k + l] * b[j * k + l] + a[j * k + l] * b[i * k + l];
            ASSERT_NEAR(out[i * n + j], s, 1e-12);
        }
}

TEST(DenseUtilities, MulTransTransposeSymAddChecksum) {
    const uint64_t n = 5, m = 7;
    const auto a = randomDoubles(n * m, 65);
    std::vector<double> out(n * n), ref, mag;
    // The result is a * a^T, n x n, so the reference takes a as both operands.
    mul_trans(a.data(), out.data(), n, m, 0, 0);
    nn_test::referenceGemm(a.data(), a.data(), n, n, m, ref, mag);
    for (uint64_t e = 0; e < n * n; ++e) EXPECT_NEAR(out[e], ref[e], 1e-14);
    // With no columns each element is an empty sum, so the ones must be replaced by zeros and not
    // left alone.
    std::vector<double> zero(4, 1.0);
    mul_trans(a.data(), zero.data(), 2, 0, 1, 0);
    EXPECT_EQ(zero, std::vector<double>(4, 0.0));

    std::vector<double> sq{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Source and destination are the same buffer, so a square transpose has to work in place. The
    // next one goes to a separate buffer because its shape changes from 2 x 3 to 3 x 2.
    transpose(sq.data(), sq.data(), 3, 3, 0, 0);
    EXPECT_EQ(sq, (std::vector<double>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    std::vector<double> t(6);
    const std::vector<double> r{1, 2, 3, 4, 5, 6};  // 2 x 3
    transpose(t.data(), r.data(), 2, 3, 0, 0);
    EXPECT_EQ(t, (std::vector<double>{1, 4, 2, 5, 3, 6}));
    // sq still holds the transposed values. Each element gains its mirror: (0, 1) becomes 4 + 2 =
    // 6, and the diagonal doubles.
    sym_add(sq.data(), 3, 0);
    EXPECT_EQ(sq, (std::vector<double>{2, 6, 10, 6, 10, 14, 10, 14, 18}));

    // Row i adds its first 2*cols - i words: for a 2 x 1 matrix, row 0 two words, row 1 one.
    const double two[2] = {1.0, 2.0};  // 1.0 = 0x3ff00000'00000000, 2.0 = 0x40000000'00000000
    // The words are 32-bit halves, low half first. Row 0 adds 0 and 0x3ff00000, and row 1 adds
    // just the low half of 2.0, which is 0.
    EXPECT_EQ(static_cast<uint32_t>(checksum(two, 2, 1, 0)), 0x3ff00000u + 0u);
    // A third row adds 2 * 1 - 2 = 0 words, so the sum is unchanged and the two doubles are
    // enough.
    EXPECT_EQ(static_cast<uint32_t>(checksum(two, 3, 1, 1)), 0x3ff00000u);
}

TEST(DenseUtilities, Dumps) {
    const double row[3] = {1.5, 0.1234567891234, -2};
    testing::internal::CaptureStdout();
    dump_matc(row, 1, 3, 0);
    // Values are cut to ten significant digits, and an empty line ends the matrix.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.5 0.1234567891 -2\n\n");

    std::vector<double> tall(100);
    for (int i = 0; i < 100; ++i) tall[i] = i;
    testing::internal::CaptureStdout();
    dump_mat(tall.data(), 100, 1, nullptr, 1, 0, 0);
    std::string expected;
    // A tall matrix is thinned to every sixth row up to 90, followed by the last four rows in
    // full. Row 96 fits both patterns but is printed once.
    for (int i = 0; i <= 90; i += 6) expected += std::to_string(i) + "\n";
    for (int i = 96; i < 100; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected + "\n");

    testing_support::TempDir dir;
    const std::string path = dir.path() + "/m.txt";
    const float f[4] = {1.f / 3, 2, 3, 4};
    // The floats are widened exactly, and the file keeps eight significant digits, so 1.f / 3
    // reads 0.33333334.
    std::vector<double> d(f, f + 4);
    ASSERT_TRUE(dump_mat_file(path.c_str(), d.data(), 2, 2, 0));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "0.33333334 2\n3 4\n\n");
}

// The first call finds no file in the new directory and records the matrix. Later calls with the
// same path compare with that record and print only on a difference.
TEST(DenseUtilities, MatchMatRecordsThenCompares) {
    testing_support::TempDir dir;
    const std::string path = dir.path() + "/mat_a.bin";
    std::vector<double> m{1, 2, 3, 4, 5, 6};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(match_mat1(m.data(), 2, 2, 3, path.c_str()));
    EXPECT_TRUE(match_mat1(m.data(), 2, 2, 3, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Element 4 of a 2 x 3 matrix is row 1, column 1. The message gives the current value 7 before
    // the recorded 5.
    m[4] = 7;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(match_mat1(m.data(), 2, 2, 3, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "diff mat " + path + " at 1 1 : 7 5\n");
}

TEST(DenseUtilities, DenseSparseBlockTransfer) {
    // One block row of d = 2 rows, e = 1, width 1 block (2 values), stored at S[0..4).
    const double S[4] = {1, 2, 3, 4};
    const bofs list[1] = {{0, 0, 1, 0}};
    std::vector<double> D(9, 0.0);
    // D has rows of three, so the two values of each block row land in columns 0 and 1, and column
    // 2 and the last row stay zero.
    process_dense_sparse_bl(1, D.data(), 3, S, 1, 0, list, 2, 1, 0);
    EXPECT_EQ(D, (std::vector<double>{1, 2, 0, 3, 4, 0, 0, 0, 0}));
    process_dense_sparse_bl(0, D.data(), 3, S, 1, 0, list, 2, 1, 0);
    // Adding S a second time would make this 2.
    EXPECT_EQ(D[0], 1.0);
}

TEST(TriangularInverse, SmallExamples) {
    const double diag[4] = {2, 0, 0, 4};
    double out[4];
    _tr_invert(out, diag, 2, 0, 0);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{0.5, 0, 0, 0.25}));
    const double upper[4] = {1, 2, 0, 1};
    _tr_invert(out, upper, 2, 0, 0);
    // The inverse of this upper matrix has -2 at (0, 1), but the expected output has it at (1, 0):
    // the inverse comes back transposed.
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{1, 0, -2, 1}));
}

// A well-conditioned triangular matrix with some negative diagonal entries.
std::vector<double> triangular(uint64_t n, bool lower, uint32_t seed) {
    auto t = randomDoubles(n * n, seed);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j) {
            // Off-diagonal values shrink with the square root of n, for example by 0.05 at n =
            // 100, which keeps errors from growing along a long substitution.
            if (lower ? j > i : j < i) t[i * n + j] = 0;
            else if (i != j) t[i * n + j] *= 0.5 / std::sqrt(double(n));
        }
    // Diagonal magnitudes are at least 1.5, so no division blows up. Rows 1, 4, 7 and so on are
    // negative.
    for (uint64_t i = 0; i < n; ++i) t[i * n + i] = (i % 3 == 1 ? -1.0 : 1.0) * (1.5 + 0.5 * std::fabs(t[i * n + i]));
    return t;
}

TEST(MatBackSubst, SolvesDirectAndBlocked) {
    struct Case {
        uint64_t n, m;
        // Kind 1 is tested with an upper triangular matrix and kind 0 with a lower one.
        int kind;
        bool perm;
    };
    const Case cases[] = {{5, 3, 1, false}, {12, 7, 0, true},   {40, 9, 0, false},
                          {100, 33, 0, true}, {500, 20, 0, false}, {30, 50, 1, true}};
    for (const Case& c : cases) {
        const bool lower = c.kind != 1;
        const auto T = triangular(c.n, lower, 66);
        const auto Y = randomDoubles(c.n * c.m, 67);
        std::vector<uint32_t> perm(c.n);
        // Being coprime to 7 makes this a true permutation, with no row hit twice. For n = 12 it
        // starts 3, 10, 5. A new size that is a multiple of 7 would break it.
        for (uint64_t o = 0; o < c.n; ++o) perm[o] = static_cast<uint32_t>((o * 7 + 3) % c.n);  // n coprime to 7
        // X = T * Y, stored in system order (through perm); solving must give back Y.
        const uint64_t ldx = c.m + 2;
        // Each row has two spare columns filled with -9, so that a solver writing past column m is
        // noticed.
        std::vector<double> X(c.n * ldx, -9.0);
        for (uint64_t o = 0; o < c.n; ++o)
            for (uint64_t j = 0; j < c.m; ++j) {
                double s = 0;
                for (uint64_t i = 0; i < c.n; ++i) s += T[o * c.n + i] * Y[i * c.m + j];
                // Equation o is stored in row perm[o], and its solution is expected in that same
                // row, since the solve overwrites X.
                X[(c.perm ? perm[o] : o) * ldx + j] = s;
            }
        mat_back_subst(X.data(), T.data(), c.n, c.m, ldx, 0, c.kind, c.perm ? perm.data() : nullptr);
        for (uint64_t o = 0; o < c.n; ++o) {
            for (uint64_t j = 0; j < c.m; ++j)
                ASSERT_NEAR(X[(c.perm ? perm[o] : o) * ldx + j], Y[o * c.m + j], 1e-9)
                    << c.n << "x" << c.m << " kind " << c.kind << " at " << o << "," << j;
            ASSERT_EQ(X[o * ldx + c.m], -9.0);
        }
    }
}

TEST(MatBackSubst, ZeroDiagonalLeavesTheRowUndivided) {
    const double T[4] = {0, 0, 1, 2};  // lower: row 0 has diagonal 0
    double X[2] = {3, 5};
    // Row 0 has nothing to divide by and keeps 3. Row 1 still uses that value: (5 - 1 * 3) / 2 =
    // 1.
    mat_back_subst(X, T, 2, 1, 1, 2, 0, nullptr);
    EXPECT_EQ(X[0], 3.0);
    EXPECT_EQ(X[1], (5.0 - 3.0) / 2.0);
}

TEST(SmallestEigen, ClosedForm) {
    float v[3];
    const float diag[9] = {3, 0, 0, 0, 1, 0, 0, 0, 2};
    // A diagonal input is compared exactly, value and vector. Its smallest entry sits in the
    // middle, so returning the first or last axis would fail.
    EXPECT_EQ(smallest_ev3x3(diag, v), 1.f);
    EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0, 1, 0}));

    // Eigenvalues 1, 2, 4 in a rotated basis; smallest along (1, 1, 0)/sqrt(2).
    const float a[9] = {1.5f, -0.5f, 0, -0.5f, 1.5f, 0, 0, 0, 4};
    // Along (1, 1, 0) the matrix gives 1.5 - 0.5 = 1. An eigenvector's sign is free, so v[0] is
    // checked by magnitude and v[1] by being equal to it.
    EXPECT_NEAR(smallest_ev3x3(a, v), 1.f, 1e-5);
    EXPECT_NEAR(std::fabs(v[0]), std::sqrt(0.5f), 1e-4);
    EXPECT_NEAR(v[0], v[1], 1e-4);
    EXPECT_NEAR(v[2], 0.f, 1e-4);

    // Smallest eigenvalue -0.01: returned as 0, with its eigenvector.
    const float neg[9] = {0.495f, -0.505f, 0, -0.505f, 0.495f, 0, 0, 0, 3};
    // Here (1, 1, 0) gives 0.495 - 0.505 = -0.01. The value is clamped to 0, yet the vector must
    // still belong to the negative eigenvalue.
    EXPECT_EQ(smallest_ev3x3(neg, v), 0.f);
    EXPECT_NEAR(std::fabs(v[0]), std::sqrt(0.5f), 1e-3);
    EXPECT_NEAR(v[0], v[1], 1e-3);
}

}  // namespace
