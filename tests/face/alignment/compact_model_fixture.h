// Compact shape models written field by field from hand-chosen trees and feature pixels, so
// that every prediction has a closed form, and the grey images they run on.
#pragma once

#include "face/alignment/shape_predictor.h"

#include <dlib/serialize.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace shape_model_fixture {

struct Split {
    uint32_t idx1, idx2;
    float thresh;
};

struct Tree {
    std::vector<Split> splits;
    std::vector<float> scales;               // one per leaf
    std::vector<std::vector<int8_t>> leaves;  // 136 values each
};

struct Model {
    int version = 1;
    std::vector<float> initial;  // 136 values
    std::vector<std::vector<Tree>> cascades;
    std::vector<std::vector<unsigned long>> anchors;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas;
};

// C, T, S, Lf and L as the trees of `m` give them.
inline std::array<int32_t, 5> countsOf(const Model& m) {
    const int32_t c = static_cast<int32_t>(m.cascades.size());
    const int32_t t = c ? static_cast<int32_t>(m.cascades[0].size()) : 0;
    const int32_t s = t ? static_cast<int32_t>(m.cascades[0][0].splits.size()) : 0;
    return {c, t, s, s + 1, 68};
}

// The initial shape of `m` as dlib writes a matrix<float,0,1>.
inline std::string head(const Model& m) {
    std::ostringstream out;
    dlib::serialize(m.version, out);
    dlib::matrix<float, 0, 1> initial(static_cast<long>(m.initial.size()));
    for (size_t i = 0; i < m.initial.size(); ++i) initial(static_cast<long>(i)) = m.initial[i];
    dlib::serialize(initial, out);
    return out.str();
}

inline std::string treeBlock(const Model& m) {
    std::string out;
    const auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    for (const std::vector<Tree>& cascade : m.cascades)
        for (const Tree& tree : cascade) {
            for (const Split& s : tree.splits) {
                put(&s.idx1, 4);
                put(&s.idx2, 4);
                put(&s.thresh, 4);
            }
            for (float scale : tree.scales) put(&scale, 4);
            for (const std::vector<int8_t>& leaf : tree.leaves) put(leaf.data(), leaf.size());
        }
    return out;
}

inline std::string lists(const Model& m) {
    std::ostringstream out;
    dlib::serialize(m.anchors, out);
    dlib::serialize(m.deltas, out);
    return out.str();
}

inline std::string header(const std::array<int32_t, 5>& counts) {
    std::string out(20, '\0');
    std::memcpy(&out[0], counts.data(), 20);
    return out;
}

// The whole compact model, with the header's counts taken from the trees.
inline std::string bytes(const Model& m) { return head(m) + header(countsOf(m)) + treeBlock(m) + lists(m); }

// 68 points on a 17 x 4 grid, x from 0.1 by 0.05, y from 0.2 by 0.2: distinct, not collinear.
inline std::vector<float> gridShape() {
    std::vector<float> shape;
    for (int k = 0; k < 68; ++k) {
        shape.push_back(0.1f + 0.05f * static_cast<float>(k % 17));
        shape.push_back(0.2f + 0.2f * static_cast<float>(k / 17));
    }
    return shape;
}

// A leaf that adds (qx * scale, qy * scale) to every point.
inline std::vector<int8_t> uniformLeaf(int8_t qx, int8_t qy) {
    std::vector<int8_t> leaf(136);
    for (int k = 0; k < 68; ++k) {
        leaf[2 * k] = qx;
        leaf[2 * k + 1] = qy;
    }
    return leaf;
}

// No cascade: the initial grid mapped into the rectangle.
inline Model initialOnly() {
    Model m;
    m.initial = gridShape();
    return m;
}

// One cascade of one splitless tree: every point moves by (0.051, -0.02) of the rectangle.
inline Model constantShift() {
    Model m = initialOnly();
    m.cascades = {{Tree{{}, {0.001f}, {uniformLeaf(51, -20)}}}};
    m.anchors = {{}};
    m.deltas = {{}};
    return m;
}

// A model whose leaves depend on the photo, so that every run of the 16 differs.
inline Model patternModel() {
    Model m = initialOnly();
    std::vector<Tree> trees;
    for (int t = 0; t < 6; ++t) {
        trees.push_back(Tree{{{0, 1, float(t * 10)}, {1, 2, 0.f}, {2, 0, -5.f}},
                             {0.001f, 0.002f, -0.001f, 0.0015f},
                             {uniformLeaf(3, 1), uniformLeaf(-2, 4), uniformLeaf(5, -3), uniformLeaf(-1, -1)}});
    }
    m.cascades = {trees, trees};
    m.anchors = {{0, 20, 40}, {10, 30, 67}};
    m.deltas = {{{0.02f, 0.f}, {0.f, -0.03f}, {0.01f, 0.01f}}, {{-0.02f, 0.f}, {0.f, 0.03f}, {0.f, 0.f}}};
    return m;
}

inline dlib::shape_predictor read(const std::string& bytes) {
    std::istringstream in(bytes);
    dlib::shape_predictor predictor;
    dlib::deserialize(predictor, in);
    return predictor;
}

inline dlib::array2d<unsigned char> greyImage(long cols, long rows, unsigned char value) {
    dlib::array2d<unsigned char> image(rows, cols);
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < cols; ++c) image[r][c] = value;
    return image;
}

// Point k of `shape` in `rect`, rounded as the predictor rounds: the closed form of dlib's
// unit-square map (left + u * (right - left), top + v * (bottom - top)).
inline dlib::point inRect(const std::vector<float>& shape, int k, const dlib::rectangle& rect, float du = 0,
                          float dv = 0) {
    const double u = static_cast<double>(shape[2 * k] + du), v = static_cast<double>(shape[2 * k + 1] + dv);
    return dlib::point(static_cast<long>(std::floor(rect.left() + u * (rect.right() - rect.left()) + 0.5)),
                       static_cast<long>(std::floor(rect.top() + v * (rect.bottom() - rect.top()) + 0.5)));
}

}  // namespace shape_model_fixture
