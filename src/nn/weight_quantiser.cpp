/*
 * Finds the lowest and highest weight in one pass, derives the step from them, and in a second
 * pass gives each weight the number of the step it falls in. Both overloads share one template, in
 * which the code type alone sets the number of levels.
 */
#include "nn/weight_quantiser.h"

#include "foundation/check.h"

#include <cfloat>
#include <cmath>

namespace {

template <typename Code>
weight_range quantise(const float* weights, uint64_t count, Code* codes) {
    constexpr uint32_t levels = uint32_t(1) << (8 * sizeof(Code));
    CHECK(count > 0) << "no weights to quantise";
    float lowest = FLT_MAX, highest = -FLT_MAX;
    bool finite = true;
    for (uint64_t i = 0; i < count; ++i) {
        const float w = weights[i];
        // Comparisons with NaN are false, so a NaN would slip past lowest and highest unnoticed.
        finite = finite && std::isfinite(w);
        if (w < lowest) lowest = w;
        if (w > highest) highest = w;
    }
    CHECK(finite) << "a weight to quantise is NaN or infinite";
    const float range = highest - lowest;
    CHECK(std::isfinite(range)) << "weight range " << lowest << " .. " << highest
                                << " is too wide to quantise";

    // The slight stretch keeps the highest weight inside the last step: for weights 0 to 1 and 256
    // levels it lands at 255.997, code 255.
    const float step = static_cast<float>(static_cast<double>(range) * 1.00001 / levels);
    weight_range out;
    out.lo = lowest + step * 0.5f;
    out.hi = static_cast<float>(static_cast<double>(range) * 1e-5 + highest + step * 0.5);
    if (step == 0.f) {
        for (uint64_t i = 0; i < count; ++i) codes[i] = 0;
        return out;
    }
    // For a step below 1/FLT_MAX inv is infinite: the weight at the minimum then gives NaN and
    // the others infinity, so the code is taken from v only inside [1, L).
    const float inv = 1.0f / step;
    const float top = static_cast<float>(levels);
    for (uint64_t i = 0; i < count; ++i) {
        const float v = (weights[i] - lowest) * inv;
        uint32_t q = 0;
        // Converting NaN or an out-of-range float to an integer is undefined, hence the tests
        // before the cast.
        if (v >= 1.f) q = v < top ? static_cast<uint32_t>(std::floor(v)) : levels - 1;
        codes[i] = static_cast<Code>(q);
    }
    return out;
}

}  // namespace

weight_range quantise_weights(const float* weights, uint64_t count, uint8_t* codes) {
    return quantise(weights, count, codes);
}

weight_range quantise_weights(const float* weights, uint64_t count, uint16_t* codes) {
    return quantise(weights, count, codes);
}
