/*
 * Checks how quantise_weights turns floats into 8- or 16-bit codes with a lo and hi to decode them
 * by. Code q stands for lo + q * (hi - lo) / 2^bits, so hi belongs to one code past the last. The
 * smallest weight takes code 0 and the largest the top code, unless the range is constant or too
 * small to have a step. Codes and range ends are compared exactly first, then the decoding error
 * is bounded over random weights, and finally unusable input must be refused.
 */
#include "nn/weight_quantiser.h"
#include "nn_reference.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Runs the quantiser at 8 or 16 bits and hands back the codes widened.
weight_range quantise(const std::vector<float>& w, int bits, std::vector<uint32_t>& codes) {
    weight_range r{};
    codes.assign(w.size(), 0);
    if (bits == 8) {
        // The filler exposes a code that was not written, which matters most where the expected
        // code is 0.
        std::vector<uint8_t> q(w.size(), 0xAB);
        r = quantise_weights(w.data(), w.size(), q.data());
        for (size_t i = 0; i < w.size(); ++i) codes[i] = q[i];
    } else {
        std::vector<uint16_t> q(w.size(), 0xABCD);
        r = quantise_weights(w.data(), w.size(), q.data());
        for (size_t i = 0; i < w.size(); ++i) codes[i] = q[i];
    }
    return r;
}

double decode(const weight_range& r, uint32_t q, int bits) {
    return r.lo + double(q) * (double(r.hi) - r.lo) / double(1u << bits);
}

TEST(WeightQuantiser, Cases) {
    // The range is widened by 1e-5 to keep the largest weight below code 256: 2 / step8 is about
    // 255.997, which truncates to 255. In the same way 0 within -1 .. 1 gives 127.999 and code
    // 127. The expected lo is half a step above the minimum, so a code decodes to the middle of
    // its interval.
    const float step8 = float(2.0 * 1.00001 / 256);  // range 2 at 8 bits
    const float step16 = float(2.0 * 1.00001 / 65536);
    const struct {
        const char* name;
        int bits;
        std::vector<float> w;
        std::vector<uint32_t> codes;
        float lo, hi;
    } cases[] = {
        {"constant", 8, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, 0.5f, 0.5f},
        {"constant 16-bit", 16, {-3.25f, -3.25f}, {0, 0}, -3.25f, -3.25f},
        {"one weight", 8, {7.f}, {0}, 7.f, 7.f},
        {"zeros", 16, {0.f, -0.f, 0.f}, {0, 0, 0}, 0.f, 0.f},
        {"two values", 8, {1.f, -1.f}, {255, 0}, -1.f + step8 * 0.5f,
         float(2.0 * 1e-5 + 1.0 + step8 * 0.5)},
        {"two values 16-bit", 16, {-1.f, 1.f}, {0, 65535}, -1.f + step16 * 0.5f,
         float(2.0 * 1e-5 + 1.0 + step16 * 0.5)},
        {"middle", 8, {-1.f, 0.f, 1.f}, {0, 127, 255}, -1.f + step8 * 0.5f,
         float(2.0 * 1e-5 + 1.0 + step8 * 0.5)},
        {"negative range", 8, {-4.f, -5.f, -4.5f}, {255, 0, 127},
         -5.f + float(1.00001 / 256) * 0.5f, float(1e-5 - 4.0 + float(1.00001 / 256) * 0.5)},
        // Step underflows to 0: code 0 everywhere, as for a constant range.
        {"denormal range", 8, {0.f, 1e-45f}, {0, 0}, 0.f, 1e-45f},
        // 1/step overflows: the minimum would give 0*inf, the maximum inf.
        {"step below 1/FLT_MAX", 8, {0.f, 1e-37f}, {0, 255}, float(1e-37 * 1.00001 / 256) * 0.5f,
         float(1e-37 * 1e-5 + 1e-37 + float(1e-37 * 1.00001 / 256) * 0.5)},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> codes;
        const weight_range r = quantise(c.w, c.bits, codes);
        EXPECT_EQ(codes, c.codes) << c.name;
        EXPECT_EQ(r.lo, c.lo) << c.name;
        EXPECT_EQ(r.hi, c.hi) << c.name;
    }
}

TEST(WeightQuantiser, DecodesWithinOneStep) {
    const struct {
        float lo, hi;
        size_t n;
    } ranges[] = {{-1.f, 1.f, 4000}, {-0.03f, -0.001f, 999}, {2.f, 900.f, 3000}, {-1e-6f, 5e-7f, 500}};
    uint32_t seed = 7;
    for (const auto& g : ranges) {
        auto w = nn_test::randomFloats(g.n, seed++, g.lo, g.hi);
        float mn = w[0], mx = w[0];
        for (float x : w) mn = std::min(mn, x), mx = std::max(mx, x);
        for (int bits : {8, 16}) {
            std::vector<uint32_t> codes;
            const weight_range r = quantise(w, bits, codes);
            // Taken from the drawn weights, which need not reach the ends of the requested range.
            // Decoding to the middle of an interval errs by about half a step, so a bound of one
            // step leaves room for rounding.
            const double step = (double(mx) - mn) / double(1u << bits);
            uint32_t top = 0, bottom = ~0u;
            for (size_t i = 0; i < w.size(); ++i) {
                ASSERT_NEAR(decode(r, codes[i], bits), w[i], step) << g.lo << " " << bits << " " << i;
                top = std::max(top, codes[i]);
                bottom = std::min(bottom, codes[i]);
            }
            EXPECT_EQ(top, (1u << bits) - 1) << g.lo << " " << bits;
            EXPECT_EQ(bottom, 0u) << g.lo << " " << bits;
        }
    }
}

TEST(WeightQuantiser, RejectsWhatItCannotCode) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    uint8_t q8[3];
    uint16_t q16[3];
    // Comparisons with NaN are false, so a search for the minimum and maximum can pass over one;
    // here it sits between two ordinary weights.
    const float withNan[] = {1.f, nan, 2.f};
    const float withInf[] = {1.f, -inf, 2.f};
    // Each weight is finite, but the range of 6e38 exceeds the largest float, about 3.4e38.
    const float tooWide[] = {-3e38f, 0.f, 3e38f};
    EXPECT_CHECK_FAILURE(quantise_weights(withNan, 3, q8), "NaN or infinite");
    EXPECT_CHECK_FAILURE(quantise_weights(withNan, 3, q16), "NaN or infinite");
    EXPECT_CHECK_FAILURE(quantise_weights(withInf, 3, q8), "NaN or infinite");
    EXPECT_CHECK_FAILURE(quantise_weights(tooWide, 3, q16), "too wide");
    // With a count of 0 the complaint must be about the missing weights, not about the NaN in the
    // array.
    EXPECT_CHECK_FAILURE(quantise_weights(withNan, 0, q8), "no weights");
}

}  // namespace
