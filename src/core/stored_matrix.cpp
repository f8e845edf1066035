/*
 * Compares the shape that a file-storage node claims with the number of values it holds, and
 * passes the node to OpenCV's reader only when the two agree. readStoredMatrix takes the element
 * count from "sizes", or else from "rows" and "cols", multiplies it by the channels formatChannels
 * finds in "dt", and ends in refuseMatrix on a mismatch. The counts are doubles, so a product of
 * huge dimensions grows large instead of wrapping round to a small number that could match.
 */
#include "core/stored_matrix.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

[[noreturn]] void refuseMatrix(const std::string& why) {
    cv::error(cv::Error::StsParseError, "Stored matrix refused: " + why, "readStoredMatrix", __FILE__, __LINE__);
}

// Channels of a simple element format ("f", "3d", "u"); 0 for anything else.
int formatChannels(const std::string& dt) {
    size_t at = 0;
    int channels = 0;
    // The bound on channels ends the loop before a long run of digits can overflow the int.
    while (at < dt.size() && std::isdigit(static_cast<unsigned char>(dt[at])) && channels <= CV_CN_MAX) {
        channels = 10 * channels + (dt[at++] - '0');
    }
    if (at == 0) channels = 1;
    // Exactly one character must follow the digits: "3d" stops at index 1 of 2 and passes, while
    // "2f3d" or an empty string gives 0.
    if (channels < 1 || channels > CV_CN_MAX || at + 1 != dt.size()) return 0;
    return std::string("ucwsifdh").find(dt[at]) == std::string::npos ? 0 : channels;
}

// The numbers of "sizes": a sequence, or one number (a non-numeric element reads as 0).
std::vector<double> sizeValues(const cv::FileNode& sizes) {
    std::vector<double> values;
    auto number = [](const cv::FileNode& n) { return n.isInt() || n.isReal() ? static_cast<double>(n) : 0.0; };
    if (sizes.isMap()) return values;
    if (!sizes.isSeq()) {
        values.push_back(number(sizes));
        return values;
    }
    for (cv::FileNodeIterator it = sizes.begin(); it != sizes.end(); ++it) values.push_back(number(*it));
    return values;
}

}  // namespace

void readStoredMatrix(const cv::FileNode& node, cv::Mat& matrix) {
    if (node.empty() || node.isNone()) {
        matrix.release();
        return;
    }
    if (!node.isMap()) refuseMatrix("not a map");
    const cv::FileNode data = node["data"];
    // A lone scalar counts as one value and absent data as none, so a 0 x 0 matrix without data
    // still matches.
    const double stored = data.isSeq() ? static_cast<double>(data.size()) : data.empty() || data.isNone() ? 0.0 : 1.0;
    double elements = 1.0;
    const cv::FileNode sizes = node["sizes"];
    if (!sizes.empty() && !sizes.isNone()) {
        const std::vector<double> dims = sizeValues(sizes);
        if (dims.empty()) refuseMatrix("no sizes");
        for (double d : dims) {
            // Written as !(d >= 0) so that NaN is refused along with negative sizes; infinity
            // fails the upper bound.
            if (!(d >= 0) || d != std::floor(d) || d > std::numeric_limits<int>::max()) refuseMatrix("bad size");
            elements *= d;
        }
    } else {
        const cv::FileNode rows = node["rows"], cols = node["cols"];
        if (!rows.isInt() || !cols.isInt()) refuseMatrix("rows and cols must be integers");
        if (static_cast<int>(rows) < 0 || static_cast<int>(cols) < 0) refuseMatrix("negative rows or cols");
        elements = static_cast<double>(static_cast<int>(rows)) * static_cast<int>(cols);
    }
    const cv::FileNode dt = node["dt"];
    const int channels = dt.isString() ? formatChannels(static_cast<std::string>(dt)) : 0;
    if (channels == 0) refuseMatrix("unsupported element format");
    // For example, 2 rows, 3 columns and "3f" need 2 * 3 * 3 = 18 stored values.
    if (elements * channels != stored) refuseMatrix("shape does not match the stored values");
    node >> matrix;
}
