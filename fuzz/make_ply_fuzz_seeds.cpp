// Writes the seed inputs of the PLY fuzz targets into a folder, with the library's own writers:
// a binary PLY with every optional part, a text PLY, and one with per-face flags.
#include "io/model_file.h"

#include "foundation/file_system.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ply_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    makeDirectoryWithParents(folder);
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
    const std::vector<std::vector<size_t>> f = {{0, 1, 2}, {2, 1, 3}};
    const std::vector<std::vector<cv::Point2d>> uv = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0}, {1, 1}}};
    const std::vector<cv::Vec4b> colors(4, cv::Vec4b(1, 2, 3, 4));
    const std::vector<float> weights = {1, 2, 3, 4};
    const std::vector<int> indices = {0, 1}, flags = {5, 6};
    const std::vector<std::string> names = {"a.png", "b.png"};
    morvane::saveModelToBinPLY(folder + "/binary.ply", &v, &v, &f, &uv, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false, &colors, &weights, &names, &indices);
    morvane::saveModelToBinPLY(folder + "/flags.ply", &v, nullptr, &f, nullptr, "t.png", nullptr, &flags, nullptr,
                               PHYSICAL_UNITS_INCHES, false);
    morvane::saveModelToTextPLY(folder + "/text.ply", &v, &v, &f, &uv, "t.png", nullptr, &flags, nullptr,
                                PHYSICAL_UNITS_METERS, false);
    return doesFileExist(folder + "/text.ply") ? 0 : 1;
}
