/*
 * Checks the product of a byte matrix and a float vector by holding the plain row kernel to a
 * double-precision sum, then requiring the AVX2 and dispatching forms to equal the plain result
 * exactly. The remaining tests fix the zero-column result, the split of rows into tasks, and the
 * values of the ELU functions and the exponential table.
 */
#include "nn/gemva.h"
#include "nn_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<uint8_t> codes(size_t n) {
    std::vector<uint8_t> q(n);
    // The cast keeps the low eight bits after the shift, so the bytes are scattered but
    // repeatable: e = 0 gives 0 and e = 1 gives 187.
    for (size_t e = 0; e < n; ++e) q[e] = static_cast<uint8_t>((e * 2654435761u) >> 13);
    return q;
}

TEST(Gemva, KernelsAgreeExactlyOnOddSizes) {
    // Several sizes are not multiples of 8. Only 300 x 4000, with 1,200,000 codes, passes the
    // million at which TaskSplit expects several tasks.
    const struct { uint64_t rows, cols; } shapes[] = {{1, 1}, {7, 9}, {8, 8}, {19, 33}, {64, 100}, {300, 4000}};
    for (const auto& s : shapes) {
        const auto m = codes(s.rows * s.cols);
        const auto v = nn_test::randomFloats(s.cols, 51);
        std::vector<float> plain(s.rows), fast(s.rows), threaded(s.rows);
        gemva_rows_plain(plain.data(), m.data(), v.data(), s.rows, s.cols);
        if (__builtin_cpu_supports("avx2")) {
            gemva_rows_avx2(fast.data(), m.data(), v.data(), s.rows, s.cols);
            EXPECT_EQ(fast, plain) << s.rows << "x" << s.cols;
        }
        gemva(threaded.data(), m.data(), v.data(), s.rows, s.cols);
        EXPECT_EQ(threaded, plain) << s.rows << "x" << s.cols;
        for (uint64_t r = 0; r < s.rows; ++r) {
            double ref = 0, mag = 0;
            for (uint64_t j = 0; j < s.cols; ++j) {
                ref += double(m[r * s.cols + j]) * v[j];
                mag += std::fabs(double(m[r * s.cols + j]) * v[j]);
            }
            // The tolerance follows the sum of magnitudes, because terms of opposite sign can
            // cancel and leave ref near zero.
            ASSERT_NEAR(plain[r], ref, nn_test::floatTolerance(mag, s.cols));
        }
    }
}

TEST(Gemva, ZeroColumnsGiveZeros) {
    // The 3s would show up if a call returned without writing its rows.
    std::vector<float> out(5, 3.f);
    const uint8_t m = 0;
    const float v = 0;
    gemva(out.data(), &m, &v, 5, 0);
    _gemva(out.data(), &m, &v, 5, 0);
    EXPECT_EQ(out, std::vector<float>(5, 0.f));
}

TEST(Gemva, TaskSplit) {
    EXPECT_EQ(gemva_task_count(999, 1001, 8, false), 1u);  // 999,999 codes
    EXPECT_EQ(gemva_task_count(1000, 1000, 8, false), 8u);
    EXPECT_EQ(gemva_task_count(1000, 1000, 8, true), 1u);
    // Ends are exclusive: of ten rows, task 0 takes 0 to 7, tasks 1 and 2 are empty, and task 3
    // takes 8 and 9.
    const uint64_t want[4][2] = {{0, 8}, {8, 8}, {8, 8}, {8, 10}};
    for (uint64_t d = 0; d < 4; ++d) {
        uint64_t b, e;
        gemva_task_rows(10, d, 4, b, e);
        EXPECT_EQ(b, want[d][0]) << d;
        EXPECT_EQ(e, want[d][1]) << d;
    }
}

TEST(Activation, EluAndExpTable) {
    float v[8] = {0.f, -1.f, 2.f, -0.5f, NAN, 3.f, -20.f, 0.25f};
    slow_elu8(v, 0.2f);
    EXPECT_EQ(v[0], 0.f);
    EXPECT_EQ(v[1], (std::exp(-1.f) + -1.f) * 0.2f);
    EXPECT_EQ(v[2], 2.f);
    EXPECT_TRUE(std::isnan(v[4]));
    EXPECT_EQ(v[7], 0.25f);
    float w[3] = {-2.f, 1.f, -0.f};
    vector_elu(w, 3, 1.f);
    EXPECT_EQ(w[0], std::exp(-2.f) - 1.f);
    EXPECT_EQ(w[1], 1.f);

    init_exp_table();
    ASSERT_TRUE(g_fexp_table_ready);
    EXPECT_EQ(g_fexp_table[0][0], 0.f);
    EXPECT_EQ(g_fexp_table[0][1], 1.f);
    EXPECT_EQ(g_fexp_table[64][1], static_cast<float>(std::exp(1.0)));
    // Indices from 2048 up stand for negative arguments, (i - 4096) / 64, so 4095 holds -1/64;
    // below that the argument is i / 64.
    EXPECT_EQ(g_fexp_table[4095][0], -1.f / 64);
    EXPECT_EQ(g_fexp_table[2048][0], -32.f);
    EXPECT_EQ(g_fexp_table[2047][0], 31.984375f);
}

}  // namespace
