// Writes the seed inputs of the match-record fuzz target with the library's own writer: no
// records, one record, and a handful with indices at and past the ranges the target checks.
#include "pipeline/animated_face/match_records.h"

#include "foundation/file_system.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_matches_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    makeDirectoryWithParents(folder);
    saveMatchesInfo(folder + "/empty.bin", {});
    saveMatchesInfo(folder + "/one.bin", {{7, 12, 0.25f, 0.5f}});
    saveMatchesInfo(folder + "/ranges.bin", {{0, 0, 0, 0}, {63, 31, 1, 0}, {64, 3, 0.5f, 0.5f}, {5, -1, 0, 1}});
    return doesFileExist(folder + "/ranges.bin") ? 0 : 1;
}
