// Fuzz target of the OpenCV file storages of a capture folder: poses, cameras, plane, volume,
// face and stored matrices. The first byte picks YAML, XML or JSON.
#include "capture/description/file_storage_values.h"
#include "capture/description/single_value_files.h"
#include "core/geometry/articulated_pose.h"
#include "core/geometry/pinhole_camera.h"
#include "foundation/regular_files.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* names[] = {"s.yml", "s.xml", "s.json"};
    const std::string path = fuzz_file::write(names[data[0] % 3], data + 1, size - 1);
    fuzz_file::attempt([&] { Pose pose(path); });
    fuzz_file::attempt([&] { PinholeCamera camera(path); });
    fuzz_file::attempt([&] {
        cv::Vec4f plane;
        field::read(path, plane);
    });
    fuzz_file::attempt([&] { importVolumeSizeFromFilename(path); });
    fuzz_file::attempt([&] {
        const cv::FileStorage fs = openStorageForReading(path);
        cv::Mat m;
        readStoredMatrix(firstTopLevelNode(fs), m);
        readRectangle(firstTopLevelNode(fs));
    });
    return 0;
}
