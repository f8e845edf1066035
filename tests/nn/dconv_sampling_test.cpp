// The deformable sampling kernels on their own: the AVX2 table and sampling against the plain
// loops, on buffers sized exactly to what the contracts let them touch (so that the sanitizer
// build sees any read or write past them), with coordinates on and past every border,
// non-finite offsets and images too large for 32-bit indices.
#include "nn/dconv_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

bool haveAvx2() { return __builtin_cpu_supports("avx2"); }

// Equal bits, except that any two NaNs are equal (the payload a product keeps is not part of
// the contract).
bool sameFloats(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t e = 0; e < a.size(); ++e) {
        if (std::isnan(a[e]) && std::isnan(b[e])) continue;
        if (std::memcmp(&a[e], &b[e], sizeof(float)) != 0) return false;
    }
    return true;
}

struct TableCase {
    const char* name;
    long W, H, kw, kh, ow, oh, stride, pad, n0, npix;
    bool blocked;
};

// Offsets that put the taps on the last row and column exactly, just inside them, far past
// them, on NaN and the infinities, or anywhere in and around the image.
std::vector<float> edgeOffsets(const TableCase& c, long taps, long P, uint32_t seed) {
    std::mt19937 rng(seed);
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f, -0.f, -1e-7f,
                              16777216.f, 2147483648.f, -2147483648.f};
    std::vector<float> planar(2 * taps * P);
    for (long t = 0; t < taps; ++t)
        for (long p = 0; p < P; ++p)
            for (int axis = 0; axis < 2; ++axis) {  // 0: dy, 1: dx
                const long size = axis ? c.W : c.H;
                const float base = static_cast<float>(axis ? (p % c.ow) * c.stride - c.pad + t % c.kw
                                                           : (p / c.ow) * c.stride - c.pad + t / c.kw);
                const float last = static_cast<float>(size - 1) - base;
                float v;
                switch (rng() % 6) {
                    case 0: v = last; break;
                    case 1: v = std::nextafter(static_cast<float>(size - 1), 0.f) - base; break;
                    case 2: v = specials[rng() % (sizeof specials / sizeof *specials)]; break;
                    default:
                        v = std::uniform_real_distribution<float>(-3.f, static_cast<float>(size) + 3.f)(rng) - base;
                }
                planar[(2 * t + axis) * P + p] = v;
            }
    return planar;
}

TEST(DconvTable, VectorTableGivesThePlainBitsAtEveryEdge) {
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const TableCase cases[] = {
        {"2x2, one pixel", 2, 2, 1, 1, 1, 1, 1, 0, 0, 1, false},
        {"ragged, unaligned start", 9, 6, 3, 3, 5, 3, 2, 1, 3, 12, false},
        {"width not a multiple of 8", 13, 7, 3, 3, 13, 7, 1, 1, 0, 91, false},
        {"pixel-blocked, ragged", 13, 7, 3, 3, 13, 7, 1, 1, 0, 91, true},
        {"pixel-blocked, second chunk", 13, 7, 3, 3, 13, 7, 1, 1, 16, 75, true},
        {"one column", 1, 9, 1, 3, 1, 9, 1, 1, 0, 9, false},
        {"one row", 17, 1, 3, 1, 17, 1, 1, 1, 0, 17, false},
        {"largest plane under 2^31", 46340, 46340, 1, 1, 16, 2, 3000, 0, 0, 32, false},
        {"plane past 2^31", 46341, 46341, 1, 1, 16, 2, 3000, 0, 0, 32, false},
        {"plane past 2^32", 70000, 70000, 2, 2, 16, 2, 4000, 5, 0, 32, true},
        {"width 2^24", 1L << 24, 2, 1, 1, 16, 1, 1000000, 0, 0, 16, false},
        {"width past 2^24", (1L << 24) + 1, 2, 1, 1, 16, 1, 1000000, 0, 0, 16, false},
    };
    uint32_t seed = 1;
    for (const TableCase& c : cases) {
        const long taps = c.kw * c.kh, P = c.ow * c.oh, P8 = (P + 7) / 8 * 8;
        const std::vector<float> planar = edgeOffsets(c, taps, P, seed++);
        std::vector<float> blocked(2 * taps * P8, 0.f);
        for (long r = 0; r < 2 * taps; ++r)
            for (long p = 0; p < P; ++p) blocked[(p / 8) * 16 * taps + r * 8 + p % 8] = planar[r * P + p];
        const DconvGeometry g{c.W, c.H, c.kw, taps, c.ow, P, c.stride, c.stride, c.pad, c.pad,
                              c.blocked ? blocked.data() : planar.data(), c.blocked};
        // chunk == npix: the last tap's entries end at the allocation's end.
        const long chunk = c.npix;
        std::vector<long> want_index(taps * chunk, -1), got_index = want_index;
        std::vector<float> want_weights(4 * taps * chunk, -1.f), got_weights = want_weights;
        dconv_table_plain(g, c.n0, c.npix, chunk, want_index.data(), want_weights.data());
        dconv_table_avx2(g, c.n0, c.npix, chunk, got_index.data(), got_weights.data());
        EXPECT_EQ(want_index, got_index) << c.name;
        EXPECT_TRUE(sameFloats(want_weights, got_weights)) << c.name;
        // Every corner lies in the plane with its right and lower neighbours.
        const long last_corner = c.W * c.H - (c.W > 1 ? 1 : 0) - (c.H > 1 ? c.W : 0) - 1;
        for (long v : got_index) {
            ASSERT_GE(v, 0) << c.name;
            ASSERT_LE(v, last_corner) << c.name;
        }
    }
}

