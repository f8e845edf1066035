// The activation tensors the layer runners pass between them: planar float arrays
// (element (c, y, x) at c*H*W + y*W + x) that carry the dimensions of the record that wrote
// them, so that each runner checks the record it runs against the tensor it is handed.
#pragma once

#include "nn/engine/fvec.h"

#include <cstdint>

namespace korvilan {

struct Tensor {
    fvec<float> values;
    int64_t channels = 0, width = 0, height = 0;

    float* data() { return values.data(); }
    const float* data() const { return values.data(); }
    uint64_t size() const { return values.size(); }

    // Dimensions c x w x h; the storage grows when it must and keeps no meaningful values.
    // Fails a check when the memory cannot be had.
    void shape(int64_t c, int64_t w, int64_t h);
    // An exact copy of another tensor.
    void copyFrom(const Tensor& other);
    void swap(Tensor& other);
    void release();
    // Reserves room for `floats` values up front, in huge pages where the system offers
    // them: a network's large working tensors are touched fresh on every call, and small
    // pages would cost one fault per 4 KB. False when the memory cannot be had.
    bool reserveWorking(uint64_t floats);
};

}  // namespace korvilan
