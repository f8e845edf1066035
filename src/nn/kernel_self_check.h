// Self-check of the vectorised kernels: when a family's kernel is chosen at run time, each
// candidate first computes one small product that the plain kernel (the oracle) also computes;
// a candidate that disagrees is logged as an error and passed over for the next one.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korvilan {

// The first of `count` candidates (widest first, the plain kernel last and taken unchecked)
// whose `agrees(i)` holds. Each disagreement logs an error naming the family, the kernel and
// the one tried next. Returns the chosen index.
size_t chooseCheckedKernel(const char* family, const char* const* names, size_t count,
                           const std::function<bool(size_t)>& agrees);

// Logs "<family> kernel: <name>" at INFO.
void logKernelChoice(const char* family, const char* name);

// A kernel of a family by name.
template <typename Fn>
struct NamedKernel {
    const char* name;
    Fn fn;
};

// chooseCheckedKernel over named kernels (widest first, plain last), with `agrees(fn)`; the
// choice is logged at INFO as "<family> kernel: <name>".
template <typename Fn, typename Agrees>
const NamedKernel<Fn>* chooseNamedKernel(const char* family, const std::vector<const NamedKernel<Fn>*>& widestFirst,
                                         Agrees agrees) {
    std::vector<const char*> names;
    for (const NamedKernel<Fn>* k : widestFirst) names.push_back(k->name);
    const NamedKernel<Fn>* chosen = widestFirst[chooseCheckedKernel(
        family, names.data(), names.size(), [&](size_t i) { return agrees(widestFirst[i]->fn); })];
    logKernelChoice(family, chosen->name);
    return chosen;
}

// The AVX2 kernel when the processor has AVX2 and it passes its check, else the plain one.
template <typename Fn, typename Agrees>
const NamedKernel<Fn>* chooseAvx2OrPlain(const char* family, const NamedKernel<Fn>* avx2,
                                         const NamedKernel<Fn>* plain, Agrees agrees) {
    __builtin_cpu_init();
    std::vector<const NamedKernel<Fn>*> candidates;
    if (__builtin_cpu_supports("avx2")) candidates.push_back(avx2);
    candidates.push_back(plain);
    return chooseNamedKernel(family, candidates, agrees);
}

// The kernel of a family in use: chosen by `choose` when first asked for, chosen again on
// request (tests).
template <typename Fn>
class KernelSlot {
public:
    using Choose = const NamedKernel<Fn>* (*)();
    explicit KernelSlot(Choose choose) : choose_(choose), current_(choose()) {}
    Fn fn() const { return current_.load(std::memory_order_relaxed)->fn; }
    const char* name() const { return current_.load(std::memory_order_relaxed)->name; }
    const char* rechoose() {
        const NamedKernel<Fn>* chosen = choose_();
        current_.store(chosen, std::memory_order_relaxed);
        return chosen->name;
    }

private:
    Choose choose_;
    std::atomic<const NamedKernel<Fn>*> current_;
};

// The verdict on one candidate: `agrees` unless a test made it fail (below).
bool kernelSelfCheckVerdict(const char* family, const char* name, bool agrees);

// Tests: makes the self-check of the named kernel of a family fail, or pass again.
void failKernelSelfCheckForTesting(const std::string& family, const std::string& name, bool fail);

}  // namespace korvilan
