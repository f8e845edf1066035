// Writes the seed inputs of the deformation data fuzz target with the library's own writer:
// a shell over a 16-vertex head, the data of no vertices, and a mesh with a vertex and an edge
// apart from the rest.
#include "fitting/deformation_data/deformation_data.h"

#include "foundation/file_system.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_deformation_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    makeDirectoryWithParents(folder);
    std::vector<cv::Point3f> head;
    for (int i = 0; i < 16; ++i) head.emplace_back(0.03f * float(i % 4), 0.03f * float(i / 4), 0);
    std::vector<cv::Point3f> shell;
    std::vector<std::vector<size_t>> faces;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) shell.emplace_back(0.02f * float(i), 0.02f * float(j), 0.01f);
    }
    for (size_t i = 0; i < 5; ++i) {
        for (size_t j = 0; j < 5; ++j) {
            faces.push_back({6 * i + j, 6 * i + j + 1, 6 * (i + 1) + j + 1});
            faces.push_back({6 * i + j, 6 * (i + 1) + j + 1, 6 * (i + 1) + j});
        }
    }
    transferTransformPrepareData(head, shell, faces, folder + "/shell.bin");
    transferTransformPrepareData(head, {}, {}, folder + "/empty.bin");
    std::vector<cv::Point3f> apart = shell;
    apart.insert(apart.end(), {{0.5f, 0.5f, 0}, {0.6f, 0.5f, 0}, {0.6f, 0.6f, 0}, {0.9f, 0.9f, 0.9f}});
    std::vector<std::vector<size_t>> apartFaces = faces;
    apartFaces.push_back({36, 37, 37});
    transferTransformPrepareData(head, apart, apartFaces, folder + "/apart.bin");
    return doesFileExist(folder + "/apart.bin") ? 0 : 1;
}
