/*
 * Turns nodes of an OpenCV file storage into plain values, giving empty or zero results for
 * unsuitable nodes instead of failing. readRectangle builds on readNumbers.
 */
#include "capture/description/file_storage_values.h"

#include <string>

cv::FileNode firstTopLevelNode(const cv::FileStorage& storage) {
    const cv::FileNode root = storage.root();
    // Taking the first element needs a non-empty container, so all other roots are turned away
    // before begin() is dereferenced.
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
        // A non-numeric element still takes its place as 0, so later numbers keep their index.
        numbers.push_back(element.isInt() || element.isReal() ? static_cast<double>(element) : 0.0);
    }
    return numbers;
}

cv::Rect readRectangle(const cv::FileNode& node) {
    const std::vector<double> numbers = readNumbers(node);
    if (numbers.size() != 4) return cv::Rect(0, 0, 0, 0);
    int values[4];
    // saturate_cast rounds to the nearest integer: 10.6 becomes 11.
    for (int i = 0; i < 4; ++i) values[i] = cv::saturate_cast<int>(numbers[static_cast<size_t>(i)]);
    return cv::Rect(values[0], values[1], values[2], values[3]);
}
