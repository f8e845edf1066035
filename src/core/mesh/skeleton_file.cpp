// Reading and writing the skeleton file.
#include "core/mesh/skeleton_file.h"
#include "foundation/check.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>

namespace {

static_assert(sizeof(cv::Point3_<float>) == 12 && sizeof(cv::Vec<float, 4>) == 16 && sizeof(cv::Vec<int, 4>) == 16,
              "skeleton records are read and written as packed arrays");

// Copies the records' memory as it is. A failed write only sets the stream's state, which
// saveSkeletonData checks once at the end.
template <typename T>
void writeArray(std::ofstream& stream, const std::vector<T>& values) {
    if (!values.empty()) stream.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
}

// Reads `count` records in bounded chunks, so a damaged count cannot allocate more than the
// stream actually holds.
template <typename T>
void readArray(std::istream& stream, int32_t count, std::vector<T>& values, const char* what) {
    // Chunks count records, not bytes: 150000 records are read as 65536, 65536 and 18928.
    constexpr size_t kChunk = 1 << 16;
    values.clear();
    size_t done = 0;
    // The count must not be negative, because the cast would turn it into a huge number;
    // loadSkeletonData checks this first.
    while (done < size_t(count)) {
        const size_t n = std::min(kChunk, size_t(count) - done);
        values.resize(done + n);
        stream.read(reinterpret_cast<char*>(values.data() + done), std::streamsize(n * sizeof(T)));
        // Each chunk is checked before the vector grows again, so a stream that ends early stops
        // the reading after at most one chunk of excess memory.
        CHECK(stream.gcount() == std::streamsize(n * sizeof(T)))
            << "skeleton data ends inside its " << what << " (" << count << " declared)";
        done += n;
    }
}

}  // namespace

// All size checks come before the file is opened with truncation, so rejected input leaves an
// existing file untouched.
void saveSkeletonData(const std::string& path, const std::vector<cv::Point3_<float>>& nodes,
                      const std::vector<std::vector<size_t>>& nodesFaces,
                      const std::vector<cv::Vec<float, 4>>& verticesBonesWeights,
                      const std::vector<cv::Vec<int, 4>>& verticesBonesIndices) {
    CHECK(verticesBonesWeights.size() == verticesBonesIndices.size());
    // The counts are stored as signed 32-bit values.
    CHECK(nodes.size() <= INT32_MAX && nodesFaces.size() <= INT32_MAX && verticesBonesWeights.size() <= INT32_MAX);
    const int32_t counts[3] = {int32_t(nodes.size()), int32_t(nodesFaces.size()), int32_t(verticesBonesWeights.size())};
    std::vector<int32_t> bones;
    bones.reserve(nodesFaces.size() * 2);
    for (size_t i = 0; i < nodesFaces.size(); ++i) {
        CHECK(nodesFaces[i].size() == 2);
        // Keeps the low 32 bits: SIZE_MAX is stored as -1, which the sign extension on loading
        // turns back into SIZE_MAX.
        bones.push_back(int32_t(uint32_t(nodesFaces[i][0])));
        bones.push_back(int32_t(uint32_t(nodesFaces[i][1])));
    }
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    CHECK(stream.is_open()) << path;
    stream.write(reinterpret_cast<const char*>(counts), sizeof(counts));
    writeArray(stream, nodes);
    writeArray(stream, bones);
    writeArray(stream, verticesBonesWeights);
    writeArray(stream, verticesBonesIndices);
    // Closing flushes the buffered data, so the check must follow it. The failure state persists,
    // so this one check also covers the earlier writes.
    stream.close();
    CHECK(!stream.fail()) << "could not write the skeleton file " << path;
}

void loadSkeletonData(const std::string& path, std::vector<cv::Point3_<float>>& nodes,
                      std::vector<std::vector<size_t>>& nodesFaces, std::vector<cv::Vec<float, 4>>& verticesBonesWeights,
                      std::vector<cv::Vec<int, 4>>& verticesBonesIndices) {
    std::ifstream stream(path, std::ios::binary);
    CHECK(stream.is_open()) << path;
    loadSkeletonData(stream, nodes, nodesFaces, verticesBonesWeights, verticesBonesIndices);
}

// Reads everything into local vectors and hands them over only at the end, so a failed check on
// the way leaves the outputs unchanged.
void loadSkeletonData(std::istream& stream, std::vector<cv::Point3_<float>>& nodes,
                      std::vector<std::vector<size_t>>& nodesFaces, std::vector<cv::Vec<float, 4>>& verticesBonesWeights,
                      std::vector<cv::Vec<int, 4>>& verticesBonesIndices) {
    int32_t counts[3] = {0, 0, 0};
    stream.read(reinterpret_cast<char*>(counts), sizeof(counts));
    CHECK(stream.gcount() == std::streamsize(sizeof(counts))) << "skeleton data ends inside its counts";
    const int32_t N = counts[0], E = counts[1], W = counts[2];
    CHECK(N >= 0 && E >= 0 && W >= 0) << "(" << N << ", " << E << ", " << W << ")";

    std::vector<cv::Point3_<float>> joints;
    std::vector<int32_t> bones;
    std::vector<cv::Vec<float, 4>> weights;
    std::vector<cv::Vec<int, 4>> indices;
    readArray(stream, N, joints, "joints");
    // Doubling is done in 64 bits and capped, as 2 E may not fit the int32 count. For E =
    // 1500000000 the cap gives 2147483647 instead of 3000000000, and the check below then fails;
    // the cap is odd, so it can never equal 2 E.
    readArray(stream, int32_t(std::min<int64_t>(int64_t(E) * 2, INT32_MAX)), bones, "bones");
    CHECK(bones.size() == size_t(E) * 2) << "too many bones: " << E;
    readArray(stream, W, weights, "weights");
    // Shares the count W with the weights, which keeps one index set per weight set.
    readArray(stream, W, indices, "joint indices");

    std::vector<std::vector<size_t>> boneLists(static_cast<size_t>(E));
    for (size_t i = 0; i < boneLists.size(); ++i) {
        // Sign extension: a stored -1 reads back as SIZE_MAX.
        boneLists[i] = {size_t(int64_t(bones[2 * i])), size_t(int64_t(bones[2 * i + 1]))};
    }
    // Swapping vectors neither copies nor throws, so the four outputs are replaced together.
    nodes.swap(joints);
    nodesFaces.swap(boneLists);
    verticesBonesWeights.swap(weights);
    verticesBonesIndices.swap(indices);
}
