// Writes the seed inputs of the HOG classifier reader's fuzz target: the embedded classifier,
// one without separable terms and one whose first plane holds the most terms allowed.
#include "face/detection/hog/hog_face_detector.h"
#include "foundation/codecs/base64.h"
#include "foundation/file_system.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_hog_classifier_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    makeDirectoryWithParents(folder);
    std::string embedded;
    base64::decoder(65536).decode(get_file_dlib_classifier_dat(), embedded);
    const size_t countsAt = 4 + 3101 * 8;
    std::string termless = embedded.substr(0, countsAt) + std::string(31 * 4, '\0');
    std::string full = termless;
    const int32_t ten = 10;
    std::memcpy(&full[countsAt], &ten, 4);
    for (int k = 0; k < 200; ++k) {
        const float tap = 0.01f * float(k % 20) - 0.1f;
        full.append(reinterpret_cast<const char*>(&tap), 4);
    }
    bool written = write(folder + "/embedded.bin", embedded);
    written = write(folder + "/termless.bin", termless) && written;
    written = write(folder + "/ten_terms.bin", full) && written;
    return written ? 0 : 1;
}
