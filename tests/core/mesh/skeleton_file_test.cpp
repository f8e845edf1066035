/*
 * Pins down the binary skeleton format and how its reader and writer fail. A file holds three
 * int32 counts, for nodes, bones and weights, then the nodes, the bones, the weights and the bone
 * indices. The tests build the expected or malformed bytes with put, and read them back through
 * load or the stream overload of loadSkeletonData.
 */
#include "core/mesh/skeleton_file.h"

#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

using testing_support::TempDir;
using testing_support::TempDirTest;

namespace {

struct Skeleton {
    std::vector<cv::Point3f> nodes;
    std::vector<std::vector<size_t>> bones;
    std::vector<cv::Vec4f> weights;
    std::vector<cv::Vec4i> indices;
};

// Appends the bytes of the value as they lie in memory, so the type of the argument sets the width
// in the file. Callers cast to int32_t where the in-memory type is wider or must not drift.
template <typename T>
void put(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

Skeleton load(const std::string& path) {
    Skeleton s;
    loadSkeletonData(path, s.nodes, s.bones, s.weights, s.indices);
    return s;
}

}  // namespace

using SkeletonFile = TempDirTest;

TEST_F(SkeletonFile, WritesTheDocumentedLayoutByteForByte) {
    const std::vector<cv::Point3f> nodes = {{1.5f, -2, 3}, {0, 0.25f, 8}};
    const std::vector<std::vector<size_t>> bones = {{0, 1}};
    const std::vector<cv::Vec4f> weights = {{1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.25f, 0.25f, 0.25f, 0.25f}};
    const std::vector<cv::Vec4i> indices = {{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 1, 0}};
    const std::string path = tmp.file("skeleton.bin");
    saveSkeletonData(path, nodes, bones, weights, indices);

    std::string expected;
    // The weight count also covers the indices, which is why there are three counts for four
    // arrays.
    for (int32_t c : {2, 1, 3}) put(expected, c);
    for (const auto& p : nodes) {
        put(expected, p.x);
        put(expected, p.y);
        put(expected, p.z);
    }
    // Bone ends are size_t in memory but take four bytes each in the file.
    put(expected, int32_t(0));
    put(expected, int32_t(1));
    for (const auto& w : weights) {
        for (int k = 0; k < 4; ++k) put(expected, w[k]);
    }
    for (const auto& i : indices) {
        for (int k = 0; k < 4; ++k) put(expected, int32_t(i[k]));
    }
    const std::string written = TempDir::read(path);
    // 12 bytes of counts, 2 x 12 of nodes, 8 for the bone, 3 x 16 of weights and 3 x 16 of indices
    // make 140.
    ASSERT_EQ(written.size(), 140u);
    EXPECT_EQ(written, expected);

    const Skeleton back = load(path);
    EXPECT_EQ(back.nodes, nodes);
    EXPECT_EQ(back.bones, bones);
    EXPECT_EQ(back.weights, weights);
    EXPECT_EQ(back.indices, indices);
}

TEST_F(SkeletonFile, JointsOnlyAndSignExtendedBones) {
    const std::string path = tmp.file("joints.bin");
    saveSkeletonData(path, {{1, 2, 3}}, {}, {}, {});
    // 12 bytes of counts and 12 for the single node; empty arrays leave no trace beyond their zero
    // counts.
    EXPECT_EQ(TempDir::read(path).size(), 24u);
    const Skeleton s = load(path);
    EXPECT_EQ(s.nodes.size(), 1u);
    EXPECT_TRUE(s.bones.empty() && s.weights.empty() && s.indices.empty());

    std::string bytes;
    // No nodes, one bone, no weights, then the bone (-1, 7). The reader widens -1 to the largest
    // size_t and does not reject it.
    for (int32_t v : {0, 1, 0, -1, 7}) put(bytes, v);
    const Skeleton negative = load(tmp.write("negative.bin", bytes));
    ASSERT_EQ(negative.bones.size(), 1u);
    EXPECT_EQ(negative.bones[0], (std::vector<size_t>{std::numeric_limits<size_t>::max(), 7}));
}

TEST_F(SkeletonFile, RefusesMalformedInput) {
    const std::string path = tmp.file("bad.bin");
    EXPECT_CHECK_FAILURE(saveSkeletonData(path, {}, {{0, 1, 2}}, {}, {}), "nodesFaces[i].size() == 2");
    // The arguments are checked before the file is opened, so a refused save leaves no file
    // behind.
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_CHECK_FAILURE(saveSkeletonData(path, {}, {}, std::vector<cv::Vec4f>(5), std::vector<cv::Vec4i>(4)),
                         "verticesBonesWeights.size() == verticesBonesIndices.size()");
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_CHECK_FAILURE(saveSkeletonData(tmp.file("no/dir/s.bin"), {}, {}, {}, {}), "stream.is_open()");
    EXPECT_CHECK_FAILURE(load(tmp.file("missing.bin")), "stream.is_open()");
    // On Linux this device accepts an open but fails writes for lack of space. So little data can
    // sit in the stream's buffer, so the error may show only once it is flushed.
    if (std::ifstream("/dev/full").good()) {
        EXPECT_CHECK_FAILURE(saveSkeletonData("/dev/full", {{1, 2, 3}}, {}, {}, {}), "could not write the skeleton file");
    }

    std::string truncated;
    // Three nodes are announced, which need 36 bytes, but only one float follows.
    for (int32_t v : {3, 0, 0}) put(truncated, v);
    put(truncated, 1.0f);
    Skeleton kept;
    // A marker value: a failed load must leave the caller's nodes as they were.
    kept.nodes = {{9, 9, 9}};
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::string negative, huge;
    for (int32_t v : {0, -2, 0}) put(negative, v);
    // Weights alone would take 16 x (2^31 - 1) bytes, about 32 GiB, so the load has to report the
    // short stream and not fail on an allocation of that size.
    for (int32_t v : {0, 0, std::numeric_limits<int32_t>::max()}) put(huge, v);
    const Case cases[] = {{"short counts", std::string(5, '\0'), "ends inside its counts"},
                          {"negative count", negative, "N >= 0 && E >= 0 && W >= 0"},
                          {"truncated joints", truncated, "ends inside its joints"},
                          {"huge count", huge, "ends inside its weights"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream stream(c.bytes);
        EXPECT_CHECK_FAILURE(loadSkeletonData(stream, kept.nodes, kept.bones, kept.weights, kept.indices), c.message);
        EXPECT_EQ(kept.nodes.size(), 1u);
    }
}
