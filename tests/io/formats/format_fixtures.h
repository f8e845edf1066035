// Meshes shared by the exchange-format tests, and the command-line importer used as an
// independent reader of the files the writers produce.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace format_fixtures {

using Points = std::vector<cv::Point3f>;
using Faces = std::vector<std::vector<size_t>>;
using Uv = std::vector<std::vector<cv::Point2d>>;

// Two triangles over a unit square, values exact in float and in ten significant digits.
struct TexturedSquare {
    Points vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
    Points normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0.5f, 0.5f}};
    Faces faces = {{0, 1, 2}, {2, 1, 3}};
    Uv uv = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0}, {0.75, 0.25}}};
};

// A small image that survives PNG exactly.
inline cv::Mat checkerTexture() {
    cv::Mat image(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    image(cv::Rect(0, 0, 2, 2)).setTo(cv::Scalar(200, 100, 50));
    return image;
}

// What the importer's "info" verb reports of a raw import (no post-processing).
struct ImporterInfo {
    bool loaded = false;
    long vertices = -1, faces = -1, bones = -1, meshes = -1;
    std::vector<std::string> textureRefs;
    std::string output;
};

inline bool haveImporter() { return std::system("command -v assimp >/dev/null 2>&1") == 0; }

inline long countAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find("\n" + label);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 1 + label.size());
}

inline ImporterInfo importerInfo(const std::string& path) {
    ImporterInfo info;
    const std::string command = "assimp info '" + path + "' -r 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return info;
    std::array<char, 4096> buffer;
    size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        info.output.append(buffer.data(), read);
    info.loaded = info.output.find("Importing file ...                   OK") != std::string::npos;
    info.vertices = countAfter(info.output, "Vertices:");
    info.faces = countAfter(info.output, "Faces:");
    info.bones = countAfter(info.output, "Bones:");
    info.meshes = countAfter(info.output, "Meshes:");
    const size_t refs = info.output.find("Texture Refs:\n");
    if (refs != std::string::npos) {
        std::istringstream lines(info.output.substr(refs + 14));
        std::string line;
        while (std::getline(lines, line) && line.find('\'') != std::string::npos) {
            const size_t open = line.find('\'');
            info.textureRefs.push_back(line.substr(open + 1, line.rfind('\'') - open - 1));
        }
    }
    return info;
}

}  // namespace format_fixtures
