// Run-time choice of the float micro-kernel from what the processor supports.
#include "nn/gemm_kernels.h"

#include "foundation/check.h"

#include <atomic>

namespace korvilan {
namespace {

std::vector<GemmKernelVariant> detectVariants() {
    std::vector<GemmKernelVariant> v{{"plain", gemm_kernel_plain_f, nullptr}};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.2")) v.push_back({"sse4.2", gemm_kernel_sse42_f, nullptr});
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        v.push_back({"avx2", gemm_kernel_avx2_f, gemm_pack_panel8_avx2});
    // The AVX-512 kernel hands its last panel to the AVX2 one.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
        __builtin_cpu_supports("fma"))
        v.push_back({"avx512", gemm_kernel_avx512_f, gemm_pack_panel8_avx2});
    return v;
}

std::atomic<const GemmKernelVariant*>& current() {
    static std::atomic<const GemmKernelVariant*> chosen{[] {
        const GemmKernelVariant* best = &availableGemmKernels().back();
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

GemmKernelF currentGemmKernelF() { return current().load(std::memory_order_relaxed)->kernel; }

PackPanel8F currentPackPanel8F() { return current().load(std::memory_order_relaxed)->pack; }

const char* currentGemmKernelName() { return current().load(std::memory_order_relaxed)->name; }

bool selectGemmKernel(const std::string& name) {
    for (const GemmKernelVariant& v : availableGemmKernels())
        if (name == v.name) {
            current().store(&v, std::memory_order_relaxed);
            LOG(INFO) << "gemm micro-kernel: " << v.name;
            return true;
        }
    return false;
}

}  // namespace korvilan
