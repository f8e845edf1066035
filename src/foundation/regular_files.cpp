#include "foundation/regular_files.h"

#include "foundation/file_system.h"

#include <opencv2/imgcodecs.hpp>

cv::FileStorage openStorageForReading(const std::string& path) {
    cv::FileStorage storage;
    if (isRegularFile(path)) storage.open(path, cv::FileStorage::READ);
    return storage;
}

cv::Mat readImageFile(const std::string& path, int flags) {
    return isRegularFile(path) ? cv::imread(path, flags) : cv::Mat();
}
