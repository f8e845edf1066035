#include "capture/description/file_storage_values.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

namespace {

[[noreturn]] void refuseMatrix(const std::string& why) {
    cv::error(cv::Error::StsParseError, "Stored matrix refused: " + why, "readStoredMatrix", __FILE__, __LINE__);
}

// Channels of a simple element format ("f", "3d", "u"); 0 for anything else.
int formatChannels(const std::string& dt) {
    size_t at = 0;
    int channels = 0;
    while (at < dt.size() && std::isdigit(static_cast<unsigned char>(dt[at])) && channels <= CV_CN_MAX) {
        channels = 10 * channels + (dt[at++] - '0');
    }
    if (at == 0) channels = 1;
    if (channels < 1 || channels > CV_CN_MAX || at + 1 != dt.size()) return 0;
    return std::string("ucwsifdh").find(dt[at]) == std::string::npos ? 0 : channels;
}

}  // namespace

cv::FileNode firstTopLevelNode(const cv::FileStorage& storage) {
    const cv::FileNode root = storage.root();
    if (root.empty() || !(root.isMap() || root.isSeq()) || root.size() == 0) return cv::FileNode();
    return *root.begin();
}

std::vector<double> readNumbers(const cv::FileNode& node) {
    std::vector<double> numbers;
    if (node.empty() || node.isNone() || node.isMap()) return numbers;
    if (!node.isSeq()) {
        numbers.push_back(node.isInt() || node.isReal() ? static_cast<double>(node) : 0.0);
        return numbers;
    }
    numbers.reserve(node.size());
    for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) {
        const cv::FileNode element = *it;
        numbers.push_back(element.isInt() || element.isReal() ? static_cast<double>(element) : 0.0);
    }
    return numbers;
}

cv::Rect readRectangle(const cv::FileNode& node) {
    const std::vector<double> numbers = readNumbers(node);
    if (numbers.size() != 4) return cv::Rect(0, 0, 0, 0);
    int values[4];
    for (int i = 0; i < 4; ++i) values[i] = cv::saturate_cast<int>(numbers[static_cast<size_t>(i)]);
    return cv::Rect(values[0], values[1], values[2], values[3]);
}

void readStoredMatrix(const cv::FileNode& node, cv::Mat& matrix) {
    if (node.empty() || node.isNone()) {
        matrix.release();
        return;
    }
    if (!node.isMap()) refuseMatrix("not a map");
    const cv::FileNode data = node["data"];
    const double stored = data.isSeq() ? static_cast<double>(data.size()) : data.empty() || data.isNone() ? 0.0 : 1.0;
    double elements = 1.0;
    const cv::FileNode sizes = node["sizes"];
    if (!sizes.empty() && !sizes.isNone()) {
        const std::vector<double> dims = readNumbers(sizes);
        if (dims.empty()) refuseMatrix("no sizes");
        for (double d : dims) {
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
    if (elements * channels != stored) refuseMatrix("shape does not match the stored values");
    node >> matrix;
}
