// Run-time choice of the float micro-kernel from what the processor supports, each candidate
// checked once against the plain kernel.
#include "nn/gemm_kernels.h"

#include "foundation/check.h"
#include "nn/kernel_self_check.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace korvilan {
namespace {

constexpr const char* kFamily = "gemm";

std::vector<GemmKernelVariant> detectVariants() {
    std::vector<GemmKernelVariant> v{{"plain", gemm_kernel_plain_f, nullptr}};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.2")) v.push_back({"sse4.2", gemm_kernel_sse42_f, nullptr});
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        v.push_back({"avx2", gemm_kernel_avx2_f, gemm_pack_panel8_avx2});
    // The AVX-512 kernel hands its last panel to the AVX2 one.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
        __builtin_cpu_supports("fma"))
        v.push_back({"avx512", gemm_kernel_avx512_f, gemm_pack_panel8_avx2, gemm_kernel_avx512_pairs_f,
                     gemm_pair_pack_avx2});
    return v;
}

// Small integers: every product and partial sum is exact in float, so a kernel with fused
// multiply-adds or another summation order must give the plain kernel's bits.
std::vector<float> smallIntegers(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int>((seed >> 16) % 9) - 4);
    }
    return v;
}

// Tiles of 61, 77 and 93 columns (between them every pass of the wide kernels, 48, 32 and 16
// columns, and a partial panel) over 13 depth steps, stored, accumulated and channel-blocked,
// by the 8-column form and the pair form; and one packed panel.
bool variantAgrees(const GemmKernelVariant& v) {
    constexpr long depth = 13, max_cols = 93, ostride = 101;
    const std::vector<float> a = smallIntegers(8 * depth, 1),
                             b = smallIntegers((max_cols + 7) / 8 * 8 * depth, 2);
    const ptrdiff_t panel_bytes = depth * 8 * static_cast<ptrdiff_t>(sizeof(float));
    const int kernel_flags[] = {kGemmKernelStore, 0, kGemmKernelStore | kGemmKernelBlocked};
    for (const long cols : {61L, 77L, max_cols})
        for (const int kflags : kernel_flags) {
            std::vector<float> want = smallIntegers(8 * ostride, 3), got = want;
            gemm_kernel_plain_f(a.data(), b.data(), panel_bytes, cols, kflags, depth, want.data(),
                                ostride * static_cast<long>(sizeof(float)));
            v.kernel(a.data(), b.data(), panel_bytes, cols, kflags, depth, got.data(),
                     ostride * static_cast<long>(sizeof(float)));
            if (std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) != 0) return false;
            if (!v.paired) continue;
            // The pair form over the same columns, after the copy into its layout.
            std::vector<float> pairs(static_cast<size_t>(gemmPairPackedElements(cols, depth)), -9.f);
            v.pair_pack(pairs.data(), b.data(), panel_bytes, cols, depth);
            got = smallIntegers(8 * ostride, 3);
            v.paired(a.data(), pairs.data(), cols, kflags, depth, got.data(),
                     ostride * static_cast<long>(sizeof(float)));
            if (std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) != 0) return false;
        }
    if (v.pack) {
        constexpr long pack_depth = 19, stride = 23;
        const std::vector<float> src = smallIntegers(8 * stride, 4);
        std::vector<float> want(8 * pack_depth), got(8 * pack_depth, -9.f);
        for (long k = 0; k < pack_depth; ++k)
            for (long i = 0; i < 8; ++i) want[k * 8 + i] = src[i * stride + k];
        v.pack(got.data(), src.data(), stride, pack_depth);
        if (want != got) return false;
    }
    return true;
}

// Index into availableGemmKernels() of the widest variant at or below `top` that passes.
size_t chooseFrom(size_t top) {
    const std::vector<GemmKernelVariant>& all = availableGemmKernels();
    std::vector<const char*> names;
    for (size_t i = top + 1; i-- > 0;) names.push_back(all[i].name);
    const size_t pick = chooseCheckedKernel(kFamily, names.data(), names.size(),
                                            [&](size_t i) { return variantAgrees(all[top - i]); });
    return top - pick;
}

std::atomic<bool> pair_path_enabled{true};

std::atomic<const GemmKernelVariant*>& current() {
    static std::atomic<const GemmKernelVariant*> chosen{[] {
        const GemmKernelVariant* best = &availableGemmKernels()[chooseFrom(availableGemmKernels().size() - 1)];
        LOG(INFO) << "gemm micro-kernel: " << best->name;
        return best;
    }()};
    return chosen;
}

}  // namespace

const std::vector<GemmKernelVariant>& availableGemmKernels() {
    static const std::vector<GemmKernelVariant> variants = detectVariants();
    return variants;
}

bool gemmKernelSelfCheck(const GemmKernelVariant& variant) {
    if (variant.kernel == gemm_kernel_plain_f) return true;
    const bool ok = kernelSelfCheckVerdict(kFamily, variant.name, variantAgrees(variant));
    if (!ok) LOG(ERROR) << "gemm kernel " << variant.name << " disagrees with the plain kernel on its self-check";
    return ok;
}

GemmKernelF currentGemmKernelF() { return current().load(std::memory_order_relaxed)->kernel; }

PackPanel8F currentPackPanel8F() { return current().load(std::memory_order_relaxed)->pack; }

GemmPairKernelF currentGemmPairKernelF() {
    return pair_path_enabled.load(std::memory_order_relaxed) ? current().load(std::memory_order_relaxed)->paired
                                                             : nullptr;
}

GemmPairPackF currentGemmPairPackF() { return current().load(std::memory_order_relaxed)->pair_pack; }

void setGemmPairPathEnabled(bool enabled) { pair_path_enabled.store(enabled, std::memory_order_relaxed); }

const char* currentGemmKernelName() { return current().load(std::memory_order_relaxed)->name; }

bool selectGemmKernel(const std::string& name) {
    const std::vector<GemmKernelVariant>& all = availableGemmKernels();
    for (size_t i = 0; i < all.size(); ++i) {
        if (name != all[i].name) continue;
        const size_t pick = chooseFrom(i);
        current().store(&all[pick], std::memory_order_relaxed);
        LOG(INFO) << "gemm micro-kernel: " << all[pick].name;
        return pick == i;
    }
    return false;
}

}  // namespace korvilan
