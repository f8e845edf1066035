// Fuzz target of the raw-capture time tables: the first byte picks the key-frame table and the
// outputs; no hang, no name outside the folder, one time pair per row.
#include "capture/import/raw_capture_import.h"
#include "fuzz_file.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* const quiet = std::freopen("/dev/null", "w", stdout);
    static_cast<void>(quiet);
    if (size == 0) return 0;
    const bool keyframes = (data[0] & 1) != 0;
    const bool withImages = (data[0] & 2) != 0;
    fuzz_file::write(keyframes ? "timeImageData.txt" : "timeData.txt", data + 1, size - 1);
    fuzz_file::attempt([&] {
        std::vector<cv::Mat> images, depths, keyframeImages;
        std::vector<double> imageTimes, depthTimes;
        importRawDataset(fuzz_file::folder(), keyframes, withImages ? &images : nullptr, withImages ? &depths : nullptr,
                         withImages && keyframes ? &keyframeImages : nullptr, &imageTimes, &depthTimes, false);
        fuzz_file::require(imageTimes.size() == depthTimes.size());
    });
    return 0;
}
