/*
 * Decodes the two stored inputs of the pinned transfer: a binary matrix of doubles and a YAML
 * description of the template's topology. readMatrix does the binary work for both matrix readers;
 * one passes null expectations and takes the size the header states, the other passes the size it
 * needs. Both decoders fill local variables and swap them into the caller's at the end, so a
 * failed check leaves those as they were. loadPreprocessedModelData returns false for an
 * unreadable resource, while bad content fails a check.
 */
#include "avatar/blendshapes/blendshape_set_data.h"

#include "avatar/blendshapes/pinned_gradient_transfer.h"
#include "foundation/check.h"
#include "foundation/resources/resource_manager.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <istream>
#include <limits>

namespace {

// File bytes are copied straight into doubles, with 8 bytes counted per entry and no byte
// swapping, so the host must share the stored little-endian order.
static_assert(sizeof(double) == 8, "right sides hold IEEE 754 doubles");

// Bytes left in the stream from its position, or -1 when it cannot be measured.
std::streamoff remainingBytes(std::istream& stream) {
    const std::istream::pos_type here = stream.tellg();
    if (here == std::istream::pos_type(-1)) return -1;
    stream.seekg(0, std::ios::end);
    const std::istream::pos_type end = stream.tellg();
    stream.seekg(here);
    if (end == std::istream::pos_type(-1) || !stream) {
        // The error state has to be cleared first: seekg on a failed stream does nothing, and the
        // caller's next read would then get no data.
        stream.clear();
        stream.seekg(here);
        return -1;
    }
    return std::streamoff(end - here);
}

void readMatrix(std::istream& stream, const Eigen::Index* expectedRows, const Eigen::Index* expectedCols,
                Eigen::MatrixXd& matrix) {
    int64_t header[2] = {0, 0};
    stream.read(reinterpret_cast<char*>(header), sizeof(header));
    // The header starts as zeros, so without this test an empty stream would pass as a valid 0 x 0
    // matrix.
    CHECK(stream.gcount() == std::streamsize(sizeof(header))) << "right side shorter than its 16-byte header";
    const int64_t rows = header[0], cols = header[1];
    CHECK(rows >= 0 && cols >= 0) << "right side of negative size " << rows << " x " << cols;
    if (expectedRows) CHECK_EQ(rows, int64_t(*expectedRows)) << "right side rows (3 per template triangle)";
    if (expectedCols) CHECK_EQ(cols, int64_t(*expectedCols)) << "right side cols";
    const int64_t maxEntries = std::numeric_limits<int64_t>::max() / 8;
    // Dividing instead of multiplying keeps the test itself from overflowing, and cols == 0 is let
    // through before the division. With rows = cols = 2^31, maxEntries / cols is 2^29 - 1, below
    // rows, so the check fails.
    CHECK(cols == 0 || rows <= maxEntries / cols) << "right side of impossible size " << rows << " x " << cols;
    const int64_t bytes = rows * cols * 8;
    const std::streamoff left = remainingBytes(stream);
    // A 6 x 3 matrix needs 144 bytes, so 143 left fails here, before the resize. More bytes than
    // needed are accepted and stay in the stream.
    CHECK(left < 0 || bytes <= int64_t(left))
        << "right side of " << rows << " x " << cols << " passes the end of its data (" << left << " bytes left)";

    Eigen::MatrixXd read;
    if (left >= 0) {
        read.resize(Eigen::Index(rows), Eigen::Index(cols));
        if (bytes > 0) {
            stream.read(reinterpret_cast<char*>(read.data()), std::streamsize(bytes));
            CHECK(stream.gcount() == std::streamsize(bytes)) << "right side data ends early";
        }
    } else {
        // Unmeasurable stream: grow with the bytes actually read.
        std::vector<double> values;
        const int64_t chunk = 1 << 16;
        // A header that claims far more than the stream holds costs at most one chunk beyond the
        // real data before the check fails. 200000 entries arrive as three chunks of 65536 and one
        // of 3392.
        for (int64_t done = 0; done < rows * cols;) {
            const int64_t n = std::min(chunk, rows * cols - done);
            values.resize(size_t(done + n));
            stream.read(reinterpret_cast<char*>(values.data() + done), std::streamsize(n * 8));
            CHECK(stream.gcount() == std::streamsize(n * 8)) << "right side data ends early";
            done += n;
        }
        read = Eigen::Map<Eigen::MatrixXd>(values.data(), Eigen::Index(rows), Eigen::Index(cols));
    }
    matrix.swap(read);
}

// The parameter names matter: they put the public names into the failure text, where the caller's
// locals are called `pins` and `read`.
void checkNotEmpty(const std::vector<int>& pinnedVertexIndices, const std::vector<std::vector<size_t>>& faces) {
    CHECK(!pinnedVertexIndices.empty());
    CHECK(!faces.empty());
}

}  // namespace

