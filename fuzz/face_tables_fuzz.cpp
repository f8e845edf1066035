// Fuzz target of the developer tools' text readers: the first byte picks the texture-mapping
// log (even) or the bundle table (odd); no crash, no hang, no stack overflow on long lines.
#include "face/capture_tables/capture_table_parsers.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool table = (data[0] & 1) != 0;
    const std::string path = fuzz_file::write(table ? "bundles.csv" : "intrinsics.log", data + 1, size - 1);
    fuzz_file::attempt([&] {
        if (table) {
            std::map<std::string, korvilan::BundleInfo> bundles;
            korvilan::parseBundlesTable(path, bundles);
        } else {
            const PinholeCamera camera = korvilan::parseIntrinsics(path);
            fuzz_file::require(camera.cameraMatrix.rows == 3 && camera.cameraMatrix.cols == 3);
        }
    });
    return 0;
}
