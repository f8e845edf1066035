#include "nn/engine/layer_record.h"

#include "foundation/check.h"
#include "nn/conv_output_shape.h"

#include <cstring>
#include <limits>

namespace korvilan {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the file's numbers are little-endian");

template <typename T>
void put(char*& p, T v) {
    std::memcpy(p, &v, sizeof(T));
    p += sizeof(T);
}

template <typename T>
void get(const char*& p, T& v) {
    std::memcpy(&v, p, sizeof(T));
    p += sizeof(T);
}

}  // namespace

void encodeLayerHead(const LayerHead& h, char* out) {
    char* p = out;
    for (int64_t v : {h.kernel_h, h.kernel_w, h.stride_x, h.stride_y, h.unused_pair[0],
                      h.unused_pair[1], h.pad_x, h.pad_y})
        put(p, v);
    for (int32_t v : {h.filter_count, h.unused_a, h.groups, h.unused_b, h.deformable, h.in_w, h.in_h,
                      h.cin, h.cout, h.out_h, h.out_w, h.weight_type})
        put(p, v);
    put(p, h.lo);
    put(p, h.hi);
}

LayerHead decodeLayerHead(const char* in) {
    LayerHead h;
    const char* p = in;
    for (int64_t* v : {&h.kernel_h, &h.kernel_w, &h.stride_x, &h.stride_y, &h.unused_pair[0],
                       &h.unused_pair[1], &h.pad_x, &h.pad_y})
        get(p, *v);
    for (int32_t* v : {&h.filter_count, &h.unused_a, &h.groups, &h.unused_b, &h.deformable, &h.in_w,
                       &h.in_h, &h.cin, &h.cout, &h.out_h, &h.out_w, &h.weight_type})
        get(p, *v);
    get(p, h.lo);
    get(p, h.hi);
    return h;
}

uint64_t layerElementSize(int32_t weight_type) {
    switch (weight_type) {
        case 0: return 4;
        case 1: return 1;
        case 2: return 2;
        default: return 0;
    }
}

uint64_t layerWeightCount(const LayerHead& h) {
    if (h.dense())
        return static_cast<uint64_t>(h.in_w) * static_cast<uint64_t>(h.in_h) *
               (static_cast<uint64_t>(h.cin) * static_cast<uint64_t>(h.cout));
    return static_cast<uint64_t>(h.cout) *
           (static_cast<uint64_t>(h.kernel_w) * static_cast<uint64_t>(h.kernel_h) *
            static_cast<uint64_t>(h.cin));
}

int64_t layerKBlock(const LayerHead& h) {
    if (h.dense()) return 0;
    const int64_t taps = h.kernel_h * h.kernel_w;
    if (h.groups < 2) return (255 / (8 * taps) + 1) * 8 * taps;
    int64_t kb = taps * (h.cin / h.groups);
    while (kb >= 512 && kb % 16 == 0) kb /= 2;
    return kb;
}