namespace blendshapes_detail {

void readRightSide(std::istream& stream, Eigen::Index expectedRows, Eigen::Index expectedCols,
                   Eigen::MatrixXd& matrix) {
    readMatrix(stream, &expectedRows, &expectedCols, matrix);
}

void checkPlainEntryName(const std::string& name, const char* what) {
    // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the
    // string would end before it.
    CHECK(!name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos)
        << what << " \"" << name << "\" is not a plain name";
}

}  // namespace blendshapes_detail

void readEigenDenseBin(std::istream& stream, Eigen::MatrixXd& matrix) { readMatrix(stream, nullptr, nullptr, matrix); }

bool loadPreprocessedModelData(const std::string& path, size_t expectedVerticesNum,
                               std::vector<std::vector<size_t>>& faces, std::vector<int>& pinnedVertexIndices) {
    const std::unique_ptr<korvilan::Resource> resource = korvilan::ResourceManager::getInstance()->getResource(path);
    if (!resource->good()) return false;
    const std::string content = resource->extractData();

    cv::FileStorage storageFile;
    try {
        storageFile.open(content, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    } catch (const cv::Exception& e) {
        // Only logged here; stopping is left to the isOpened() check that follows.
        LOG(ERROR) << "cannot parse " << path << ": " << e.what();
    }
    CHECK(storageFile.isOpened()) << path;

    const int64_t expected = int64_t(expectedVerticesNum);
    const cv::FileNode countNode = storageFile["verticesNum"];
    if (!countNode.empty()) {
        CHECK(countNode.isInt()) << "verticesNum of " << path << " is not an int";
        // Shadows the parameter so that both sides are int64_t and the failure text still names
        // the two counts.
        const int64_t verticesNum = int(countNode), expectedVerticesNum = expected;
        CHECK_EQ(verticesNum, expectedVerticesNum) << path;
    }
    const cv::FileNode pinsNode = storageFile["fixedVertexIndices"];
    // A missing node passes as empty and leaves `pins` empty, which checkNotEmpty rejects later.
    CHECK(pinsNode.empty() || pinsNode.isSeq()) << "fixedVertexIndices of " << path << " is not a sequence";
    std::vector<int> pins;
    for (cv::FileNodeIterator it = pinsNode.begin(); it != pinsNode.end(); ++it) {
        CHECK((*it).isInt()) << "fixedVertexIndices of " << path << " holds a value that is not an int";
        pins.push_back(int(*it));
    }
    cv::Mat facesIntMat;
    try {
        storageFile["facesIntMat"] >> facesIntMat;
    } catch (const cv::Exception& e) {
        CHECK(false) << "facesIntMat of " << path << " is not a matrix: " << e.what();
    }
    storageFile.release();

    {
        const int verticesPerFace = int(::verticesPerFace);  // the stored matrix counts in int
        // A missing matrix reads as an empty one with 0 columns and so fails here.
        CHECK(verticesPerFace == facesIntMat.cols) << path;
    }
    // at<int> reinterprets the stored elements, so a matrix of floats would otherwise yield
    // meaningless indices.
    CHECK(facesIntMat.empty() || facesIntMat.type() == CV_32SC1) << "facesIntMat of " << path
                                                                  << " does not hold 32-bit ints";
    std::vector<std::vector<size_t>> read(size_t(facesIntMat.rows), std::vector<size_t>(verticesPerFace));
    for (int r = 0; r < facesIntMat.rows; ++r) {
        for (int c = 0; c < facesIntMat.cols; ++c) {
            const int index = facesIntMat.at<int>(r, c);
            // Tested while still signed, since -1 cast to size_t would become a huge index. With
            // 100 vertices, 99 passes; -1 and 100 fail.
            CHECK(index >= 0 && int64_t(index) < expected)
                << "facesIntMat of " << path << " row " << r << " names vertex " << index << " of " << expected;
            read[size_t(r)][size_t(c)] = size_t(int64_t(index));
        }
    }
    for (const int p : pins) {
        // A pin listed twice passes here; buildPinnedGradientSystem rejects it by its count.
        CHECK(p >= 0 && int64_t(p) < expected) << "fixedVertexIndices of " << path << " names vertex " << p
                                               << " of " << expected;
    }
    checkNotEmpty(pins, read);
    faces.swap(read);
    pinnedVertexIndices.swap(pins);
    return true;
}
