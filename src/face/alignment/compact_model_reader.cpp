// The compact model reader. Every count is checked against the others and against what the
// stream holds before anything is sized by it, so a hostile model costs at most its own length
// in memory; dlib's primitives read the dlib-encoded fields and keep their error texts.
#include "face/alignment/shape_predictor.h"

#include <dlib/serialize.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <string>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the tree block is copied as it lies in the file");

namespace dlib {

namespace {

constexpr long kInitialValues = 2 * shape_predictor_parts;
const char kVectorSuffix[] = "\n   while deserializing object of type std::vector";
const char kMatrixSuffix[] = "\n   while deserializing a dlib::matrix";

[[noreturn]] void fail(const std::string& what) {
    throw serialization_error("Error deserializing dlib::shape_predictor: " + what);
}

// Runs `read`, adding `suffix` to the text of a serialization error it throws.
template <typename Read>
void withSuffix(const char* suffix, Read&& read) {
    try {
        read();
    } catch (serialization_error& e) {
        throw serialization_error(e.info + suffix);
    }
}

// dlib's matrix layout (rows and columns, negative in its newer form, then the values), refused
// unless it is the 136 x 1 initial shape, before anything is allocated.
matrix<float, 0, 1> readInitialShape(std::istream& in) {
    long rows = 0, cols = 0;
    withSuffix(kMatrixSuffix, [&] {
        deserialize(rows, in);
        deserialize(cols, in);
        if (rows < 0 || cols < 0) {
            rows = rows == LONG_MIN ? 0 : -rows;
            cols = cols == LONG_MIN ? 0 : -cols;
        }
        if (cols != 1) throw serialization_error("Error while deserializing a dlib::matrix.  Invalid columns");
    });
    if (rows != kInitialValues)
        fail("the initial shape holds " + std::to_string(rows) + " values, not " + std::to_string(kInitialValues));
    matrix<float, 0, 1> shape(kInitialValues);
    withSuffix(kMatrixSuffix, [&] {
        for (long i = 0; i < kInitialValues; ++i) deserialize(shape(i), in);
    });
    return shape;
}

// dlib's std::vector layout, grown as its elements arrive rather than sized by its count.
template <typename T>
std::vector<T> readList(std::istream& in) {
    std::vector<T> items;
    withSuffix(kVectorSuffix, [&] {
        unsigned long count = 0;
        deserialize(count, in);
        for (unsigned long i = 0; i < count; ++i) {
            T item;
            deserialize(item, in);
            items.push_back(item);
        }
    });
    return items;
}

// One list per cascade, in dlib's layout of a vector of vectors; `what` names them in errors.
template <typename T>
std::vector<std::vector<T>> readCascadeLists(std::istream& in, long cascades, const char* what) {
    unsigned long count = 0;
    withSuffix(kVectorSuffix, [&] { deserialize(count, in); });
    if (count != static_cast<unsigned long>(cascades))
        fail(std::to_string(count) + " " + what + " lists for " + std::to_string(cascades) + " cascades");
    std::vector<std::vector<T>> lists;
    withSuffix(kVectorSuffix, [&] {
        for (long c = 0; c < cascades; ++c) lists.push_back(readList<T>(in));
    });
    return lists;
}

// `size` bytes, allocated only as fast as the stream delivers them: at once when its buffer
// says it holds them all, otherwise a megabyte at a time.
std::vector<char> readBlock(std::istream& in, size_t size) {
    std::vector<char> block;
    const std::streamsize available = in.rdbuf() ? in.rdbuf()->in_avail() : 0;
    while (block.size() < size) {
        size_t step = std::min<size_t>(size - block.size(), size_t(1) << 20);
        if (available > 0 && static_cast<size_t>(available) >= size) step = size;
        const size_t at = block.size();
        block.resize(at + step);
        in.read(block.data() + at, static_cast<std::streamsize>(step));
        if (static_cast<size_t>(in.gcount()) != step)
            fail("the stream ends inside the " + std::to_string(size) + "-byte tree block");
    }
    return block;
}

}  // namespace

void deserialize(shape_predictor& item, std::istream& in) {
    int version = 0;
    deserialize(version, in);
    if (version != 1) throw serialization_error("Unexpected version found while deserializing dlib::shape_predictor.");
    matrix<float, 0, 1> initial = readInitialShape(in);

    unsigned char header[20];
    in.read(reinterpret_cast<char*>(header), sizeof(header));
    if (in.gcount() != static_cast<std::streamsize>(sizeof(header))) fail("the stream ends inside the 20-byte header");
    int32_t counts[5];
    std::memcpy(counts, header, sizeof(header));
    const long cascades = counts[0], trees = counts[1], splits = counts[2], leaves = counts[3], parts = counts[4];
    const std::string stated = "(cascades " + std::to_string(cascades) + ", trees " + std::to_string(trees) +
                               ", splits " + std::to_string(splits) + ", leaves " + std::to_string(leaves) +
                               ", landmarks " + std::to_string(parts) + ")";
    if (cascades < 0 || trees < 0 || splits < 0 || leaves < 0 || parts < 0) fail("negative count " + stated);
    if (parts != shape_predictor_parts) fail("the predictor takes 68 landmarks " + stated);
    if (leaves != splits + 1) fail("a tree needs one leaf more than it has splits " + stated);

    const unsigned long valuesPerLeaf = 2 * shape_predictor_parts;
    const unsigned long treeBytes = 12ul * splits + 4ul * leaves + valuesPerLeaf * leaves;
    unsigned long treeCount = 0, blockBytes = 0;
    if (__builtin_mul_overflow(static_cast<unsigned long>(cascades), static_cast<unsigned long>(trees), &treeCount) ||
        __builtin_mul_overflow(treeCount, treeBytes, &blockBytes) ||
        blockBytes > static_cast<unsigned long>(std::numeric_limits<std::streamsize>::max()))
        fail("the tree block's size overflows " + stated);
    const std::vector<char> block = readBlock(in, blockBytes);

    // The lists bound the cascade count by the stream's length before the forests are sized.
    std::vector<std::vector<unsigned long>> anchors = readCascadeLists<unsigned long>(in, cascades, "anchor");
    std::vector<std::vector<dlib::vector<float, 2>>> offsets =
        readCascadeLists<dlib::vector<float, 2>>(in, cascades, "delta");
    for (long c = 0; c < cascades; ++c) {
        const std::string cascade = "cascade " + std::to_string(c);
        if (anchors[c].size() != offsets[c].size())
            fail(cascade + " has " + std::to_string(anchors[c].size()) + " anchors and " +
                 std::to_string(offsets[c].size()) + " deltas");
        for (unsigned long anchor : anchors[c])
            if (anchor >= static_cast<unsigned long>(shape_predictor_parts))
                fail(cascade + " anchors a feature pixel to landmark " + std::to_string(anchor) + " of 68");
    }

    std::vector<std::vector<impl::regression_tree>> forests(cascades);
    const char* at = block.data();
    for (long c = 0; c < cascades; ++c) {
        const unsigned long pixels = anchors[c].size();
        forests[c].resize(trees);
        for (impl::regression_tree& tree : forests[c]) {
            tree.splits.resize(splits);
            if (splits) std::memcpy(tree.splits.data(), at, 12ul * splits);
            at += 12ul * splits;
            for (const impl::split_feature& s : tree.splits)
                if (s.idx1 >= pixels || s.idx2 >= pixels)
                    fail("a split of cascade " + std::to_string(c) + " reads feature pixel " +
                         std::to_string(std::max(s.idx1, s.idx2)) + " of " + std::to_string(pixels));
            tree.leaf_scales.resize(leaves);
            std::memcpy(tree.leaf_scales.data(), at, 4ul * leaves);
            at += 4ul * leaves;
            tree.leaf_values.resize(valuesPerLeaf * leaves);
            std::memcpy(tree.leaf_values.data(), at, valuesPerLeaf * leaves);
            at += valuesPerLeaf * leaves;
        }
    }

    item.initial_shape = std::move(initial);
    item.forests = std::move(forests);
    item.anchor_idx = std::move(anchors);
    item.deltas = std::move(offsets);
}

}  // namespace dlib