void checkLayerHead(const LayerHead& h, uint64_t index) {
    CHECK(layerElementSize(h.weight_type) != 0)
        << "layer record " << index << ": unknown weight type " << h.weight_type;
    CHECK(h.deformable == 0 || h.deformable == 1)
        << "layer record " << index << ": deformable flag " << h.deformable;
    CHECK(h.cout > 0) << "layer record " << index << ": " << h.cout << " outputs";
    if (h.dense()) {
        CHECK(h.deformable == 0) << "layer record " << index << ": a dense record cannot be deformable";
        CHECK(h.in_w >= 0 && h.in_h >= 0 && h.cin >= 0)
            << "layer record " << index << ": input " << h.cin << " x " << h.in_w << " x " << h.in_h;
        const int64_t plane = int64_t(h.in_w) * h.in_h;
        CHECK(plane <= kInt32Max && plane * h.cin <= kInt32Max && int64_t(h.cin) * h.cout <= kInt32Max)
            << "layer record " << index << ": dense layer of " << h.cin << " x " << h.in_w << " x "
            << h.in_h << " inputs and " << h.cout << " outputs is too large";
        return;
    }
    CHECK(h.kernel_h >= 1 && h.kernel_w >= 1 && h.kernel_h <= kInt32Max && h.kernel_w <= kInt32Max)
        << "layer record " << index << ": kernel " << h.kernel_h << " x " << h.kernel_w;
    CHECK(h.stride_x >= 1 && h.stride_y >= 1 && h.stride_x <= kInt32Max && h.stride_y <= kInt32Max)
        << "layer record " << index << ": strides " << h.stride_x << ", " << h.stride_y;
    CHECK(h.pad_x >= 0 && h.pad_y >= 0 && h.pad_x <= kInt32Max && h.pad_y <= kInt32Max)
        << "layer record " << index << ": pads " << h.pad_x << ", " << h.pad_y;
    CHECK(h.in_w >= 1 && h.in_h >= 1 && h.cin >= 1)
        << "layer record " << index << ": input " << h.cin << " x " << h.in_w << " x " << h.in_h;
    // The kernels index a plane and a weight row in 32 bits.
    CHECK(int64_t(h.in_w) * h.in_h <= kInt32Max && h.kernel_h * h.kernel_w <= kInt32Max / h.cin)
        << "layer record " << index << ": input plane " << h.in_w << " x " << h.in_h << " or row of "
        << h.kernel_h << " x " << h.kernel_w << " x " << h.cin << " weights is too large";
    if (h.deformable) {
        CHECK(h.groups >= 1 && h.cin % h.groups == 0)
            << "layer record " << index << ": " << h.groups << " offset groups for " << h.cin
            << " input channels";
        // The bilinear sampling reads a 2 x 2 neighbourhood.
        CHECK(h.in_w >= 2 && h.in_h >= 2)
            << "layer record " << index << ": deformable input " << h.in_w << " x " << h.in_h;
    }
    CHECK(layerKBlock(h) > 0) << "layer record " << index << ": " << h.groups << " groups for "
                              << h.cin << " input channels leave no K block";
    CHECK(int64_t(h.in_w) * h.in_h * h.cin <= kInt32Max)
        << "layer record " << index << ": input of " << h.cin << " x " << h.in_w << " x " << h.in_h
        << " values is too large";
    const conv_extent out =
        h.deformable ? fast_dconv_output(h.in_w, h.in_h, h.kernel_w, h.kernel_h, h.stride_x,
                                         h.stride_y, h.pad_x, h.pad_y)
                     : fast_conv_output(h.in_w, h.in_h, h.kernel_w, h.kernel_h, h.stride_x,
                                        h.stride_y, h.pad_x == 0 && h.pad_y == 0 ? 1 : 0);
    CHECK(out.width > 0 && out.height > 0 && int64_t(out.width) == h.out_w &&
          int64_t(out.height) == h.out_h)
        << "layer record " << index << ": output " << h.out_w << " x " << h.out_h << " where the "
        << (h.deformable ? "deformable " : "") << "convolution of a " << h.in_w << " x " << h.in_h
        << " input gives " << out.width << " x " << out.height;
    CHECK(int64_t(h.out_w) * h.out_h <= kInt32Max && int64_t(h.out_w) * h.out_h * h.cout <= kInt32Max)
        << "layer record " << index << ": output of " << h.cout << " x " << h.out_w << " x " << h.out_h
        << " values is too large";
}

void writeLayerRecord(std::ostream& out, const LayerHead& h, const void* weights, const float* bias) {
    char fixed[kLayerFixedBytes];
    encodeLayerHead(h, fixed);
    out.write(fixed, sizeof(fixed));
    const uint64_t bytes = layerWeightCount(h) * layerElementSize(h.weight_type);
    if (bytes) out.write(static_cast<const char*>(weights), static_cast<std::streamsize>(bytes));
    out.write(reinterpret_cast<const char*>(bias), static_cast<std::streamsize>(sizeof(float) * h.cout));
    CHECK(out.good()) << "Could not write a layer record";
}

}  // namespace korvilan
