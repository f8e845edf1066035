#include "nn/engine/tensor.h"

#include "foundation/check.h"

#include <utility>

namespace korvilan {

void Tensor::shape(int64_t c, int64_t w, int64_t h) {
    CHECK(c >= 0 && w >= 0 && h >= 0) << "tensor of " << c << " x " << w << " x " << h;
    CHECK(values.resize(static_cast<uint64_t>(c) * static_cast<uint64_t>(w) * static_cast<uint64_t>(h)))
        << "Unable to allocate memory for a " << c << " x " << w << " x " << h << " tensor";
    channels = c;
    width = w;
    height = h;
}

void Tensor::copyFrom(const Tensor& other) {
    values.resize(0);
    CHECK(values.append(other.data(), other.size()))
        << "Unable to allocate memory for a copy of a " << other.channels << " x " << other.width
        << " x " << other.height << " tensor";
    channels = other.channels;
    width = other.width;
    height = other.height;
}

void Tensor::swap(Tensor& other) {
    values.swap(other.values);
    std::swap(channels, other.channels);
    std::swap(width, other.width);
    std::swap(height, other.height);
}

void Tensor::release() {
    values.release();
    channels = width = height = 0;
}

}  // namespace korvilan
