// The build's model converter on a small model in dlib's format, written field by field: per
// leaf one scale (max |value| / 127) and the values rounded to int8 in the compact model, the
// same leaves dequantised in its dlib-format twin, splits and feature pixels kept.
#include "compact_model_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#ifdef PLENMOR_SHAPE_MODEL_CONVERTER

namespace {

using Leaf = dlib::matrix<float, 0, 1>;

// Runs the converter program on small models and reads its two outputs back. dlibModel writes the
// input from DlibSplit entries and leaves, in the field order in which the twin is later read. The
// compact file is compared with a quantisation worked out here, and the twin with those int8
// values times the scale found in the compact file. The streams carry no field names, so the
// writer, the reading order and the byte offsets have to change together.
struct DlibSplit {
    unsigned long idx1, idx2;
    float thresh;
};

// One tree of one cascade, with dlib's field order: the initial shape, the forests (splits,
// then leaves), the anchor and the delta lists.
std::string dlibModel(const std::vector<DlibSplit>& splits, const std::vector<Leaf>& leaves, long values = 136) {
    std::ostringstream out;
    dlib::serialize(1, out);
    Leaf initial(values);
    const std::vector<float> grid = shape_model_fixture::gridShape();
    // The values come from the 136-value grid, so the count may be 136 at most; a smaller one
    // makes a model with fewer landmarks.
    for (long i = 0; i < values; ++i) initial(i) = grid[i];
    dlib::serialize(initial, out);
    dlib::serialize(1ul, out);  // cascades
    dlib::serialize(1ul, out);  // trees
    dlib::serialize(static_cast<unsigned long>(splits.size()), out);
    for (const DlibSplit& s : splits) {
        dlib::serialize(s.idx1, out);
        dlib::serialize(s.idx2, out);
        dlib::serialize(s.thresh, out);
    }
    dlib::serialize(leaves, out);
    dlib::serialize(std::vector<std::vector<unsigned long>>{{3, 40}}, out);
    dlib::serialize(std::vector<std::vector<dlib::vector<float, 2>>>{{{0.1f, -0.2f}, {0.f, 0.3f}}}, out);
    return out.str();
}

TEST(ShapeModelConverter, QuantisesEachLeafWithItsOwnScale) {
    Leaf spread(136), zero(136);
    for (long m = 0; m < 136; ++m) {
        spread(m) = 0.00037f * static_cast<float>(m - 68);
        zero(m) = 0.f;
    }
    testing_support::TempDir tmp;
    const std::string input = tmp.write("trained.dat", dlibModel({{0, 1, 0.25f}}, {spread, zero}));
    const std::string compact = tmp.file("model.compact"), twin = tmp.file("dequantised.dat");
    // The paths are quoted for the shell, and an exit status of 0 is the sign of success.
    ASSERT_EQ(std::system(("'" PLENMOR_SHAPE_MODEL_CONVERTER "' '" + input + "' '" + compact + "' '" + twin +
                           "' >/dev/null")
                              .c_str()),
              0);

    // The largest magnitude is at m = 0: 68 * 0.00037 = 0.02516, so the scale is 0.02516 / 127 =
    // 0.000198 and that value becomes -127.
    const float scale = 0.00037f * 68 / 127.f;
    std::vector<int8_t> expected(136);
    for (long m = 0; m < 136; ++m) expected[m] = static_cast<int8_t>(std::round(spread(m) / scale));
    EXPECT_EQ(expected[0], -127);
    EXPECT_EQ(expected[1], -125);  // -67 * 0.00037 / scale = -125.13

    // Compact: version, initial shape, the counts (1, 1, 1, 2, 68), the split, the two scales,
    // then the values.
    std::istringstream in(testing_support::TempDir::read(compact));
    int version = 0;
    Leaf initial;
    dlib::deserialize(version, in);
    dlib::deserialize(initial, in);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(initial.size(), 136);
    // Five 4-byte counts, one split of two indices and a threshold, two scales and two leaves of
    // 136 bytes: 20 + 12 + 8 + 272 = 312.
    const size_t block = 20 + 12 + 2 * 4 + 2 * 136;
    std::string raw(block, '\0');
    ASSERT_TRUE(in.read(&raw[0], static_cast<std::streamsize>(block)));
    int32_t counts[5];
    uint32_t split[2];
    float thresh, scales[2];
    // memcpy is used because the raw bytes need not be aligned for int or float. The numbers are
    // taken in the machine's own byte order.
    std::memcpy(counts, raw.data(), 20);
    std::memcpy(split, raw.data() + 20, 8);
    std::memcpy(&thresh, raw.data() + 28, 4);
    std::memcpy(scales, raw.data() + 32, 8);
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 5), (std::vector<int32_t>{1, 1, 1, 2, 68}));
    EXPECT_EQ(split[0], 0u);
    EXPECT_EQ(split[1], 1u);
    EXPECT_EQ(thresh, 0.25f);
    EXPECT_FLOAT_EQ(scales[0], scale);
    // A leaf of zeros has a maximum of 0, so its scale is 0. Dividing by that would give NaN, so
    // its values have to be stored as plain zeros.
    EXPECT_EQ(scales[1], 0.f);
    // Leaf 0 fills bytes 40 to 175 and leaf 1 bytes 176 to 311.
    EXPECT_EQ(std::vector<int8_t>(raw.begin() + 40, raw.begin() + 176), expected);
    EXPECT_EQ(std::vector<int8_t>(raw.begin() + 176, raw.end()), std::vector<int8_t>(136, 0));
    // And it reads as a compact model.
    std::istringstream whole(testing_support::TempDir::read(compact));
    dlib::shape_predictor predictor;
    // The raw reading stopped after the tree block; this one starts over and also goes through the
    // lists behind it.
    dlib::deserialize(predictor, whole);
    EXPECT_EQ(predictor.num_cascades(), 1u);

    // The dlib-format twin: the same model with each value int8 * scale, in float.
    std::istringstream dequantised(testing_support::TempDir::read(twin));
    dlib::deserialize(version, dequantised);
    dlib::deserialize(initial, dequantised);
    unsigned long cascades = 0, trees = 0, splits = 0;
    DlibSplit s{};
    std::vector<Leaf> leaves;
    dlib::deserialize(cascades, dequantised);
    dlib::deserialize(trees, dequantised);
    dlib::deserialize(splits, dequantised);
    dlib::deserialize(s.idx1, dequantised);
    dlib::deserialize(s.idx2, dequantised);
    dlib::deserialize(s.thresh, dequantised);
    dlib::deserialize(leaves, dequantised);
    // One split is read above, so the three counts have to be 1 each for the fields after it to
    // line up.
    EXPECT_EQ(cascades * trees * splits, 1u);
    EXPECT_EQ(s.idx2, 1u);
    EXPECT_EQ(s.thresh, 0.25f);
    ASSERT_EQ(leaves.size(), 2u);
    for (long m = 0; m < 136; ++m) {
        // The scale is the one stored in the compact file, so the exact comparison ties the two
        // outputs together: both stand for the same leaf values.
        EXPECT_EQ(leaves[0](m), static_cast<float>(expected[m]) * scales[0]) << m;
        EXPECT_EQ(leaves[1](m), 0.f) << m;
    }
    std::vector<std::vector<unsigned long>> anchors;
    dlib::deserialize(anchors, dequantised);
    EXPECT_EQ(anchors, (std::vector<std::vector<unsigned long>>{{3, 40}}));
}

TEST(ShapeModelConverter, RefusesWhatIsNotA68LandmarkModel) {
    testing_support::TempDir tmp;
    const Leaf small = dlib::zeros_matrix<float>(10, 1), full = dlib::zeros_matrix<float>(136, 1);
    // Ten values are 5 landmarks, a complete model of the wrong size, while the next one is a
    // model of the right size cut off after 300 bytes.
    const std::string five = tmp.write("five.dat", dlibModel({}, {small}, 10));
    const std::string cut = tmp.write("cut.dat", dlibModel({}, {full}).substr(0, 300));
    for (const std::string& input : {five, cut, tmp.file("missing.dat")}) {
        EXPECT_NE(std::system(("'" PLENMOR_SHAPE_MODEL_CONVERTER "' '" + input + "' '" + tmp.file("out") +
                               "' 2>/dev/null")
                                  .c_str()),
                  0)
            << input;
        // The three inputs share one output path, so content left by an earlier refusal would show
        // up here too.
        EXPECT_EQ(testing_support::TempDir::read(tmp.file("out")), "");
    }
}

}  // namespace

#endif
