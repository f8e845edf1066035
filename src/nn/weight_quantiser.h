// Linear quantisation of network weights to 8- or 16-bit codes with a range pair, as the
// network files store them: code q decodes to lo + q*(hi - lo)/L, L = 256 or 65536.
#pragma once

#include <cstdint>

struct weight_range {
    float lo;
    float hi;
};

// Codes for the count weights into codes (count entries) and their range. With min and max of
// the weights, step = (float)((double)(max - min)*1.00001/L) and code floor((w - min)*(1/step))
// in single precision, so every code decodes to the centre of its step:
// lo = min + step*0.5, hi = (float)((double)(max - min)*1e-5 + max + step*0.5).
// A step of 0 (all weights equal) gives code 0 everywhere and the range {min, min}; codes of a
// range too narrow for a float step are held to [0, L - 1]. Fails a check for no weights, a
// weight that is NaN or infinite, or a range wider than the largest float.
weight_range quantise_weights(const float* weights, uint64_t count, uint8_t* codes);
weight_range quantise_weights(const float* weights, uint64_t count, uint16_t* codes);
