// Float matrices as white-space separated text (one line per row when written).
#include "io/side_data_files.h"

#include "foundation/check_expanded.h"
#include "foundation/file_replacement.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <sstream>

cv::Mat loadFloatMatFromStream(std::istream& stream, size_t rows, size_t cols) {
    CHECK(rows > 0 && cols > 0);
    // cv::Mat counts rows and columns in int.
    CHECK(rows <= size_t(std::numeric_limits<int>::max()) && cols <= size_t(std::numeric_limits<int>::max()) &&
          rows <= size_t(std::numeric_limits<int>::max()) / cols)
        << "matrix of " << rows << " x " << cols << " values";
    cv::Mat mat(int(rows), int(cols), CV_32FC1);
    for (int r = 0; r < mat.rows; ++r) {
        float* row = mat.ptr<float>(r);
        for (int c = 0; c < mat.cols; ++c) {
            CHECK(stream.good());
            stream >> row[c];
        }
    }
    // The last value may end the stream, but it must have been read.
    CHECK(!stream.fail()) << "the last value of the " << rows << " x " << cols << " matrix is not a number";
    return mat;
}

namespace {

// A negative side counts as zero, which the rows-and-columns form refuses.
size_t side(int n) { return n > 0 ? size_t(n) : 0; }

}  // namespace

cv::Mat loadFloatMatFromStream(std::istream& stream, cv::Size size) {
    return loadFloatMatFromStream(stream, side(size.height), side(size.width));
}

cv::Mat loadFloatMatFromCSV(const std::string& path, size_t rows, size_t cols) {
    std::ifstream fin(path);
    CHECK(fin.is_open()) << path;
    cv::Mat mat = loadFloatMatFromStream(fin, rows, cols);
    fin.close();
    return mat;
}

cv::Mat loadFloatMatFromCSV(const std::string& path, cv::Size size) {
    return loadFloatMatFromCSV(path, side(size.height), side(size.width));
}

void saveFloatMatToCSV(const std::string& path, const cv::Mat& mat) {
    CHECK_EQ_EXPANDED(mat.type(), CV_32FC1);
    std::ostringstream text;
    for (int r = 0; r < mat.rows; ++r) {
        const float* row = mat.ptr<float>(r);
        for (int c = 0; c < mat.cols; ++c) {
            // The reader takes numbers only: "nan" or "inf" would make the file unreadable.
            CHECK(std::isfinite(row[c])) << "value " << row[c] << " at row " << r << ", column " << c
                                         << " cannot be written to " << path;
            text << row[c] << " ";
        }
        text << "\n";
    }
    // Replaced whole, so a failed write keeps the file that was there.
    CHECK(replaceFileContents(path, text.str())) << path << ": " << std::strerror(errno);
}
