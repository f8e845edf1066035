// OpenCV's readers for files of folders that come from outside, opened only when the path is
// a regular file (isRegularFile): a FIFO would make them wait for a writer, a device might
// never end. Anything else behaves as a file that does not open.
#pragma once

#include <opencv2/core.hpp>

#include <string>

// A storage opened for reading, or one that is not opened. Content that does not parse
// raises OpenCV's parse error, as cv::FileStorage does.
cv::FileStorage openStorageForReading(const std::string& path);

// cv::imread with `flags`; an empty matrix when the file is not a regular file or does not
// decode.
cv::Mat readImageFile(const std::string& path, int flags);
