/*
 * Exercises the readers of a blendshape set's data: dense matrices stored as a 16-byte size header
 * followed by doubles, and the YAML file with faces and pinned vertices. Small helpers assemble
 * the input as byte strings, which are read from memory streams or from a temporary resource
 * store. Valid input is compared by value, and broken input has to fail with a given message. The
 * table-driven failure tests also check that an output passed in keeps its former content.
 */
#include "avatar/blendshapes/blendshape_set_data.h"

#include "support/matchers.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <sstream>
#include <streambuf>

namespace {

// Writes rows and then cols as 8 bytes each in the machine's own byte order, so header(2, 3) is 16
// bytes long.
std::string header(int64_t rows, int64_t cols) {
    std::string bytes(reinterpret_cast<const char*>(&rows), 8);
    return bytes.append(reinterpret_cast<const char*>(&cols), 8);
}

std::string doubles(std::initializer_list<double> values) {
    std::string bytes;
    for (const double v : values) bytes.append(reinterpret_cast<const char*>(&v), 8);
    return bytes;
}

// A stream that cannot seek, as a pipe would be.
class ForwardOnly : public std::streambuf {
public:
    // The read pointers refer to the member string, so they are set only after the move into
    // bytes_. The inherited seek functions report failure and the inherited underflow reports the
    // end, which makes this a stream of unknown length.
    explicit ForwardOnly(std::string bytes) : bytes_(std::move(bytes)) {
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

private:
    // Must not change after construction, since the stream's read pointers point into it.
    std::string bytes_;
};

TEST(ReadEigenDenseBin, ReadsColumnMajorDoublesFromSeekableAndForwardStreams) {
    // In column order the columns are (1, 2), (3, 4) and (5, 6), so m(1, 0) is 2 and m(0, 2) is 5.
    // Row order would give 4 and 3 there. The trailing text shows that bytes after the matrix are
    // tolerated.
    const std::string bytes = header(2, 3) + doubles({1, 2, 3, 4, 5, 6}) + "tail";
    std::istringstream seekable(bytes);
    ForwardOnly buffer(bytes);
    std::istream forward(&buffer);
    // The cast gives both list elements the same pointer type, which the deduction of the
    // initializer list needs.
    for (std::istream* stream : {static_cast<std::istream*>(&seekable), &forward}) {
        Eigen::MatrixXd m;
        readEigenDenseBin(*stream, m);
        ASSERT_EQ(m.rows(), 2);
        ASSERT_EQ(m.cols(), 3);
        EXPECT_EQ(m(1, 0), 2.0);
        EXPECT_EQ(m(0, 2), 5.0);
    }
    std::istringstream empty(header(0, 3));
    // Starts with four values to show that reading a matrix of no rows empties the output instead
    // of leaving it alone.
    Eigen::MatrixXd m = Eigen::MatrixXd::Ones(2, 2);
    readEigenDenseBin(empty, m);
    EXPECT_EQ(m.size(), 0);
}

TEST(ReadEigenDenseBin, RefusesHeadersItsDataCannotHold) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // Two sides of 2^40 multiply to 2^80, which does not fit in 64 bits, so the size has to be
    // refused before it is used. The 2 by 2 case needs 32 bytes of data and gets 24.
    const Case cases[] = {
        {"short header", header(2, 3).substr(0, 12), "shorter than its 16-byte header"},
        {"negative rows", header(-1, 3) + doubles({1}), "negative size"},
        {"negative cols", header(3, -3), "negative size"},
        {"overflowing size", header(int64_t(1) << 40, int64_t(1) << 40), "impossible size"},
        {"past the end", header(1000000000, 3) + doubles({1, 2, 3}), "passes the end of its data"},
        {"one value short", header(2, 2) + doubles({1, 2, 3}), "passes the end of its data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream seekable(c.bytes);
        // A single value serves as a marker, and its survival shows that a refused header does not
        // resize the output.
        Eigen::MatrixXd m = Eigen::MatrixXd::Ones(1, 1);
        EXPECT_CHECK_FAILURE(readEigenDenseBin(seekable, m), c.message);
        EXPECT_EQ(m.size(), 1);
    }
    // Without a measurable end, storage grows only with what was read.
    ForwardOnly buffer(header(1000000000, 3) + doubles({1, 2, 3}));
    std::istream forward(&buffer);
    Eigen::MatrixXd m;
    EXPECT_CHECK_FAILURE(readEigenDenseBin(forward, m), "data ends early");
    // This matrix is complete, 6 by 2 with twelve values, so it reads without error and is refused
    // only for not having the 3 columns asked for.
    std::istringstream wrong(header(6, 2) + doubles({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_CHECK_FAILURE(blendshapes_detail::readRightSide(wrong, 6, 3, m), "right side cols");
}

std::string dataYml(const std::string& body) { return "%YAML:1.0\n---\n" + body; }

// Two triangles over the vertices 0 to 3, which is why the tests below pass a vertex count of 4.
const char* kFaces = "facesIntMat: !!opencv-matrix\n   rows: 2\n   cols: 3\n   dt: i\n   data: [ 0, 1, 2, 1, 3, 2 ]\n";

TEST(LoadPreprocessedModelData, ReadsFacesAndPinsOrReportsAMissingResource) {
    testing_support::TempResourceFolder store(false);
    // The 9s are markers: a missing resource returns false and must leave the pins as they were.
    std::vector<std::vector<size_t>> faces = {{9}};
    std::vector<int> pins = {9};
    EXPECT_FALSE(loadPreprocessedModelData("set/data.yml", 4, faces, pins));
    EXPECT_EQ(pins, std::vector<int>{9});
    store.put("set/data.yml", dataYml(std::string("verticesNum: 4\nfixedVertexIndices: [ 3, 0 ]\n") + kFaces));
    ASSERT_TRUE(loadPreprocessedModelData("set/data.yml", 4, faces, pins));
    // Pins keep the order of the file and are not sorted.
    EXPECT_EQ(pins, (std::vector<int>{3, 0}));
    EXPECT_EQ(faces, (std::vector<std::vector<size_t>>{{0, 1, 2}, {1, 3, 2}}));
}

TEST(LoadPreprocessedModelData, RefusesDataOutsideTheTemplate) {
    const std::string pins = "fixedVertexIndices: [ 3 ]\n";
    const std::string faces = kFaces;
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    // Valid indices are 0 to 3, so 4 is the first one past the end. Only one case gives
    // verticesNum; the others omit it and still get as far as their own checks. A file without
    // faces fails the same column check as one with four columns.
    const Case cases[] = {
        {"not a storage", "\x01\x02 garbage", "Check failed: storageFile.isOpened() set/data.yml"},
        {"other vertex count", dataYml("verticesNum: 5\n" + pins + faces), "verticesNum == "},
        {"four columns",
         dataYml(pins + "facesIntMat: !!opencv-matrix\n   rows: 1\n   cols: 4\n   dt: i\n   data: [ 0, 1, 2, 3 ]\n"),
         "verticesPerFace == facesIntMat.cols"},
        {"float faces",
         dataYml(pins + "facesIntMat: !!opencv-matrix\n   rows: 1\n   cols: 3\n   dt: f\n   data: [ 0, 1, 2 ]\n"),
         "does not hold 32-bit ints"},
        {"corner past the vertices",
         dataYml(pins + "facesIntMat: !!opencv-matrix\n   rows: 1\n   cols: 3\n   dt: i\n   data: [ 0, 1, 4 ]\n"),
         "names vertex 4 of 4"},
        {"negative corner",
         dataYml(pins + "facesIntMat: !!opencv-matrix\n   rows: 1\n   cols: 3\n   dt: i\n   data: [ 0, -1, 2 ]\n"),
         "names vertex -1 of 4"},
        {"pin past the vertices", dataYml("fixedVertexIndices: [ 1, 4 ]\n" + faces), "names vertex 4 of 4"},
        {"pins not a list", dataYml("fixedVertexIndices: 3\n" + faces), "is not a sequence"},
        {"no pins", dataYml(faces), "Check failed: !pinnedVertexIndices.empty() "},
        {"no faces", dataYml(pins), "verticesPerFace == facesIntMat.cols"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempResourceFolder store(false);
        store.put("set/data.yml", c.content);
        std::vector<std::vector<size_t>> f = {{7, 7, 7}};
        std::vector<int> p = {7};
        EXPECT_CHECK_FAILURE(loadPreprocessedModelData("set/data.yml", 4, f, p), c.message);
        EXPECT_EQ(p, std::vector<int>{7});
    }
}

}  // namespace
