// OpenCV's readers for files of folders that come from outside, opened only when the path is
// a regular file (isRegularFile): a FIFO would make them wait for a writer, a device might
// never end. Anything else behaves as a file that does not open.
#pragma once

#include <opencv2/core.hpp>

#include <string>

// A storage opened for reading, or one that is not opened. Content that does not parse
// raises cv::Exception, as cv::FileStorage does; also where OpenCV's parser itself fails with
// another exception, and for XML cut inside a tag or holding a NUL byte, which OpenCV's XML
// parser would crash on, and for text nested deeper than kMaxStorageNesting, which would
// overflow the stack of OpenCV's recursive parsers (then -212, naming the path). XML is parsed
// from memory (".gz" names inflated first); other formats are opened as files.
cv::FileStorage openStorageForReading(const std::string& path);

// cv::imread with `flags`; an empty matrix when the file is not a regular file or does not
// decode.
cv::Mat readImageFile(const std::string& path, int flags);

// cv::imwrite, false also where OpenCV throws (a name it has no writer for, an image its encoder
// cannot take) instead of returning false.
bool writeImageFile(const std::string& path, const cv::Mat& image);

// True when a writer may open `path`: it does not exist or is a regular file (or a link to
// one). A FIFO would make the writer wait for a reader, a device might never fill.
bool isWritableFilePath(const std::string& path);