struct SampleCase {
    const char* name;
    long W, H, planes, taps, t0, nk, npix, b;
};

// Sampling with corners anywhere a pair may start (the first and the last among them) on planes
// allocated to the float, weights with infinities and planes with a NaN.
TEST(DconvSample, VectorSamplingGivesThePlainBitsWithinThePlanes) {
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const SampleCase cases[] = {
        {"2x2, one pixel", 2, 2, 1, 1, 0, 1, 1, 8},
        {"one block", 9, 3, 2, 3, 2, 4, 8, 8},
        {"ragged, from mid-plane", 13, 7, 3, 9, 5, 20, 23, 8},
        {"one column", 1, 9, 2, 3, 1, 5, 17, 8},
        {"one row", 17, 1, 2, 3, 0, 6, 17, 8},
        {"one pixel planes", 1, 1, 4, 1, 0, 4, 9, 8},
        {"blocks of 4", 8, 8, 2, 3, 1, 4, 10, 4},
        {"one channel, many blocks", 33, 31, 1, 1, 0, 1, 64, 8},
    };
    std::mt19937 rng(7);
    for (const SampleCase& c : cases) {
        const long hw = c.W * c.H, step_x = c.W > 1 ? 1 : 0, step_y = c.H > 1 ? c.W : 0;
        ASSERT_LE((c.t0 + c.nk + c.taps - 1) / c.taps, c.planes) << c.name;
        std::vector<float> planes(c.planes * hw);
        for (float& v : planes) v = std::uniform_real_distribution<float>(-4.f, 4.f)(rng);
        planes[rng() % planes.size()] = std::numeric_limits<float>::quiet_NaN();
        const long chunk = c.npix;
        std::vector<long> index(c.taps * chunk);
        std::vector<float> weights(4 * c.taps * chunk);
        const long x_last = c.W > 1 ? c.W - 2 : 0, y_last = c.H > 1 ? c.H - 2 : 0;
        for (long t = 0; t < c.taps; ++t)
            for (long j = 0; j < chunk; ++j) {
                const long x = j == 0 ? 0 : j == 1 ? x_last : static_cast<long>(rng() % (x_last + 1));
                const long y = j == 0 ? 0 : j == 1 ? y_last : static_cast<long>(rng() % (y_last + 1));
                index[t * chunk + j] = y * c.W + x;
                for (long q = 0; q < 4; ++q)
                    weights[(4 * t + q) * chunk + j] =
                        rng() % 50 == 0 ? std::numeric_limits<float>::infinity()
                                        : std::uniform_real_distribution<float>(0.f, 1.f)(rng);
            }
        const long blocks = (c.npix + c.b - 1) / c.b, block_stride = c.nk * c.b;
        std::vector<float> want(blocks * block_stride, -7.f), got = want;
        dconv_sample_plain(want.data(), block_stride, c.b, planes.data(), hw, c.t0, c.taps, c.nk, c.npix,
                           index.data(), weights.data(), chunk, step_x, step_y);
        dconv_sample_avx2(got.data(), block_stride, c.b, planes.data(), hw, c.t0, c.taps, c.nk, c.npix,
                          index.data(), weights.data(), chunk, step_x, step_y);
        EXPECT_TRUE(sameFloats(want, got)) << c.name;
    }
}

}  // namespace
