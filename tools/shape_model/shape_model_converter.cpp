// shape_model_converter <dlib model> <compact model> [<dequantised dlib model>]
//
// Converts a trained dlib shape predictor (such as Debian's 68-landmark model) into the
// library's compact format: each leaf's values become int8 with one float scale per leaf
// (max |value| / 127, values rounded to nearest), split indices 32-bit. The optional third
// output is the same model dequantised (int8 * scale, in float) in dlib's own format, on
// which dlib predicts exactly what the library predicts from the compact model.
//
// It reads and writes dlib's format with dlib's own classes, so it never links the library's
// predictor, which shares their names.
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>

#include "build_support/replace_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Shape = dlib::matrix<float, 0, 1>;
using Forests = std::vector<std::vector<dlib::impl::regression_tree>>;
using Anchors = std::vector<std::vector<unsigned long>>;
using Deltas = std::vector<std::vector<dlib::vector<float, 2>>>;

// dlib's own model layout, as its serialize writes it.
struct DlibModel {
    Shape initial;
    Forests forests;
    Anchors anchors;
    Deltas deltas;
};

DlibModel readDlibModel(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    DlibModel m;
    int version = 0;
    dlib::deserialize(version, in);
    if (version != 1) throw std::runtime_error(path + " is not a version 1 dlib shape predictor");
    dlib::deserialize(m.initial, in);
    dlib::deserialize(m.forests, in);
    dlib::deserialize(m.anchors, in);
    dlib::deserialize(m.deltas, in);
    return m;
}

std::string dlibModelBytes(const DlibModel& m) {
    std::ostringstream out;
    dlib::serialize(1, out);
    dlib::serialize(m.initial, out);
    dlib::serialize(m.forests, out);
    dlib::serialize(m.anchors, out);
    dlib::serialize(m.deltas, out);
    return out.str();
}

void putRaw(std::string& out, const void* data, size_t size) { out.append(static_cast<const char*>(data), size); }

void putInt32(std::string& out, long value) {
    if (value < 0 || value > std::numeric_limits<int32_t>::max()) throw std::runtime_error("count out of range");
    const int32_t v = static_cast<int32_t>(value);
    putRaw(out, &v, 4);
}

// One leaf's scale and int8 values; `dequantised` receives scale * value, in float.
float quantise(const Shape& leaf, int8_t* values, Shape& dequantised) {
    float largest = 0;
    for (long m = 0; m < leaf.size(); ++m) largest = std::max(largest, std::abs(leaf(m)));
    const float scale = largest / 127.0f;
    dequantised.set_size(leaf.size());
    for (long m = 0; m < leaf.size(); ++m) {
        const float q = scale > 0 ? std::round(leaf(m) / scale) : 0.0f;
        values[m] = static_cast<int8_t>(std::clamp(q, -127.0f, 127.0f));
        dequantised(m) = static_cast<float>(values[m]) * scale;
    }
    return scale;
}

// The compact bytes of `m`; `dequantised` becomes `m` with the quantised leaves.
std::string compactModel(const DlibModel& m, DlibModel& dequantised) {
    const long cascades = static_cast<long>(m.forests.size());
    const long trees = cascades ? static_cast<long>(m.forests[0].size()) : 0;
    const long splits = trees ? static_cast<long>(m.forests[0][0].splits.size()) : 0;
    const long leaves = splits + 1;
    const long parts = m.initial.size() / 2;
    if (parts != 68 || m.anchors.size() != m.forests.size() || m.deltas.size() != m.forests.size())
        throw std::runtime_error("not a 68-landmark model with one anchor and delta list per cascade");

    std::string out;
    {
        std::ostringstream head;
        dlib::serialize(1, head);
        dlib::serialize(m.initial, head);
        out = head.str();
    }
    for (long v : {cascades, trees, splits, leaves, parts}) putInt32(out, v);
    dequantised = m;
    std::vector<int8_t> values(2 * parts);
    for (long c = 0; c < cascades; ++c) {
        if (static_cast<long>(m.forests[c].size()) != trees) throw std::runtime_error("cascades of unequal size");
        for (long t = 0; t < trees; ++t) {
            const dlib::impl::regression_tree& tree = m.forests[c][t];
            if (static_cast<long>(tree.splits.size()) != splits || static_cast<long>(tree.leaf_values.size()) != leaves)
                throw std::runtime_error("trees of unequal depth");
            for (const dlib::impl::split_feature& s : tree.splits) {
                const uint32_t idx[2] = {static_cast<uint32_t>(s.idx1), static_cast<uint32_t>(s.idx2)};
                putRaw(out, idx, sizeof(idx));
                putRaw(out, &s.thresh, 4);
            }
            std::string leafValues;
            for (long j = 0; j < leaves; ++j) {
                if (tree.leaf_values[j].size() != 2 * parts) throw std::runtime_error("a leaf of the wrong size");
                const float scale = quantise(tree.leaf_values[j], values.data(), dequantised.forests[c][t].leaf_values[j]);
                putRaw(out, &scale, 4);
                putRaw(leafValues, values.data(), values.size());
            }
            out += leafValues;
        }
    }
    std::ostringstream tail;
    dlib::serialize(m.anchors, tail);
    dlib::serialize(m.deltas, tail);
    return out + tail.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: shape_model_converter <dlib model> <compact model> [<dequantised dlib model>]\n");
        return 2;
    }
    try {
        const DlibModel model = readDlibModel(argv[1]);
        DlibModel dequantised;
        const std::string compact = compactModel(model, dequantised);
        build_support::replaceFile(argv[2], compact);
        if (argc == 4) build_support::replaceFile(argv[3], dlibModelBytes(dequantised));
        std::printf("%s: %zu bytes, %zu cascades\n", argv[2], compact.size(), model.forests.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shape_model_converter: %s\n", e.what());
        return 1;
    }
    return 0;
}
